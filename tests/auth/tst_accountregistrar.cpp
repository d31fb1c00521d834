/*
 * Tests AccountRegistrar, which stores an account's SMTP and IMAP secrets in the credential store
 * and its settings in the repository. Each test gets a fresh credential store and a new SQLite
 * file. finished records each registrar outcome as an (id, error) pair, and loaded records each
 * account list the repository emits. outcome() and storedAccounts() wait on these logs. This lets
 * tests check refusals made at once, saves that succeed, and rollback of secrets when the database
 * write fails.
 */
#include "AccountRegistrar.h"
#include "AccountRepository.h"
#include "CredentialStore.h"
#include "KeyringSupport.h"
#include "OAuthClient.h"
#include "SignalLog.h"
#include "TestAccounts.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace quillbrook;
using quillbrook::test::makeServer;
using quillbrook::test::SignalLog;

namespace {

const QString busy = QStringLiteral("アカウントを保存中です。");

constexpr Authentication plain = Authentication::Plain;
constexpr Authentication login = Authentication::Login;
constexpr Authentication oauth = Authentication::OAuth2;

// A valid account on ports 465 and 993 with no id. The registrar assigns the id on registration.
Account account(Authentication smtpAuthentication = plain,
                Authentication imapAuthentication = plain)
{
    Account result;
    result.email = QStringLiteral("user@example.com");
    result.smtp = makeServer(465, smtpAuthentication);
    result.imap = makeServer(993, imapAuthentication);
    return result;
}

// Builds the encoded OAuth authorization that the registrar expects in place of a password.
QString authorization(const char* token)
{
    return OAuthClient::encodeRefreshToken(QString::fromLatin1(token));
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class AccountRegistrarTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir directory;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<AccountRepository> repository;
    std::unique_ptr<AccountRegistrar> registrar;
    std::unique_ptr<SignalLog> finished;
    std::unique_ptr<SignalLog> loaded;

    // The old registrar is destroyed before the repository whose pointer it was built with is
    // replaced. The new logs are then attached to the new objects, so indexes start again at 0.
    void open(const QString& databasePath)
    {
        registrar.reset();
        repository = std::make_unique<AccountRepository>(databasePath);
        loaded = std::make_unique<SignalLog>(*repository, &AccountRepository::loaded);
        registrar = std::make_unique<AccountRegistrar>(repository.get(), credentials.get());
        finished = std::make_unique<SignalLog>(*registrar, &AccountRegistrar::finished);
    }

    // A database written by a newer program version: the store refuses it.
    QString newerDatabase()
    {
        // A file with a fresh UUID name, so it never reuses a database already opened in this run.
        const QString path = directory.filePath(newId() + QStringLiteral(".sqlite"));
        {
            // Its own connection name keeps this setup apart from the repository's connections.
            // The handle's inner scope ends before removeDatabase, as Qt requires.
            QSqlDatabase database =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            database.setDatabaseName(path);
            if (database.open())
                QSqlQuery(database).exec(QStringLiteral("PRAGMA user_version=6"));
            database.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        return path;
    }

    QPair<QString, QString> outcome(int index = 0)
    {
        if (!QTest::qWaitFor([&] { return finished->size() > index; }, 20000))
            return {QStringLiteral("<none>"), QStringLiteral("<no answer>")};
        return {finished->at(index).at(0).toString(), finished->at(index).at(1).toString()};
    }

    // readNow treats a missing entry as empty here, so a removed secret compares equal to an empty
    // QString.
    QString stored(const QString& key) { return readNow(*credentials, key).value; }

    QList<Account> storedAccounts()
    {
        // The count taken before the request tells a new loaded emission apart from earlier ones.
        const int seen = loaded->size();
        repository->loadAccounts();
        if (!QTest::qWaitFor([&] { return loaded->size() > seen; }, 20000))
            return {};
        // The first argument of the latest loaded emission is the account list.
        return loaded->entries.last().first().value<QList<Account>>();
    }

private slots:
    void initTestCase()
    {
        registerMetaTypes();
        QVERIFY(directory.isValid());
    }

    void init()
    {
        credentials = std::make_unique<CredentialStore>(QStringLiteral("Quillbrook"));
        // Every test uses its own database file, so account rows never carry over between tests.
        open(directory.filePath(newId() + QStringLiteral(".sqlite")));
    }

    // The signal logs go first, then the registrar before the repository it was given, and the
    // credential store last.
    void cleanup()
    {
        finished.reset();
        loaded.reset();
        registrar.reset();
        repository.reset();
        credentials.reset();
    }

    void registerPasswordAccount()
    {
        registrar->registerAccount(account(plain, login), QStringLiteral("smtp-pw"),
                                   QStringLiteral("imap-pw"));
        const auto [id, error] = outcome();
        QCOMPARE(error, QString());
        // The id must be a valid UUID written without braces, and it prefixes both secret keys.
        QVERIFY(!QUuid(id).isNull());
        QVERIFY(!id.startsWith(QLatin1Char('{')));
        QCOMPARE(stored(id + QStringLiteral("/smtp/password")), QStringLiteral("smtp-pw"));
        QCOMPARE(stored(id + QStringLiteral("/imap/password")), QStringLiteral("imap-pw"));
        const QList<Account> accounts = storedAccounts();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().id, id);
    }

    void registerOAuthAccount()
    {
        registrar->registerAccount(account(oauth, oauth), authorization("rt-smtp"),
                                   authorization("rt-imap"));
        const auto [id, error] = outcome();
        QCOMPARE(error, QString());
        // OAuth sides store under the "/oauth" suffix instead of "/password".
        QCOMPARE(stored(id + QStringLiteral("/smtp/oauth")), authorization("rt-smtp"));
        QCOMPARE(stored(id + QStringLiteral("/imap/oauth")), authorization("rt-imap"));
    }

    void secondSaveRefused()
    {
        // The first save is still in progress when the next two calls arrive. The register and
        // edit calls are refused at once with the busy text, so two outcomes exist before the
        // first save reports its own outcome as index 2.
        registrar->registerAccount(account(), QStringLiteral("a"), QStringLiteral("b"));
        registrar->registerAccount(account(), QStringLiteral("c"), QStringLiteral("d"));
        registrar->edit(account(), QStringLiteral("c"), QStringLiteral("d"));
        QCOMPARE(finished->size(), 2);
        QCOMPARE(finished->at(0).at(1).toString(), busy);
        QCOMPARE(finished->at(1).at(1).toString(), busy);
        const auto [id, error] = outcome(2);
        QCOMPARE(error, QString());
        QCOMPARE(storedAccounts().size(), 1);
        // The value "b" proves that the first save, not one of the refused calls, is the one that
        // was stored.
        QCOMPARE(stored(id + QStringLiteral("/imap/password")), QStringLiteral("b"));
    }

    void refused_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<Account>("target");
        QTest::addColumn<QString>("smtpSecret");
        QTest::addColumn<QString>("imapSecret");
        QTest::addColumn<QString>("error");
        const QString missingNew =
            QStringLiteral("OAuth認可がありません。通常のパスワードを代用することはできません。");
        const QString missingEdit = QStringLiteral("OAuthの認可が必要です。");
        Account invalid = account();
        // Port 0 makes the IMAP settings invalid.
        invalid.imap.port = 0;
        QTest::newRow("invalid settings")
            << false << invalid << QStringLiteral("a") << QStringLiteral("b")
            << QStringLiteral("サーバ、ポート番号、アカウント名を正しく入力してください。");
        QTest::newRow("new: password in place of the SMTP authorization")
            << false << account(oauth, plain) << QStringLiteral("pw") << QStringLiteral("pw")
            << missingNew;
        // JSON whose kind is not an OAuth refresh authorization counts as missing authorization,
        // just like a plain password does.
        QTest::newRow("new: IMAP authorization of another kind")
            << false << account(plain, oauth) << QStringLiteral("pw")
            << QStringLiteral("{\"kind\":\"x\",\"refresh_token\":\"rt\"}") << missingNew;
        QTest::newRow("edit: empty IMAP authorization")
            << true << account(plain, oauth) << QStringLiteral("pw") << QString() << missingEdit;
    }

    void refused()
    {
        QFETCH(bool, editing);
        QFETCH(Account, target);
        QFETCH(QString, smtpSecret);
        QFETCH(QString, imapSecret);
        QFETCH(QString, error);
        if (editing) {
            target.id = newId();
            registrar->edit(target, smtpSecret, imapSecret);
        } else {
            registrar->registerAccount(target, smtpSecret, imapSecret);
        }
        // Refusals are reported synchronously, before any event loop runs. A new save reports an
        // empty id, and an edit reports the id it was given.
        QCOMPARE(finished->size(), 1);
        QCOMPARE(finished->first().at(0).toString(), editing ? target.id : QString());
        QCOMPARE(finished->first().at(1).toString(), error);
        // Idle again: the next save goes through.
        registrar->registerAccount(account(), QStringLiteral("a"), QStringLiteral("b"));
        // The refusal left the registrar idle, so the next save succeeds and becomes outcome 1.
        QCOMPARE(outcome(1).second, QString());
    }

    // The database refuses the insert: the secrets written for the new id
    // are removed again.
    void insertFailureRemovesSecrets()
    {
        // The newer-version database makes the insert fail after the secrets for the new id were
        // written.
        open(newerDatabase());
        registrar->registerAccount(account(plain, oauth), QStringLiteral("smtp-pw"),
                                   authorization("rt-imap"));
        const auto [id, error] = outcome();
        QCOMPARE(error, QStringLiteral("このアプリより新しいデータベース形式です。"));
        // The failed registration still reports the id it generated.
        QVERIFY(!QUuid(id).isNull());
        QCOMPARE(stored(id + QStringLiteral("/smtp/password")), QString());
        QCOMPARE(stored(id + QStringLiteral("/imap/oauth")), QString());
    }

    // A failed edit puts back exactly the entries it overwrote.
    void failedEditRestoresPassword()
    {
        Account target = account(plain, plain);
        // A random id matches no row, so the update step fails after the new secrets were written.
        target.id = newId(); // no such row: the update fails
        QCOMPARE(storeNow(*credentials, target.id + QStringLiteral("/smtp/password"),
                          QStringLiteral("old-smtp")),
                 QString());
        QCOMPARE(storeNow(*credentials, target.id + QStringLiteral("/imap/password"),
                          QStringLiteral("old-imap")),
                 QString());
        registrar->edit(target, QStringLiteral("new-smtp"), QStringLiteral("new-imap"));
        const auto [id, error] = outcome();
        QCOMPARE(id, target.id);
        QCOMPARE(error, QStringLiteral("設定が見つかりません。"));
        QCOMPARE(stored(target.id + QStringLiteral("/smtp/password")), QStringLiteral("old-smtp"));
        QCOMPARE(stored(target.id + QStringLiteral("/imap/password")), QStringLiteral("old-imap"));
    }

    // Switching IMAP to OAuth and failing: the new "/oauth" entry had no
    // previous value and is removed; the "/password" entry is left alone.
    void failedSwitchToOAuth()
    {
        registrar->registerAccount(account(plain, plain), QStringLiteral("smtp-pw"),
                                   QStringLiteral("imap-pw"));
        // outcome() is called twice with index 0, and both calls read the same single outcome.
        const QString id = outcome().first;
        QCOMPARE(outcome().second, QString());
        Account changed = storedAccounts().value(0);
        QCOMPARE(changed.id, id);
        changed.imap = makeServer(993, oauth);

        // The database is swapped for one that refuses writes, while the credential store and its
        // entries stay the same.
        open(newerDatabase());
        registrar->edit(changed, QStringLiteral("smtp-pw2"), authorization("rt-new"));
        const auto [editedId, error] = outcome();
        QCOMPARE(editedId, id);
        QCOMPARE(error, QStringLiteral("このアプリより新しいデータベース形式です。"));
        QCOMPARE(stored(id + QStringLiteral("/imap/oauth")), QString());
        QCOMPARE(stored(id + QStringLiteral("/imap/password")), QStringLiteral("imap-pw"));
        // The SMTP password that the edit overwrote with "smtp-pw2" is back to its earlier value.
        QCOMPARE(stored(id + QStringLiteral("/smtp/password")), QStringLiteral("smtp-pw"));
    }

    void successfulEdit()
    {
        registrar->registerAccount(account(plain, plain), QStringLiteral("smtp-pw"),
                                   QStringLiteral("imap-pw"));
        const QString id = outcome().first;
        Account changed = storedAccounts().value(0);
        changed.smtp.host = QStringLiteral("smtp.example.org");
        registrar->edit(changed, QStringLiteral("smtp-new"), QStringLiteral("imap-pw"));
        // Index 1, because outcome 0 is the registration.
        const auto [editedId, error] = outcome(1);
        QCOMPARE(editedId, id);
        QCOMPARE(error, QString());
        QCOMPARE(stored(id + QStringLiteral("/smtp/password")), QStringLiteral("smtp-new"));
        QCOMPARE(storedAccounts().value(0).smtp.host, QStringLiteral("smtp.example.org"));
    }

    // Failures of other requests are not the registrar's.
    void foreignFailureIgnored()
    {
        registrar->registerAccount(account(), QStringLiteral("a"), QStringLiteral("b"));
        // Requests for unknown ids are sent straight to the repository. Their failures must not
        // produce a registrar outcome.
        repository->removeAccount(newId());
        repository->reorderAccounts({newId()});
        const auto [id, error] = outcome();
        QCOMPARE(error, QString());
        // The short wait gives a stray finished emission time to arrive before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(finished->size(), 1);
        QCOMPARE(stored(id + QStringLiteral("/imap/password")), QStringLiteral("b"));
    }
};

// Runs the tests without a GUI application. The moc include supplies the Q_OBJECT code for the
// class defined in this file.
QTEST_GUILESS_MAIN(AccountRegistrarTest)
#include "tst_accountregistrar.moc"
