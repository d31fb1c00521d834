/*
 * Tests AccountRepository against real SQLite files in a temporary directory. Each case seeds a
 * fresh database with seed and opens a repository with open, which attaches a RepositoryProbe and
 * waits for the start-up load. The case then runs one operation through expectOutcome, which
 * compares the signal texts and the error. On a failure, expectOutcome also checks that the
 * accounts and cache_reset rows are unchanged. Fixed ids let data rows name accounts by letter,
 * and lettered and withIds translate between letters and ids. Separate Inspector connections read
 * and write the file directly, including holding write locks that block the repository.
 */
#include "AccountDocument.h"
#include "AccountRepository.h"
#include "StoreConnection.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using quillbrook::Account;
using quillbrook::AccountRepository;
using quillbrook::Authentication;
using quillbrook::authenticationFromStored;
using quillbrook::encryptionFromStored;
using storetest::fileBytes;
using storetest::Inspector;
using storetest::makeAccount;
using storetest::RepositoryProbe;

namespace {

// Fixed ids so that cases can name accounts by letter; their text order is
// the letter order.
const QString idA = QStringLiteral("0a0a0a0a-0000-4000-8000-00000000000a");
const QString idB = QStringLiteral("0b0b0b0b-0000-4000-8000-00000000000b");
const QString idC = QStringLiteral("0c0c0c0c-0000-4000-8000-00000000000c");
const QString idD = QStringLiteral("0d0d0d0d-0000-4000-8000-00000000000d");

const QString refusedMessage = QStringLiteral("このアプリより新しいデータベース形式です。");

// Every table that holds rows of an account besides `accounts`.
const QStringList ownedTables{
    QStringLiteral("cache_messages"),  QStringLiteral("cache_index"),
    QStringLiteral("cache_folders"),   QStringLiteral("pending_flags"),
    QStringLiteral("pending_folders"), QStringLiteral("folder_state"),
    QStringLiteral("message_handles"), QStringLiteral("pending_moves"),
    QStringLiteral("cache_reset"),
};

// Unknown letters pass through unchanged: idOf("D") gives idD, while idOf("not-a-uuid") stays
// "not-a-uuid", which lets the invalid-id case flow through the same helpers.
QString idOf(const QString& letter)
{
    static const QHash<QString, QString> ids{{QStringLiteral("A"), idA},
                                             {QStringLiteral("B"), idB},
                                             {QStringLiteral("C"), idC},
                                             {QStringLiteral("D"), idD}};
    return ids.value(letter, letter);
}

// Keeps order and duplicates, so idsOf({"C","A","A"}) yields three ids and the duplicated-id
// reorder case reaches the repository as written.
QStringList idsOf(const QStringList& letters)
{
    QStringList ids;
    for (const QString& letter : letters)
        ids.append(idOf(letter));
    return ids;
}

// Replaces the fixed ids by their letters so that expectations stay readable.
QString lettered(QString text)
{
    // Replaces every occurrence anywhere in the text, so "loaded:<idC>,<idA>" becomes "loaded:C,A"
    // and a row "<idA>|0" becomes "A|0".
    text.replace(idA, QStringLiteral("A"));
    text.replace(idB, QStringLiteral("B"));
    text.replace(idC, QStringLiteral("C"));
    text.replace(idD, QStringLiteral("D"));
    return text;
}

// Replaces the quoted letters 'A' .. 'D' in a statement by the quoted ids.
QString withIds(QString sql)
{
    // Only quoted letters are replaced, so in "UPDATE accounts SET config='[1,2]' WHERE id='A'"
    // only 'A' becomes the quoted id, while the A in UPDATE and accounts stays.
    for (const QString& letter :
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
        sql.replace(QLatin1Char('\'') + letter + QLatin1Char('\''),
                    QLatin1Char('\'') + idOf(letter) + QLatin1Char('\''));
    return sql;
}

QStringList lettered(const QStringList& texts)
{
    QStringList result;
    for (const QString& text : texts)
        result.append(lettered(text));
    return result;
}

// Used both to fill the config column when seeding and to compare stored configs, so a match means
// the repository stored exactly this compact serialization.
QString compactJson(const Account& account)
{
    return QString::fromUtf8(
        QJsonDocument(quillbrook::accountToJson(account)).toJson(QJsonDocument::Compact));
}

// Takes the account by value and returns the changed copy, leaving the caller's account untouched.
Account withImapPort(Account account, int port)
{
    account.imap.port = port;
    return account;
}

using Edit = std::function<void(Account&)>;

// Starts from the valid account for the letter's id and applies one change, so a case differs from
// a valid account only in that field.
Account edited(const QString& letter, const Edit& edit)
{
    Account account = makeAccount(idOf(letter));
    edit(account);
    return account;
}

// Everything the account operations may change, for "unchanged" checks.
QStringList accountTables(const QString& path)
{
    // Reads the rows an account operation may touch, through a new connection that sees only
    // committed data.
    Inspector inspector(path);
    QStringList rows = inspector.rows(QStringLiteral("SELECT * FROM accounts ORDER BY id"));
    // Each cache_reset row is prefixed with 'reset', so it cannot be mistaken for an accounts row
    // when the lists are compared.
    rows += inspector.rows(QStringLiteral("SELECT 'reset', account FROM cache_reset ORDER BY 2"));
    return lettered(rows);
}

} // namespace

// Each slot with a _data twin runs once per data row, and that row's columns are fetched with
// QFETCH.
class AccountRepositoryTest : public QObject
{
    Q_OBJECT

private slots:
    void loadAccounts_data();
    void loadAccounts();
    void insertAccount_data();
    void insertAccount();
    void updateAccountConfig_data();
    void updateAccountConfig();
    void removeAccount_data();
    void removeAccount();
    void reorderAccounts_data();
    void reorderAccounts();
    void refusedDatabase_data();
    void refusedDatabase();
    void unusableFile_data();
    void unusableFile();
    void lockedDuringOperation();
    void destructionDropsQueuedWork();

private:
    // A fresh database file holding the accounts "letter:position".
    QString seed(const QStringList& accounts, const QString& setup = QString());
    // Opens a repository on `path` and waits for its start-up load.
    bool open(const QString& path);
    // Runs `operation`, waits for its outcome and checks events and error. A
    // failure must leave the account tables as they were.
    void expectOutcome(const std::function<void(AccountRepository&)>& operation,
                       const QStringList& expectedEvents, const QString& expectedError,
                       bool errorIsDriverText);

    // Shared by all cases. seed creates a new uniquely named file in it each time, so no case sees
    // another's database.
    QTemporaryDir directory;
    QString path;
    // Replaced by each open, and released first in seed so that no repository from an earlier case
    // stays open while the next file is built.
    std::unique_ptr<AccountRepository> repository;
    std::unique_ptr<RepositoryProbe> probe;
};

// Each entry is "letter:position", for example "C:5" gives row (idC, 5,
// compactJson(makeAccount(idC))). A missing position reads as 0. The setup statement runs after
// the rows exist, with its letters turned into ids. Returns the first error text, or an empty
// string.
QString AccountRepositoryTest::seed(const QStringList& accounts, const QString& setup)
{
    probe.reset();
    repository.reset();
    path = directory.filePath(storetest::newId() + QStringLiteral(".sqlite"));
    {
        // Opening the store connection creates the current schema. The inner scope closes it
        // before the Inspector opens the file.
        quillbrook::StoreConnection schema(path);
        if (!schema.openError.isEmpty())
            return schema.openError;
    }
    Inspector inspector(path);
    for (const QString& entry : accounts) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        const QString id = idOf(parts.value(0));
        const QString error =
            inspector.exec(QStringLiteral("INSERT INTO accounts VALUES(?,?,?)"),
                           {id, parts.value(1).toInt(), compactJson(makeAccount(id))});
        if (!error.isEmpty())
            return error;
    }
    return setup.isEmpty() ? QString() : inspector.exec(withIds(setup));
}

// Returns true once a load or a failure arrives, so a start-up load that fails still counts as
// answered. The refused and unusable cases rely on this.
bool AccountRepositoryTest::open(const QString& databasePath)
{
    repository = std::make_unique<AccountRepository>(databasePath);
    probe = std::make_unique<RepositoryProbe>(*repository);
    const bool answered = probe->waitForOutcome();
    return answered;
}

// QCOMPARE and QVERIFY inside this helper return only from the helper, so callers check
// QTest::currentTestFailed afterwards.
void AccountRepositoryTest::expectOutcome(const std::function<void(AccountRepository&)>& operation,
                                          const QStringList& expectedEvents,
                                          const QString& expectedError, bool errorIsDriverText)
{
    // Taken before the operation so that a failure can be shown to have changed nothing.
    const QStringList before = accountTables(path);
    // Drops the start-up load event, which would otherwise satisfy waitForOutcome at once.
    probe->clear();
    operation(*repository);
    QVERIFY(probe->waitForOutcome());
    // Give a stray late signal the chance to show up.
    QTest::qWait(50);
    QCOMPARE(lettered(probe->events), expectedEvents);
    // Driver texts may carry extra wording, so they are matched by containment, while the
    // repository's own messages must match exactly.
    if (errorIsDriverText)
        QVERIFY2(probe->failedError.contains(expectedError), qPrintable(probe->failedError));
    else
        QCOMPARE(probe->failedError, expectedError);
    // Checked only for failures, because a successful operation is expected to change these rows.
    if (!expectedError.isEmpty())
        QCOMPARE(accountTables(path), before);
}

void AccountRepositoryTest::loadAccounts_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QString>("expectedError");

    const QString badDocument = QStringLiteral("保存済みアカウント設定が不正です。");
    // An empty table still produces a load, with an empty id list after the colon.
    QTest::newRow("empty table") << QStringList{} << QString()
                                 << QStringList{QStringLiteral("loaded:")} << QString();
    // Sorted by position and then by id text: C has position 0, then A and B share position 1 and
    // idA sorts before idB, giving C,A,B.
    QTest::newRow("ordered by position, then id")
        << QStringList{QStringLiteral("B:1"), QStringLiteral("C:0"), QStringLiteral("A:1")}
        << QString() << QStringList{QStringLiteral("loaded:C,A,B")} << QString();
    // One broken document among valid ones fails the whole load, so no partial "loaded:" event
    // appears.
    QTest::newRow("malformed JSON")
        << QStringList{QStringLiteral("A:0"), QStringLiteral("B:1")}
        << QStringLiteral("UPDATE accounts SET config='{\"id\":' WHERE id='B'")
        << QStringList{QStringLiteral("failed:load")} << badDocument;
    QTest::newRow("JSON array instead of an object")
        << QStringList{QStringLiteral("A:0")}
        << QStringLiteral("UPDATE accounts SET config='[1,2]' WHERE id='A'")
        << QStringList{QStringLiteral("failed:load")} << badDocument;
    // json_set leaves well-formed JSON with imap.port 0, which parses but is rejected with the
    // same message as unparsable text.
    QTest::newRow("document that fails validation")
        << QStringList{QStringLiteral("A:0"), QStringLiteral("B:1")}
        << QStringLiteral(
               "UPDATE accounts SET config=json_set(config,'$.imap.port',0) WHERE id='A'")
        << QStringList{QStringLiteral("failed:load")} << badDocument;
}

// Exercises the load that open triggers, with no further operation.
void AccountRepositoryTest::loadAccounts()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, setup);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, expectedError);

    QCOMPARE(seed(stored, setup), QString());
    QVERIFY(open(path));
    // Waits for any signal after the first outcome, so an extra load or failure would show up in
    // the event list.
    QTest::qWait(50);
    QCOMPARE(lettered(probe->events), expectedEvents);
    QCOMPARE(probe->failedError, expectedError);
    // On success each loaded account must serialize exactly like the account seeded for its id,
    // which proves the stored config round-trips.
    if (expectedError.isEmpty()) {
        for (const Account& account : std::as_const(probe->lastLoaded))
            QCOMPARE(compactJson(account), compactJson(makeAccount(account.id)));
    }
}

void AccountRepositoryTest::insertAccount_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<Account>("account");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("errorIsDriverText");
    QTest::addColumn<QStringList>("expectedPositions");

    // A new account takes one past the highest stored position: with B at 0 and C at 5, A gets 6.
    QTest::newRow("first account gets position 0")
        << QStringList{} << makeAccount(idA)
        << QStringList{QStringLiteral("inserted:A"), QStringLiteral("loaded:A")} << QString()
        << false << QStringList{QStringLiteral("A|0")};
    QTest::newRow("gaps are not filled")
        << QStringList{QStringLiteral("B:0"), QStringLiteral("C:5")} << makeAccount(idA)
        << QStringList{QStringLiteral("inserted:A"), QStringLiteral("loaded:B,C,A")} << QString()
        << false
        << QStringList{QStringLiteral("A|6"), QStringLiteral("B|0"), QStringLiteral("C|5")};
    // Inserting an existing id fails in the driver's unique constraint, and A's row keeps its
    // position.
    QTest::newRow("duplicate id") << QStringList{QStringLiteral("A:0")}
                                  << makeAccount(idA, QStringLiteral("-other"))
                                  << QStringList{QStringLiteral("failed:save:A")}
                                  << QStringLiteral("UNIQUE constraint failed") << true
                                  << QStringList{QStringLiteral("A|0")};
    // Validation rejects the account before anything is written, so no rows exist afterwards.
    QTest::newRow("invalid email")
        << QStringList{}
        << edited(QStringLiteral("A"), [](Account& a) { a.email = QStringLiteral("a@b@c"); })
        << QStringList{QStringLiteral("failed:save:A")}
        << QStringLiteral("メールアドレスを正しく入力してください。") << false << QStringList{};
    QTest::newRow("invalid id") << QStringList{} << makeAccount(QStringLiteral("not-a-uuid"))
                                << QStringList{QStringLiteral("failed:save:not-a-uuid")}
                                << QStringLiteral("アカウントIDが不正です。") << false
                                << QStringList{};
    // OAuth2 with a client id but no provider is rejected by validation.
    QTest::newRow("OAuth without provider")
        << QStringList{}
        << edited(QStringLiteral("A"),
                  [](Account& a) {
                      a.imap.authentication = Authentication::OAuth2;
                      a.imap.oauthClientId = QStringLiteral("client");
                  })
        << QStringList{QStringLiteral("failed:save:A")}
        << QStringLiteral("OAuthのプロバイダとアプリ登録情報を設定し、認可してください。") << false
        << QStringList{};
}

void AccountRepositoryTest::insertAccount()
{
    QFETCH(QStringList, stored);
    QFETCH(Account, account);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, expectedError);
    QFETCH(bool, errorIsDriverText);
    QFETCH(QStringList, expectedPositions);

    QCOMPARE(seed(stored), QString());
    QVERIFY(open(path));
    expectOutcome([&account](AccountRepository& r) { r.insertAccount(account); }, expectedEvents,
                  expectedError, errorIsDriverText);
    // Stops here if expectOutcome failed, because its QCOMPARE returned only from the helper.
    if (QTest::currentTestFailed())
        return;
    // Positions are compared in every case, including failures, so a failed insert must leave the
    // table as it was.
    QCOMPARE(lettered(Inspector(path).rows(
                 QStringLiteral("SELECT id,position FROM accounts ORDER BY id"))),
             expectedPositions);
    if (expectedError.isEmpty()) {
        QCOMPARE(Inspector(path).rows(QStringLiteral("SELECT config FROM accounts WHERE id=?"),
                                      {account.id}),
                 QStringList{compactJson(account)});
    }
}

void AccountRepositoryTest::updateAccountConfig_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QList<Account>>("updates");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("errorIsDriverText");
    QTest::addColumn<QStringList>("expectedResets");

    // A successful update is reported as an inserted signal followed by a reload.
    const QStringList success{QStringLiteral("inserted:A"), QStringLiteral("loaded:A,B")};
    const QStringList failedA{QStringLiteral("failed:save:A")};
    const Account imapPort = withImapPort(makeAccount(idA), 143);

    // Changing SMTP settings or the email address adds no cache_reset row.
    QTest::newRow("SMTP host only keeps the cache")
        << QString()
        << QList<Account>{edited(
               QStringLiteral("A"),
               [](Account& a) { a.smtp.host = QStringLiteral("mail.example.net"); })}
        << success << QString() << false << QStringList{};
    QTest::newRow("email only keeps the cache")
        << QString()
        << QList<Account>{edited(QStringLiteral("A"),
                                 [](Account& a) { a.email = QStringLiteral("new@example.org"); })}
        << success << QString() << false << QStringList{};
    // Changing the IMAP port marks A's cache for reset with one cache_reset row.
    QTest::newRow("IMAP port discards the cache")
        << QString() << QList<Account>{imapPort} << success << QString() << false
        << QStringList{QStringLiteral("A")};
    // The first update runs before expectOutcome and already marks A. The second IMAP change still
    // leaves a single row for A.
    QTest::newRow("two IMAP changes leave one mark")
        << QString()
        << QList<Account>{imapPort,
                          edited(QStringLiteral("A"),
                                 [](Account& a) { a.imap.user = QStringLiteral("other"); })}
        << success << QString() << false << QStringList{QStringLiteral("A")};
    // The stored document cannot be read to compare against, so the update replaces it and marks
    // the cache for reset.
    QTest::newRow("unreadable stored document is replaced and the cache discarded")
        << QStringLiteral("UPDATE accounts SET config='{broken' WHERE id='A'")
        << QList<Account>{makeAccount(idA)} << success << QString() << false
        << QStringList{QStringLiteral("A")};
    QTest::newRow("unknown id") << QString() << QList<Account>{makeAccount(idD)}
                                << QStringList{QStringLiteral("failed:save:D")}
                                << QStringLiteral("設定が見つかりません。") << false
                                << QStringList{};
    QTest::newRow("invalid account")
        << QString()
        << QList<Account>{edited(QStringLiteral("A"),
                                 [](Account& a) { a.imap.encryption = encryptionFromStored(3); })}
        << failedA << QStringLiteral("暗号化方式が不正です。") << false << QStringList{};
    // The trigger blocks every accounts update. The repository reports its own message rather than
    // the driver text, so the error is matched exactly.
    QTest::newRow("update refused by the database")
        << QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON accounts BEGIN SELECT "
                          "RAISE(ABORT,'frozen'); END")
        << QList<Account>{imapPort} << failedA << QStringLiteral("設定を更新できません。") << false
        << QStringList{};
    // The accounts update succeeds, but the cache_reset insert aborts, and both are undone
    // together. The snapshot check in expectOutcome and the empty reset list show this.
    QTest::newRow("failing cache mark rolls the update back")
        << QStringLiteral("CREATE TRIGGER no_reset BEFORE INSERT ON cache_reset BEGIN SELECT "
                          "RAISE(ABORT,'reset blocked'); END")
        << QList<Account>{imapPort} << failedA << QStringLiteral("reset blocked") << true
        << QStringList{};
}

// Applies every update but the last, each of which must succeed. It then runs setup, so a blocking
// trigger affects only the final update, which goes through expectOutcome.
void AccountRepositoryTest::updateAccountConfig()
{
    QFETCH(QString, setup);
    QFETCH(QList<Account>, updates);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, expectedError);
    QFETCH(bool, errorIsDriverText);
    QFETCH(QStringList, expectedResets);

    QCOMPARE(seed({QStringLiteral("A:0"), QStringLiteral("B:1")}), QString());
    QVERIFY(open(path));
    for (int i = 0; i + 1 < updates.size(); ++i) {
        probe->clear();
        repository->updateAccountConfig(updates[i]);
        QVERIFY(probe->waitForOutcome());
        QCOMPARE(probe->failedError, QString());
    }
    if (!setup.isEmpty()) {
        Inspector inspector(path);
        QCOMPARE(inspector.exec(withIds(setup)), QString());
    }
    const Account last = updates.last();
    expectOutcome([&last](AccountRepository& r) { r.updateAccountConfig(last); }, expectedEvents,
                  expectedError, errorIsDriverText);
    if (QTest::currentTestFailed())
        return;

    Inspector inspector(path);
    QCOMPARE(lettered(inspector.rows(QStringLiteral("SELECT account FROM cache_reset ORDER BY 1"))),
             expectedResets);
    // Updates never move accounts, so A and B keep positions 0 and 1 in every case.
    QCOMPARE(
        lettered(inspector.rows(QStringLiteral("SELECT id,position FROM accounts ORDER BY id"))),
        (QStringList{QStringLiteral("A|0"), QStringLiteral("B|1")}));
    if (expectedError.isEmpty()) {
        QCOMPARE(
            inspector.rows(QStringLiteral("SELECT config FROM accounts WHERE id=?"), {last.id}),
            QStringList{compactJson(last)});
    }
}

void AccountRepositoryTest::removeAccount_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<int>("remainingRowsOfA");

    QTest::newRow("removes everything the account owns")
        << QStringLiteral("A") << QString()
        << QStringList{QStringLiteral("removed:A"), QStringLiteral("loaded:B")} << QString() << 0;
    // Removing an id with no rows is still reported as removed and followed by a reload. A keeps
    // one row in every table.
    QTest::newRow("unknown id still succeeds")
        << QStringLiteral("D") << QString()
        << QStringList{QStringLiteral("removed:D"), QStringLiteral("loaded:A,B")} << QString() << 1;
    // pending_moves comes late in the order, after earlier deletes succeeded.
    QTest::newRow("a failing delete rolls everything back")
        << QStringLiteral("A")
        << QStringLiteral("CREATE TRIGGER keep_moves BEFORE DELETE ON pending_moves BEGIN SELECT "
                          "RAISE(ABORT,'moves blocked'); END")
        << QStringList{QStringLiteral("failed:remove:A")} << QStringLiteral("moves blocked") << 1;
}

// Gives both A and B one row in every owned table plus a downloads row, then checks which rows the
// removal leaves.
void AccountRepositoryTest::removeAccount()
{
    QFETCH(QString, letter);
    QFETCH(QString, setup);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, expectedError);
    QFETCH(int, remainingRowsOfA);

    QCOMPARE(seed({QStringLiteral("A:0"), QStringLiteral("B:1")}), QString());
    {
        Inspector inspector(path);
        for (const QString& id : {idA, idB}) {
            const QVariantList owner{id};
            const QStringList inserts{
                QStringLiteral("INSERT INTO cache_messages VALUES(?,'INBOX',1,1,0,x'00')"),
                QStringLiteral("INSERT INTO cache_index VALUES(?,'INBOX',1,1,0,'{}','')"),
                QStringLiteral("INSERT INTO cache_folders VALUES(?,'INBOX','/',NULL,0)"),
                QStringLiteral("INSERT INTO pending_flags VALUES(?,'INBOX',1,1,1,1,1)"),
                QStringLiteral("INSERT INTO pending_folders(account,operation,source,destination,"
                               "separator) VALUES(?,'create','New','New','/')"),
                QStringLiteral("INSERT INTO folder_state VALUES(?,'INBOX',1)"),
                QStringLiteral("INSERT INTO message_handles VALUES(?||'-h',?,'INBOX',1,1)"),
                QStringLiteral("INSERT INTO pending_moves(handle,account,source,uidvalidity,uid,"
                               "destination) VALUES('h',?,'INBOX',1,1,'Archive')"),
                QStringLiteral("INSERT INTO cache_reset VALUES(?)"),
                QStringLiteral("INSERT INTO downloads VALUES(?||'-d',?,'INBOX',1,1,'s','/tmp/f',1,"
                               "'2024-01-01T00:00:00Z','text/plain')"),
            };
            for (const QString& insert : inserts) {
                // Statements with two placeholders use the id twice, once as the account and once
                // to build a per-account unique key through ||.
                const QVariantList values =
                    insert.count(QLatin1Char('?')) == 2 ? QVariantList{id, id} : owner;
                QCOMPARE(inspector.exec(insert, values), QString());
            }
        }
        // The trigger text names no account, so it runs as written, after the rows it would block
        // were inserted.
        if (!setup.isEmpty())
            QCOMPARE(inspector.exec(setup), QString());
    }
    QVERIFY(open(path));
    const QString id = idOf(letter);
    // Only the failing case expects an error, and that text comes from the trigger, so any
    // expected error is treated as driver text.
    expectOutcome([&id](AccountRepository& r) { r.removeAccount(id); }, expectedEvents,
                  expectedError, !expectedError.isEmpty());
    if (QTest::currentTestFailed())
        return;

    Inspector inspector(path);
    // A keeps remainingRowsOfA rows per table, 0 after a removal and 1 after a rollback. B always
    // keeps its one row.
    for (const QString& table : ownedTables) {
        const QString count =
            QStringLiteral("SELECT count(*) FROM ") + table + QStringLiteral(" WHERE account=?");
        QCOMPARE(inspector.rows(count, {idA}), QStringList{QString::number(remainingRowsOfA)});
        QCOMPARE(inspector.rows(count, {idB}), QStringList{QStringLiteral("1")});
    }
    // The download history is not the account's to take along.
    QCOMPARE(inspector.rows(QStringLiteral("SELECT account FROM downloads ORDER BY 1")),
             (QStringList{idA, idB}));
}

void AccountRepositoryTest::reorderAccounts_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QStringList>("expectedPositions");

    const QString badOrder = QStringLiteral("アカウントの並び順が不正です。");
    const QStringList failed{QStringLiteral("failed:reorder")};
    const QStringList unchanged{QStringLiteral("A|0"), QStringLiteral("B|1"),
                                QStringLiteral("C|2")};
    // Each id's new position is its index in the list: C,B,A gives C 0, B 1 and A 2.
    QTest::newRow("reversed") << QStringList{QStringLiteral("C"), QStringLiteral("B"),
                                             QStringLiteral("A")}
                              << QString() << QStringList{QStringLiteral("loaded:C,B,A")}
                              << QString()
                              << QStringList{QStringLiteral("A|2"), QStringLiteral("B|1"),
                                             QStringLiteral("C|0")};
    // The list must hold each stored id exactly once. Missing, extra, duplicated or no ids are all
    // rejected with the same message, and positions stay as seeded.
    QTest::newRow("missing id") << QStringList{QStringLiteral("B"), QStringLiteral("A")}
                                << QString() << failed << badOrder << unchanged;
    QTest::newRow("extra id") << QStringList{QStringLiteral("A"), QStringLiteral("B"),
                                             QStringLiteral("C"), QStringLiteral("D")}
                              << QString() << failed << badOrder << unchanged;
    QTest::newRow("duplicated id") << QStringList{QStringLiteral("C"), QStringLiteral("B"),
                                                  QStringLiteral("A"), QStringLiteral("A")}
                                   << QString() << failed << badOrder << unchanged;
    QTest::newRow("empty list") << QStringList{} << QString() << failed << badOrder << unchanged;
    // The trigger aborts the update of A, the only row whose old position is 0. All other position
    // changes must be undone with it.
    QTest::newRow("a failing update rolls the earlier ones back")
        << QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}
        << QStringLiteral("CREATE TRIGGER pinned BEFORE UPDATE ON accounts WHEN OLD.position=0 "
                          "BEGIN SELECT RAISE(ABORT,'pinned'); END")
        << failed << QStringLiteral("pinned") << unchanged;
}

void AccountRepositoryTest::reorderAccounts()
{
    QFETCH(QStringList, order);
    QFETCH(QString, setup);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedPositions);

    QCOMPARE(seed({QStringLiteral("A:0"), QStringLiteral("B:1"), QStringLiteral("C:2")}, setup),
             QString());
    QVERIFY(open(path));
    const QStringList ids = idsOf(order);
    expectOutcome([&ids](AccountRepository& r) { r.reorderAccounts(ids); }, expectedEvents,
                  expectedError, expectedError == QLatin1String("pinned"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lettered(Inspector(path).rows(
                 QStringLiteral("SELECT id,position FROM accounts ORDER BY id"))),
             expectedPositions);
}

void AccountRepositoryTest::refusedDatabase_data()
{
    // The number indexes the operations array in refusedDatabase, so the two orders must stay in
    // step.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("expectedOperation");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("load") << 0 << QStringLiteral("load") << refusedMessage;
    QTest::newRow("insert") << 1 << QStringLiteral("save:A") << refusedMessage;
    // An invalid authentication setting is reported instead of the database refusal, so validation
    // runs before the database is consulted.
    QTest::newRow("insert of an invalid account reports the account first")
        << 2 << QStringLiteral("save:A") << QStringLiteral("認証方式が不正です。");
    QTest::newRow("update") << 3 << QStringLiteral("save:A") << refusedMessage;
    QTest::newRow("remove") << 4 << QStringLiteral("remove:A") << refusedMessage;
    QTest::newRow("reorder") << 5 << QStringLiteral("reorder") << refusedMessage;
}

void AccountRepositoryTest::refusedDatabase()
{
    QFETCH(int, operation);
    QFETCH(QString, expectedOperation);
    QFETCH(QString, expectedError);

    // The start-up load is refused with refusedMessage. The file's bytes are captured before any
    // connection from the repository.
    QCOMPARE(seed({QStringLiteral("A:0")}, QStringLiteral("PRAGMA user_version=6")), QString());
    const QByteArray before = fileBytes(path);
    QVERIFY(open(path));
    // "failed:load" carries no id, so no lettering is needed.
    QCOMPARE(probe->events, QStringList{QStringLiteral("failed:load")});
    QCOMPARE(probe->failedError, refusedMessage);

    // Order matches the numbers 0 to 5 in refusedDatabase_data.
    const std::function<void(AccountRepository&)> operations[] = {
        [](AccountRepository& r) { r.loadAccounts(); },
        [](AccountRepository& r) { r.insertAccount(makeAccount(idA)); },
        [](AccountRepository& r) {
            r.insertAccount(edited(QStringLiteral("A"), [](Account& a) {
                a.smtp.authentication = authenticationFromStored(7);
            }));
        },
        [](AccountRepository& r) { r.updateAccountConfig(withImapPort(makeAccount(idA), 143)); },
        [](AccountRepository& r) { r.removeAccount(idA); },
        [](AccountRepository& r) { r.reorderAccounts({idA}); },
    };
    expectOutcome(operations[operation], {QStringLiteral("failed:") + expectedOperation},
                  expectedError, false);
    QCOMPARE(lettered(probe->failedOperation), expectedOperation);
    // Destroying the repository before reading the bytes shows that neither the operation nor
    // closing wrote to the file.
    repository.reset();
    QCOMPARE(fileBytes(path), before);
}

void AccountRepositoryTest::unusableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("errorIsDriverText");
    QTest::newRow("not an SQLite file")
        << QStringLiteral("junk") << QStringLiteral("file is not a database") << true;
    QTest::newRow("directory in place of the file")
        << QStringLiteral("directory") << QStringLiteral("unable to open database file") << true;
    QTest::newRow("folder cannot be created")
        << QStringLiteral("blocked") << QStringLiteral("データベースの保存先を作成できません。")
        << false;
}

void AccountRepositoryTest::unusableFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);
    QFETCH(bool, errorIsDriverText);

    // The kind decides what stands at or above the path: unusable file contents, a directory, or a
    // regular file where a directory is needed.
    const QString base = directory.filePath(storetest::newId());
    if (kind == QLatin1String("junk")) {
        path = base + QStringLiteral(".sqlite");
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, '\x7f'));
    } else if (kind == QLatin1String("directory")) {
        path = base + QStringLiteral(".sqlite");
        QVERIFY(QDir().mkpath(path));
    } else {
        // A regular file at base blocks creating the base/store directory for the database.
        QFile blocker(base);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        path = base + QStringLiteral("/store/quillbrook.sqlite");
    }
    // For the blocked kind no file exists yet, so this is empty and must stay empty.
    const QByteArray before = fileBytes(path);

    QVERIFY(open(path));
    QCOMPARE(probe->events, QStringList{QStringLiteral("failed:load")});
    if (errorIsDriverText)
        QVERIFY2(probe->failedError.contains(expectedError), qPrintable(probe->failedError));
    else
        QCOMPARE(probe->failedError, expectedError);
    const QString openError = probe->failedError;

    // Every later operation reports the same reason.
    probe->clear();
    // After a failed open, a later operation reports the same error text as the open.
    repository->insertAccount(makeAccount(idA));
    QVERIFY(probe->waitForOutcome());
    QCOMPARE(lettered(probe->events), QStringList{QStringLiteral("failed:save:A")});
    QCOMPARE(probe->failedError, openError);
    repository.reset();
    QCOMPARE(fileBytes(path), before);
}

void AccountRepositoryTest::lockedDuringOperation()
{
    QCOMPARE(seed({QStringLiteral("A:0")}), QString());
    QVERIFY(open(path));
    // A second connection takes the write lock and makes an uncommitted change, so any write from
    // the repository must wait on the lock.
    Inspector holder(path);
    QCOMPARE(holder.exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
    QCOMPARE(holder.exec(QStringLiteral("UPDATE accounts SET position=9")), QString());
    // A fresh connection sees only committed rows, so this holds A at position 0 rather than the
    // held 9.
    const QStringList before =
        lettered(Inspector(path).rows(QStringLiteral("SELECT * FROM accounts")));

    probe->clear();
    repository->insertAccount(makeAccount(idB));
    // Waits longer than the default, leaving room for the repository to wait on the lock before it
    // gives up.
    QVERIFY(probe->waitForOutcome(15000));
    QCOMPARE(lettered(probe->events), QStringList{QStringLiteral("failed:save:B")});
    QVERIFY2(probe->failedError.contains(QLatin1String("database is locked")),
             qPrintable(probe->failedError));

    // After the rollback, the failed insert must have left no row for B and A must still be at
    // position 0.
    QCOMPARE(holder.exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(lettered(Inspector(path).rows(QStringLiteral("SELECT * FROM accounts"))), before);
    QCOMPARE(lettered(Inspector(path).rows(QStringLiteral("SELECT id,position FROM accounts"))),
             QStringList{QStringLiteral("A|0")});
}

void AccountRepositoryTest::destructionDropsQueuedWork()
{
    QCOMPARE(seed({QStringLiteral("A:0")}), QString());
    // The names present before open let the one connection the repository adds be identified.
    const QStringList namesBefore = QSqlDatabase::connectionNames();
    QVERIFY(open(path));
    QStringList storeNames = QSqlDatabase::connectionNames();
    for (const QString& name : namesBefore)
        storeNames.removeAll(name);
    QCOMPARE(storeNames.size(), 1);

    // The first insert waits on the lock while the others queue behind it.
    Inspector holder(path);
    QCOMPARE(holder.exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
    QCOMPARE(holder.exec(QStringLiteral("UPDATE accounts SET position=0")), QString());
    probe->clear();
    repository->insertAccount(makeAccount(idB));
    // Gives the first insert time to start and block on the lock before the rest are queued.
    QTest::qWait(200);
    repository->insertAccount(makeAccount(idC));
    repository->reorderAccounts({idA});
    repository->removeAccount(idA);
    repository->loadAccounts();

    // Destruction happens while the insert is still blocked and the other operations are queued.
    repository.reset();
    // The destructor returned after closing: the store's connection is gone.
    QVERIFY(!QSqlDatabase::connectionNames().contains(storeNames.first()));
    QCOMPARE(holder.exec(QStringLiteral("ROLLBACK")), QString());
    QTest::qWait(200);
    // The probe outlives the repository, so an empty list shows that neither the blocked insert
    // nor the queued operations emitted anything.
    QCOMPARE(probe->events, QStringList{});
    // Only A remains, so none of the dropped inserts or the removal reached the file.
    QCOMPARE(lettered(Inspector(path).rows(QStringLiteral("SELECT id FROM accounts"))),
             QStringList{QStringLiteral("A")});
}

QTEST_GUILESS_MAIN(AccountRepositoryTest)
#include "tst_account_repository.moc"
