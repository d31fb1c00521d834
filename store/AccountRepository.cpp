#include "AccountRepository.h"

#include "AccountDocument.h"
#include "AccountRows.h"
#include "Diagnostics.h"
#include "StoreConnection.h"

#include <QTimer>

namespace quillbrook {

namespace {

// What a blocking caller gets when its request is never run because the
// store was already closed.
QString closedStoreMessage()
{
    return QStringLiteral("データベースは閉じられています。");
}

} // namespace

AccountRepository::AccountRepository(const QString& databasePath, QObject* parent) : QObject(parent)
{
    registerMetaTypes();
    // The open is the first request, so every later request finds it done.
    queue.post([this, databasePath] { connection = new StoreConnection(databasePath); });
    QTimer::singleShot(0, this, [this] {
        if (!queue.isInterrupted())
            loadAccounts();
    });
}

AccountRepository::~AccountRepository()
{
    pageGeneration.advance();
    messageGeneration.advance();
    queue.shutdown([this] {
        delete connection;
        connection = nullptr;
    });
}

void AccountRepository::post(std::function<void(StoreConnection&)> work)
{
    queue.post([this, work = std::move(work)] {
        if (connection)
            work(*connection);
    });
}

QString AccountRepository::wait(const char* label,
                                const std::function<QString(StoreConnection&)>& work)
{
    const diagnostics::Trace trace(label);
    return queue.call(
        [this, &work]() -> QString {
            if (!connection)
                return closedStoreMessage();
            if (!connection->openError.isEmpty())
                return connection->openError;
            return work(*connection);
        },
        closedStoreMessage());
}

void AccountRepository::deliver(const std::function<void()>& emitter)
{
    queue.deliver(emitter);
}

void AccountRepository::fail(const QString& operation, const QString& error)
{
    deliver([&] { emit failed(operation, error); });
}

void AccountRepository::loadAccounts()
{
    post([this](StoreConnection& store) { runLoadAccounts(store); });
}

void AccountRepository::runLoadAccounts(StoreConnection& store)
{
    const QString operation = QStringLiteral("load");
    if (!store.openError.isEmpty())
        return fail(operation, store.openError);
    QList<Account> accounts;
    const QString error = accountrows::load(store.database, accounts);
    if (!error.isEmpty())
        return fail(operation, error);
    deliver([&] { emit loaded(accounts); });
}

void AccountRepository::insertAccount(const Account& account)
{
    post([this, account](StoreConnection& store) {
        QString error = validateAccount(account, true);
        if (error.isEmpty())
            error = store.openError;
        if (error.isEmpty())
            error = accountrows::insert(store.database, account);
        if (!error.isEmpty())
            return fail(account.id, error);
        deliver([&] { emit inserted(account.id); });
        runLoadAccounts(store);
    });
}

void AccountRepository::updateAccountConfig(const Account& account)
{
    post([this, account](StoreConnection& store) {
        QString error = validateAccount(account, true);
        if (error.isEmpty())
            error = store.openError;
        if (error.isEmpty())
            error = accountrows::updateConfig(store.database, account);
        if (!error.isEmpty())
            return fail(account.id, error);
        deliver([&] { emit inserted(account.id); });
        runLoadAccounts(store);
    });
}

void AccountRepository::removeAccount(const QString& id)
{
    post([this, id](StoreConnection& store) {
        QString error = store.openError;
        if (error.isEmpty())
            error = accountrows::remove(store.database, id);
        if (!error.isEmpty())
            return fail(QLatin1String("remove:") + id, error);
        deliver([&] { emit removed(id); });
        runLoadAccounts(store);
    });
}

void AccountRepository::reorderAccounts(const QStringList& ids)
{
    post([this, ids](StoreConnection& store) {
        QString error = store.openError;
        if (error.isEmpty())
            error = accountrows::reorder(store.database, ids);
        if (!error.isEmpty())
            return fail(QStringLiteral("reorder"), error);
        runLoadAccounts(store);
    });
}

} // namespace quillbrook
