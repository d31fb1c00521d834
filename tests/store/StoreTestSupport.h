#pragma once

#include "AccountDocument.h"
#include "AccountRepository.h"
#include "MessageIndex.h"
#include "Records.h"
#include "SignalLog.h"
#include "SqlInspector.h"
#include "StoreConnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <functional>

namespace storetest {

inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An account that passes validation; `tag` varies the host so documents differ.
inline quillbrook::Account makeAccount(const QString& id, const QString& tag = QString())
{
    quillbrook::Account account;
    account.id = id;
    account.email = QStringLiteral("user@example.org");
    account.smtp.host = QStringLiteral("smtp%1.example.org").arg(tag);
    account.smtp.port = 465;
    account.smtp.user = QStringLiteral("user");
    account.imap.host = QStringLiteral("imap%1.example.org").arg(tag);
    account.imap.port = 993;
    account.imap.user = QStringLiteral("user");
    return account;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plain connection of the test's own (see SqlInspector.h).
using Inspector = quillbrook::test::Inspector;

// A failed store request as the probe logs it: "load", "save:<id>",
// "remove:<id>", "reorder", "cache:<id>" or "history".
inline QString failureText(quillbrook::StoreOperation operation, const QString& accountId)
{
    using quillbrook::StoreOperation;
    switch (operation) {
    case StoreOperation::LoadAccounts:
        return QStringLiteral("load");
    case StoreOperation::SaveAccount:
        return QStringLiteral("save:") + accountId;
    case StoreOperation::RemoveAccount:
        return QStringLiteral("remove:") + accountId;
    case StoreOperation::ReorderAccounts:
        return QStringLiteral("reorder");
    case StoreOperation::LoadFolderCache:
        return QStringLiteral("cache:") + accountId;
    case StoreOperation::LoadHistory:
        break;
    }
    return QStringLiteral("history");
}

// Records the account signals of a repository as "kind:argument" texts in
// arrival order.
class RepositoryProbe : public QObject
{
public:
    explicit RepositoryProbe(quillbrook::AccountRepository& repository)
    {
        using quillbrook::AccountRepository;
        connect(&repository, &AccountRepository::loaded, this,
                [this](const QList<quillbrook::Account>& accounts) {
                    QStringList ids;
                    for (const quillbrook::Account& account : accounts)
                        ids.append(account.id);
                    lastLoaded = accounts;
                    events.append(QStringLiteral("loaded:") + ids.join(QLatin1Char(',')));
                });
        connect(&repository, &AccountRepository::inserted, this,
                [this](const QString& id) { events.append(QStringLiteral("inserted:") + id); });
        connect(&repository, &AccountRepository::removed, this,
                [this](const QString& id) { events.append(QStringLiteral("removed:") + id); });
        connect(&repository, &AccountRepository::failed, this,
                [this](quillbrook::StoreOperation operation, const QString& accountId,
                       const QString& error) {
                    failedOperation = failureText(operation, accountId);
                    failedError = error;
                    events.append(QStringLiteral("failed:") + failedOperation);
                });
    }

    // Waits for the answer that ends an operation: a list load or a failure.
    bool waitForOutcome(int timeout = 10000)
    {
        return QTest::qWaitFor(
            [this] {
                for (const QString& event : events) {
                    if (event.startsWith(QLatin1String("loaded:")) ||
                        event.startsWith(QLatin1String("failed:")))
                        return true;
                }
                return false;
            },
            timeout);
    }

    void clear()
    {
        events.clear();
        failedOperation.clear();
        failedError.clear();
    }

    QStringList events;
    QString failedOperation;
    QString failedError;
    QList<quillbrook::Account> lastLoaded;
};

// Collects the errors of a series of blocking calls as "step: error".
class Steps
{
public:
    void check(const char* step, const QString& error)
    {
        if (error.isEmpty())
            return;
        // Appended piecewise: GCC 12 misreads the inlined string builder here.
        QString entry = QString::fromLatin1(step);
        entry += QLatin1String(": ");
        entry += error;
        failures.append(entry);
    }
    QStringList failures;
};

// Signals waited for on the test thread (see SignalLog.h).
using SignalLog = quillbrook::test::SignalLog;

// Runs `work` on a thread of its own, the way the mail service makes its
// blocking store calls, while the test thread keeps delivering signals.
inline void onWorker(const std::function<void()>& work)
{
    QThread* thread = QThread::create(work);
    thread->start();
    while (!thread->wait(5))
        QCoreApplication::processEvents();
    delete thread;
}

// A message as the message list names it: by display folder, with the
// folder that holds it when that differs.
inline quillbrook::MailRecord identity(const QString& account, qint64 uidValidity,
                                       const QString& folder, qint64 uid,
                                       const QString& storageFolder = QString())
{
    quillbrook::MailRecord record;
    record.accountId = account;
    record.folder = folder;
    record.uidValidity = uidValidity;
    record.uid = uid;
    record.storageFolder = storageFolder;
    return record;
}

// A parsed message as a synchronization stages it.
inline quillbrook::MailRecord message(const QString& account, const QString& folder,
                                      qint64 uidValidity, qint64 uid, int flags = 0,
                                      qint64 dateMs = 0)
{
    quillbrook::MailRecord record;
    record.accountId = account;
    record.folder = folder;
    record.uidValidity = uidValidity;
    record.uid = uid;
    record.seen = (flags & quillbrook::FlagSeen) != 0;
    record.important = (flags & quillbrook::FlagImportant) != 0;
    record.subject = QStringLiteral("Message %1 in %2").arg(uid).arg(folder);
    record.raw = QStringLiteral("Subject: %1\r\n\r\nbody\r\n").arg(record.subject).toUtf8();
    if (dateMs > 0)
        record.date = QDateTime::fromMSecsSinceEpoch(dateMs, Qt::UTC);
    return record;
}

// Writes the committed rows of a message (source and index) directly.
inline QString seedMessage(const Inspector& inspector, const quillbrook::MailRecord& record)
{
    const QVariantList index = quillbrook::indexRowValues(record);
    const QString error = inspector.exec(
        QStringLiteral("INSERT INTO cache_messages VALUES(?,?,?,?,?,?)"),
        {record.accountId, record.folder, record.uidValidity, record.uid, index.at(4), record.raw});
    return error.isEmpty()
               ? inspector.exec(QStringLiteral("INSERT INTO cache_index VALUES(?,?,?,?,?,?,?)"),
                                index)
               : error;
}

// Every persistent row of the database, for "left exactly as it was" checks.
inline QStringList snapshot(const QString& path)
{
    static const QStringList tables{
        QStringLiteral("accounts"),       QStringLiteral("cache_folders"),
        QStringLiteral("cache_messages"), QStringLiteral("cache_index"),
        QStringLiteral("downloads"),      QStringLiteral("pending_flags"),
        QStringLiteral("cache_reset"),    QStringLiteral("pending_folders"),
        QStringLiteral("folder_state"),   QStringLiteral("message_handles"),
        QStringLiteral("pending_moves"),
    };
    Inspector inspector(path);
    QStringList rows;
    for (const QString& table : tables) {
        const QStringList tableRows = inspector.rows(QStringLiteral("SELECT * FROM ") + table);
        for (const QString& row : tableRows)
            rows.append(table + QLatin1Char(':') + row);
    }
    rows.sort();
    return rows;
}

// Creates the database at `path` with the current schema and one account
// row, the starting point of the cache-reading tests. Returns an error text.
inline QString createDatabaseWithAccount(const QString& path, const QString& accountId)
{
    {
        const quillbrook::StoreConnection schema(path);
        if (!schema.openError.isEmpty())
            return schema.openError;
    }
    const QString config =
        QString::fromUtf8(QJsonDocument(quillbrook::accountToJson(makeAccount(accountId)))
                              .toJson(QJsonDocument::Compact));
    return Inspector(path).exec(QStringLiteral("INSERT INTO accounts VALUES(?,0,?)"),
                                {accountId, config});
}

} // namespace storetest
