/*
 * Tests the account repository's queue of offline changes: flag changes, message moves and folder
 * create, rename and delete, each checked against a new SQLite file per test. Each test seeds the
 * cache tables directly through an Inspector on the same file and then drives the repository in
 * one of two ways. Asynchronous requests are awaited through a SignalLog; replay steps run on its
 * worker thread through onWorker. Results are read back as "a|b|c" rows. The replay side is acted
 * out as a synchronisation run would do it: read pending rows within a revision range, then mark,
 * finish, abandon or acknowledge them. init must run before every test so that path and repository
 * exist, and cleanup destroys the repository again.
 */
#include "AccountDocument.h"
#include "AccountRepository.h"
#include "FolderOperations.h"
#include "StoreConnection.h"
#include "StoreTestSupport.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using quillbrook::AccountRepository;
using quillbrook::MailFolder;
using quillbrook::MailRecord;
using quillbrook::PendingFlagChange;
using quillbrook::PendingFolderOperation;
using quillbrook::PendingMove;
using storetest::Inspector;
using storetest::onWorker;
using storetest::SignalLog;
using storetest::Steps;

namespace {

// Account every seeded row and every request belongs to; revisionRanges adds a second account only
// to show that reads filter by this one.
const QString accountId = QStringLiteral("0a0a0a0a-0000-4000-8000-00000000000a");
const QString inbox = QStringLiteral("INBOX");
// UIDVALIDITY of every seeded message; the move tests give the destination 11 so that a relocated
// row can be told from its source.
constexpr qint64 validity = 7;

// Answer for a malformed request: an unknown operation, a control character, an empty name or an
// over-long name. Tests compare it verbatim and also use it as the known answer of a deliberately
// bad request.
const QString invalidOperation = QStringLiteral("フォルダ操作が不正です。");
// Answer for a well-formed folder request that the effective folder tree rejects: a missing
// source, an existing target, a move into its own subtree or a name nested too deep.
const QString refusedOperation =
    QStringLiteral("対象がないか、変更先が既に存在するか、フォルダの階層が不正です。");

// Identity in the test account at validity 7. A non-empty storageFolder names the folder the row
// is really stored in, while folder is where the list shows it. For example, identity("B", 1,
// inbox) is INBOX message 1 listed under a pending move to B.
MailRecord identity(const QString& folder, qint64 uid, const QString& storageFolder = QString())
{
    return storetest::identity(accountId, validity, folder, uid, storageFolder);
}

// Server-style folder entry with the two trailing fields empty and zero; only name and separator
// matter to these tests.
MailFolder folder(const QString& name, QChar separator = QLatin1Char('/'))
{
    return {name, separator, {}, 0};
}

QStringList names(const QList<MailFolder>& folders)
{
    // Keeps list order, so comparisons of the result also check the order that apply leaves.
    QStringList result;
    for (const MailFolder& entry : folders)
        result.append(entry.name);
    return result;
}

// Folder operations written as "rename A C", "create New", "delete A".
QList<QStringList> operationList(const QStringList& texts)
{
    // Splits on single spaces, so "rename A C" gives {rename, A, C} and "create New" gives
    // {create, New}; names containing spaces cannot be written this way.
    QList<QStringList> operations;
    for (const QString& text : texts)
        operations.append(text.split(QLatin1Char(' ')));
    return operations;
}

} // namespace

// Each slot runs against its own database file created in init. Most slots are data driven: the
// _data function lists rows of inputs and expected table contents, and the slot seeds, acts and
// compares.
class PendingOperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void flagChanges_data();
    void flagChanges();
    void flagAcknowledgement_data();
    void flagAcknowledgement();
    void flagRefusals_data();
    void flagRefusals();
    void queueFolderOperation_data();
    void queueFolderOperation();
    void pendingFolderLimit();
    void resolveFolder_data();
    void resolveFolder();
    void applyFolderOperations_data();
    void applyFolderOperations();
    void moveThenRenameDestination();
    void queueMove_data();
    void queueMove();
    void markAndAbandonMove();
    void finishMove_data();
    void finishMove();
    void revisionRanges_data();
    void revisionRanges();
    void finishFolder_data();
    void finishFolder();
    void revertFolderCreation_data();
    void revertFolderCreation();
    void checkInitialFetch_data();
    void checkInitialFetch();
    void registerAndForgetHandle();

private:
    // The unread column is computed from cache_messages at insert time, so messages must be seeded
    // before their folder. An empty separator is stored as NULL, and flags is JSON array text.
    void seedFolder(const QString& name, const QString& separator = QStringLiteral("/"),
                    const QByteArray& flags = QByteArrayLiteral("[]"));
    void seedMessage(const QString& folder, qint64 uid, int flags = 0);
    // The standard cache: INBOX with messages 1 (unread) and 2 (seen), A with
    // message 1 and its child A/x with message 1, and an empty B.
    void seedStandard();
    // Returns the error text of the folderQueued answer: empty on success, or "no answer" if no
    // signal arrived within the wait.
    QString queueFolder(const QString& operation, const QString& source,
                        const QString& destination);
    // For create the second word is the destination and the source stays empty; otherwise the
    // second word is the source and the third the destination. value(2) gives an empty destination
    // for a two-word delete.
    void queueFolders(const QList<QStringList>& operations);
    QString queueMove(const QString& handle, const MailRecord& record, const QString& destination);
    // importantFlag chooses the important bit instead of the seen bit; enabled sets or clears it.
    // The answer's error text is returned.
    QString setFlag(const MailRecord& record, bool importantFlag, bool enabled);
    // Opens a new Inspector on the file for each read, independent of the repository's own
    // connection.
    QStringList rows(const QString& sql, const QVariantList& values = {}) const
    {
        return Inspector(path).rows(sql, values);
    }
    // Runs a statement on the file and returns its error text, empty on success.
    QString exec(const QString& sql, const QVariantList& values = {}) const
    {
        return Inspector(path).exec(sql, values);
    }
    // "storage folder|uid" of the messages the list shows in a storage folder,
    // read through the listing view of a connection of the test's own.
    QStringList listedIn(const QString& folder) const
    {
        // A separate StoreConnection, so the view is read exactly as another client of the file
        // would see it.
        const quillbrook::StoreConnection reader(path);
        QSqlQuery query(reader.database);
        query.prepare(QStringLiteral("SELECT storage_folder,uid FROM effective_index WHERE "
                                     "account=? AND folder=? ORDER BY uid"));
        query.addBindValue(accountId);
        query.addBindValue(folder);
        QStringList listed;
        // A failing query yields a single element holding the error text, so the caller's
        // comparison fails and shows the message.
        if (!query.exec())
            return {query.lastError().text()};
        while (query.next())
            listed.append(query.value(0).toString() + QLatin1Char('|') + query.value(1).toString());
        return listed;
    }

    // Lives as long as the test object, so all test files share one directory; init gives each
    // test a new file name inside it.
    QTemporaryDir directory;
    QString path;
    std::unique_ptr<AccountRepository> repository;
};

void PendingOperationsTest::init()
{
    // A fresh file name per test keeps rows from one test out of the next.
    path = directory.filePath(storetest::newId() + QStringLiteral(".sqlite"));
    {
        // The connection is opened and closed in its own scope before anything else touches the
        // file. The accounts insert below relies on the tables being present after this open.
        quillbrook::StoreConnection schema(path);
        QCOMPARE(schema.openError, QString());
    }
    // The account configuration is stored as compact JSON text produced by accountToJson.
    const QString config = QString::fromUtf8(
        QJsonDocument(quillbrook::accountToJson(storetest::makeAccount(accountId)))
            .toJson(QJsonDocument::Compact));
    // The account row must exist before the repository is constructed.
    QCOMPARE(exec(QStringLiteral("INSERT INTO accounts VALUES(?,0,?)"), {accountId, config}),
             QString());
    // The test waits for loaded before returning, so no test request reaches the repository before
    // it has loaded.
    repository = std::make_unique<AccountRepository>(path);
    storetest::SignalLog started(*repository, &AccountRepository::loaded);
    QVERIFY(started.waitFor());
}

void PendingOperationsTest::cleanup()
{
    // The repository is destroyed here, before the next init points path at a new file.
    repository.reset();
}

void PendingOperationsTest::seedFolder(const QString& name, const QString& separator,
                                       const QByteArray& flags)
{
    // The unread subquery counts this folder's messages whose bit 1 (seen) is clear. With
    // seedStandard, INBOX has message 1 with flags 0 and message 2 seen, so it gets unread 1.
    QCOMPARE(exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,?,?,?,(SELECT COUNT(*) FROM "
                                 "cache_messages WHERE account=? AND folder=? AND (flags&1)=0))"),
                  {accountId, name, separator.isEmpty() ? QString() : separator, flags, accountId,
                   name}),
             QString());
}

void PendingOperationsTest::seedMessage(const QString& folder, qint64 uid, int flags)
{
    Inspector inspector(path);
    QCOMPARE(storetest::seedMessage(inspector,
                                    storetest::message(accountId, folder, validity, uid, flags)),
             QString());
}

// Gives unread counts of INBOX 1, A 1, A/x 1 and B 0, which the finishFolder expectations build
// on.
void PendingOperationsTest::seedStandard()
{
    seedMessage(inbox, 1);
    seedMessage(inbox, 2, quillbrook::FlagSeen);
    seedMessage(QStringLiteral("A"), 1);
    seedMessage(QStringLiteral("A/x"), 1);
    for (const QString& name :
         {inbox, QStringLiteral("A"), QStringLiteral("A/x"), QStringLiteral("B")})
        seedFolder(name);
}

QString PendingOperationsTest::queueFolder(const QString& operation, const QString& source,
                                           const QString& destination)
{
    // The table names operations as the database stores them; a name the
    // vocabulary lacks becomes a value outside the enumeration.
    quillbrook::FolderOperation kind = static_cast<quillbrook::FolderOperation>(-1);
    // The return value is ignored on purpose. For a text the vocabulary lacks, such as "copy" or
    // "none", kind stays -1 and the repository is expected to answer with invalidOperation.
    quillbrook::folderOperationFromText(operation, kind);
    // The log is attached before the request is sent, so an answer that comes back quickly is
    // still recorded.
    SignalLog answer(*repository, &AccountRepository::folderQueued);
    repository->queueFolderOperation(accountId, kind, source, destination);
    if (!answer.waitFor())
        return QStringLiteral("no answer");
    // The folderQueued arguments are the account and then the error text; revertFolderCreation
    // checks the first one.
    return answer.entries.first().at(1).toString();
}

void PendingOperationsTest::queueFolders(const QList<QStringList>& operations)
{
    for (const QStringList& operation : operations) {
        const bool creating = operation.at(0) == QLatin1String("create");
        QCOMPARE(queueFolder(operation.at(0), creating ? QString() : operation.at(1),
                             creating ? operation.at(1) : operation.value(2)),
                 QString());
    }
}

QString PendingOperationsTest::queueMove(const QString& handle, const MailRecord& record,
                                         const QString& destination)
{
    // A queued move is answered through localOperationFinished, whose second argument is the error
    // text.
    SignalLog answer(*repository, &AccountRepository::localOperationFinished);
    repository->queueMove(handle, record, destination);
    if (!answer.waitFor())
        return QStringLiteral("no answer");
    return answer.entries.first().at(1).toString();
}

QString PendingOperationsTest::setFlag(const MailRecord& record, bool importantFlag, bool enabled)
{
    // flagsUpdated carries the resulting MailRecord first and the error text second.
    SignalLog answer(*repository, &AccountRepository::flagsUpdated);
    repository->setFlag(record, importantFlag, enabled);
    if (!answer.waitFor())
        return QStringLiteral("no answer");
    return answer.entries.first().at(1).toString();
}

void PendingOperationsTest::flagChanges_data()
{
    // Each request targets INBOX message 1, which seedStandard leaves unread.
    QTest::addColumn<QStringList>("changes");
    // Rows are "mask|enabled|revision"; mask 1 is seen and mask 2 is important, matching the flags
    // bits checked below.
    QTest::addColumn<QStringList>("expectedPending");
    QTest::addColumn<int>("expectedFlags");
    QTest::addColumn<int>("expectedUnread");

    // Three requests use revisions 1, 2 and 3. The seen change keeps one row carrying the newest
    // state, enabled 0 at revision 3. The message ends with flags 0 and stays unread, so INBOX
    // still has 1 unread.
    QTest::newRow("seen twice, then unseen: one change, the newest")
        << QStringList{QStringLiteral("seen+"), QStringLiteral("seen+"), QStringLiteral("seen-")}
        << QStringList{QStringLiteral("1|0|3")} << 0 << 1;
    // Seen gets revision 1 and important gets revision 2 in separate rows. The flags become 1|2 =
    // 3, and the seen bit drops INBOX's unread count to 0.
    QTest::newRow("seen and important are separate changes")
        << QStringList{QStringLiteral("seen+"), QStringLiteral("important+")}
        << QStringList{QStringLiteral("1|1|1"), QStringLiteral("2|1|2")} << 3 << 0;
    // Clearing seen on an already unread message still queues a change (mask 1, enabled 0,
    // revision 1), but the unread count stays 1.
    QTest::newRow("clearing an unset bit leaves the unread count alone")
        << QStringList{QStringLiteral("seen-")} << QStringList{QStringLiteral("1|0|1")} << 0 << 1;
    // The important change is replaced in place: one row, enabled 0, carrying the second revision,
    // and the flags return to 0.
    QTest::newRow("important on and off")
        << QStringList{QStringLiteral("important+"), QStringLiteral("important-")}
        << QStringList{QStringLiteral("2|0|2")} << 0 << 1;
}

void PendingOperationsTest::flagChanges()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, expectedPending);
    QFETCH(int, expectedFlags);
    QFETCH(int, expectedUnread);

    seedStandard();
    for (const QString& change : changes) {
        QCOMPARE(setFlag(identity(inbox, 1), change.startsWith(QLatin1String("important")),
                         change.endsWith(QLatin1Char('+'))),
                 QString());
    }
    QCOMPARE(rows(QStringLiteral("SELECT mask,enabled,revision FROM pending_flags WHERE folder=? "
                                 "AND uid=1 ORDER BY mask"),
                  {inbox}),
             expectedPending);
    // The flags must agree in both tables, since the repository updates cache_messages and
    // cache_index together.
    for (const char* table : {"cache_messages", "cache_index"}) {
        QCOMPARE(rows(QLatin1String("SELECT flags FROM ") + QLatin1String(table) +
                      QLatin1String(" WHERE folder='INBOX' AND uid=1")),
                 QStringList{QString::number(expectedFlags)});
    }
    QCOMPARE(rows(QStringLiteral("SELECT unread FROM cache_folders WHERE name='INBOX'")),
             QStringList{QString::number(expectedUnread)});
    qint64 revision = -1;
    QString error;
    // flagRevision runs on the worker thread. Every setFlag consumed a new revision, including
    // ones that replaced an earlier row, so the result equals the number of requests.
    onWorker([&] { error = repository->flagRevision(revision); });
    QCOMPARE(error, QString());
    QCOMPARE(revision, qint64(changes.size()));
}

void PendingOperationsTest::flagAcknowledgement_data()
{
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("serverFlags");
    QTest::addColumn<QStringList>("expectedPending");
    QTest::addColumn<QStringList>("expectedFlags");

    // Local changes: seen (1), seen (2), unseen (3), important (4).
    QTest::newRow("an older revision does not remove the newer change")
        << qint64(1) << true << int(quillbrook::FlagSeen)
        << QStringList{QStringLiteral("1|0|3"), QStringLiteral("2|1|4")}
        << QStringList{QStringLiteral("2")};
    // Acknowledging revision 3 with the server reporting seen removes the seen row. The
    // still-pending important change is applied over the server's base, giving flags 1|2 = 3.
    QTest::newRow("the newest revision leaves the server's state as the base")
        << qint64(3) << true << int(quillbrook::FlagSeen) << QStringList{QStringLiteral("2|1|4")}
        << QStringList{QStringLiteral("3")};
    // Acknowledging revision 4 removes the important row. Since the server reports no flags and
    // the pending seen change clears the bit, flags end at 0 while revision 3 stays queued.
    QTest::newRow("the server lost the important change meanwhile")
        << qint64(4) << true << 0 << QStringList{QStringLiteral("1|0|3")}
        << QStringList{QStringLiteral("0")};
    // When the message no longer exists on the server, both pending rows and the cached rows in
    // both tables are removed.
    QTest::newRow("message gone on the server")
        << qint64(3) << false << 0 << QStringList{} << QStringList{};
}

void PendingOperationsTest::flagAcknowledgement()
{
    QFETCH(qint64, revision);
    QFETCH(bool, exists);
    QFETCH(int, serverFlags);
    QFETCH(QStringList, expectedPending);
    QFETCH(QStringList, expectedFlags);

    seedStandard();
    // Pairs are (important, enabled): seen on, seen on, seen off, important on. They give
    // revisions 1 to 4 and leave two rows, seen at revision 3 and important at revision 4.
    for (const QPair<bool, bool>& change :
         QList<QPair<bool, bool>>{{false, true}, {false, true}, {false, false}, {true, true}})
        QCOMPARE(setFlag(identity(inbox, 1), change.first, change.second), QString());

    QList<PendingFlagChange> changes;
    QString error;
    onWorker([&] {
        QList<PendingFlagChange> batch;
        // Reads everything for INBOX above revision 0 up to 10; only revisions 3 and 4 are left,
        // which the size check below confirms.
        error = repository->pendingFlags(accountId, inbox, 0, 10, batch);
        // Revision 1 was replaced before the replay read it; a replay that
        // sent it earlier still acknowledges it.
        PendingFlagChange acknowledged{accountId, inbox, validity, 1, 1, true, revision};
        // When the batch holds the requested revision, its row replaces the hand-built fallback.
        for (const PendingFlagChange& change : std::as_const(batch)) {
            if (change.revision == revision)
                acknowledged = change;
        }
        // The acknowledgement is sent only if the read succeeded; the server's state is passed as
        // separate seen and important booleans taken from serverFlags.
        if (error.isEmpty())
            error = repository->acknowledgeFlag(acknowledged, exists,
                                                (serverFlags & quillbrook::FlagSeen) != 0,
                                                (serverFlags & quillbrook::FlagImportant) != 0);
        changes = batch;
    });
    QCOMPARE(error, QString());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(rows(QStringLiteral("SELECT mask,enabled,revision FROM pending_flags ORDER BY mask")),
             expectedPending);
    for (const char* table : {"cache_messages", "cache_index"}) {
        QCOMPARE(rows(QLatin1String("SELECT flags FROM ") + QLatin1String(table) +
                      QLatin1String(" WHERE folder='INBOX' AND uid=1")),
                 expectedFlags);
    }
    // The other message of the folder is not touched.
    QCOMPARE(rows(QStringLiteral("SELECT flags FROM cache_messages WHERE folder='INBOX' AND "
                                 "uid=2")),
             QStringList{QStringLiteral("1")});
}

void PendingOperationsTest::flagRefusals_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<MailRecord>("record");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedStorage");

    // Message 9 is not in the cache, so the change is refused and the database must stay byte for
    // byte as before.
    QTest::newRow("message not cached")
        << QStringList{} << identity(inbox, 9)
        << QStringLiteral("フラグ変更対象のメールが見つかりません。") << QString();
    // A folder that exists only as a queued creation has no cached messages to change.
    QTest::newRow("folder that exists only as a pending creation")
        << QStringList{QStringLiteral("create New")} << identity(QStringLiteral("New"), 1)
        << QStringLiteral("保留中フォルダにメールがありません。") << QString();
    // The display name Renamed/x translates back through "rename A Renamed" to the storage folder
    // A/x, where the change is recorded.
    QTest::newRow("display name of a renamed folder")
        << QStringList{QStringLiteral("rename A Renamed")}
        << identity(QStringLiteral("Renamed/x"), 1) << QString() << QStringLiteral("A/x");
    // The message is shown under B but stored in A, so the change is recorded against A.
    QTest::newRow("listed under a pending move's destination")
        << QStringList{} << identity(QStringLiteral("B"), 1, QStringLiteral("A")) << QString()
        << QStringLiteral("A");
}

void PendingOperationsTest::flagRefusals()
{
    QFETCH(QStringList, operations);
    QFETCH(MailRecord, record);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedStorage);

    seedStandard();
    queueFolders(operationList(operations));
    // A snapshot of the whole database, taken so that a refusal can be shown to leave every table
    // untouched.
    const QStringList before = storetest::snapshot(path);
    QCOMPARE(setFlag(record, false, true), expectedError);
    if (!expectedError.isEmpty()) {
        QCOMPARE(storetest::snapshot(path), before);
        return;
    }
    // One seen-on change ("|1|1|1": uid 1, mask 1, enabled) recorded under the storage folder, not
    // the display folder.
    QCOMPARE(rows(QStringLiteral("SELECT folder,uid,mask,enabled FROM pending_flags")),
             QStringList{expectedStorage + QStringLiteral("|1|1|1")});
    // The seeded message was unseen, so after the request its stored flags are exactly the seen
    // bit, 1.
    QCOMPARE(rows(QStringLiteral("SELECT flags FROM cache_messages WHERE folder=? AND uid=1"),
                  {expectedStorage}),
             QStringList{QStringLiteral("1")});
}

void PendingOperationsTest::queueFolderOperation_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("expectedError");
    // The expected row is "operation|source|destination|separator" as stored in pending_folders;
    // an empty value means nothing may be queued.
    QTest::addColumn<QString>("expectedRow");

    // "A" followed by 65 "/d" segments is 65 levels below the top-level A and only 131 characters
    // long. It is refused for depth alone, with refusedOperation rather than invalidOperation.
    const QString deep = QStringLiteral("A") + QStringLiteral("/d").repeated(65);
    // Shortens the many string literals in the rows below.
    const auto row = [](const char* text) {
        return QString::fromUtf8(text);
    };
    QTest::newRow("rename") << QStringList{} << row("rename") << row("A") << row("C") << QString()
                            << row("rename|A|C|/");
    QTest::newRow("rename onto itself")
        << QStringList{} << row("rename") << row("A") << row("A") << refusedOperation << QString();
    // A/x/y lies under A through the existing A/x, so the rename would move A into itself.
    QTest::newRow("move into its own descendant") << QStringList{} << row("rename") << row("A")
                                                  << row("A/x/y") << refusedOperation << QString();
    // A/new exists only as a queued creation, yet it counts as a descendant of A.
    QTest::newRow("move into its own pending descendant")
        << QStringList{row("create A/new")} << row("rename") << row("A") << row("A/new/A")
        << refusedOperation << QString();
    // AB starts with "A" but is not below A, because a child must continue with the separator
    // after the name.
    QTest::newRow("rename to a sibling that shares the prefix")
        << QStringList{} << row("rename") << row("A") << row("AB") << QString()
        << row("rename|A|AB|/");
    QTest::newRow("move below another folder") << QStringList{} << row("rename") << row("A")
                                               << row("B/A") << QString() << row("rename|A|B/A|/");
    QTest::newRow("rename onto an existing folder")
        << QStringList{} << row("rename") << row("A") << row("B") << refusedOperation << QString();
    QTest::newRow("rename of a missing folder")
        << QStringList{} << row("rename") << row("Z") << row("Y") << refusedOperation << QString();
    // After "rename A C", A no longer exists in the effective tree, so renaming it again is
    // refused.
    QTest::newRow("rename of a folder renamed away")
        << QStringList{row("rename A C")} << row("rename") << row("A") << row("D")
        << refusedOperation << QString();
    // A folder that so far exists only as a queued creation can itself be renamed.
    QTest::newRow("rename of a pending creation")
        << QStringList{row("create New")} << row("rename") << row("New") << row("Newer")
        << QString() << row("rename|New|Newer|/");
    // The new folder sits below Dots, seeded with '.' as its delimiter, so the queued row stores
    // '.'.
    QTest::newRow("create below a folder takes its delimiter")
        << QStringList{} << row("create") << QString() << row("Dots.child") << QString()
        << row("create||Dots.child|.");
    // A top-level name has no parent to copy a delimiter from; the stored result here is '/'.
    QTest::newRow("create at the top takes the first folder's delimiter")
        << QStringList{} << row("create") << QString() << row("Top") << QString()
        << row("create||Top|/");
    // A create stores an empty source whatever the request carried.
    QTest::newRow("create keeps no source") << QStringList{} << row("create") << row("ignored")
                                            << row("Top") << QString() << row("create||Top|/");
    QTest::newRow("create of an existing folder") << QStringList{} << row("create") << QString()
                                                  << row("INBOX") << refusedOperation << QString();
    QTest::newRow("create twice") << QStringList{row("create New")} << row("create") << QString()
                                  << row("New") << refusedOperation << QString();
    // A delete stores an empty destination whatever the request carried.
    QTest::newRow("delete keeps no destination")
        << QStringList{} << row("delete") << row("A") << row("ignored") << QString()
        << row("delete|A||/");
    // The queued delete records C as given, the display name after the rename, not the server name
    // A.
    QTest::newRow("delete of a renamed folder by its new name")
        << QStringList{row("rename A C")} << row("delete-empty") << row("C") << QString()
        << QString() << row("delete-empty|C||/");
    // Flat was seeded without a delimiter, so the row ends with an empty separator field.
    QTest::newRow("delete of a folder without delimiter")
        << QStringList{} << row("delete") << row("Flat") << QString() << QString()
        << row("delete|Flat||");
    QTest::newRow("unknown operation")
        << QStringList{} << row("copy") << row("A") << row("C") << invalidOperation << QString();
    QTest::newRow("line feed in the destination") << QStringList{} << row("rename") << row("A")
                                                  << row("C\nD") << invalidOperation << QString();
    QTest::newRow("NUL in the source")
        << QStringList{} << row("delete") << QStringLiteral("A") + QChar(u'\0') << QString()
        << invalidOperation << QString();
    QTest::newRow("empty source of a rename")
        << QStringList{} << row("rename") << QString() << row("C") << invalidOperation << QString();
    QTest::newRow("empty destination of a create") << QStringList{} << row("create") << QString()
                                                   << QString() << invalidOperation << QString();
    // 4097 characters, one over the 4096 that the row name states.
    QTest::newRow("name over 4096 characters")
        << QStringList{} << row("create") << QString() << QString(4097, QLatin1Char('n'))
        << invalidOperation << QString();
    QTest::newRow("65 levels below the top")
        << QStringList{} << row("create") << QString() << deep << refusedOperation << QString();
}

void PendingOperationsTest::queueFolderOperation()
{
    QFETCH(QStringList, before);
    QFETCH(QString, operation);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedRow);

    seedStandard();
    // Dots and Flat are seeded after the standard cache, with no messages, so both get unread 0.
    seedFolder(QStringLiteral("Dots"), QStringLiteral("."));
    seedFolder(QStringLiteral("Flat"), QString());
    queueFolders(operationList(before));
    // A refused request must leave the number of queued rows unchanged; an accepted one adds
    // exactly one row, compared last in revision order.
    const int queuedBefore = before.size();
    QCOMPARE(queueFolder(operation, source, destination), expectedError);
    const QStringList queued =
        rows(QStringLiteral("SELECT operation,source,destination,separator FROM pending_folders "
                            "ORDER BY revision"));
    QCOMPARE(queued.size(), queuedBefore + (expectedRow.isEmpty() ? 0 : 1));
    if (!expectedRow.isEmpty())
        QCOMPARE(queued.last(), expectedRow);
}

void PendingOperationsTest::pendingFolderLimit()
{
    seedStandard();
    // Inserts the creations N1 to N9999 directly with a recursive query, bypassing the repository.
    // One accepted request brings the table to 10000, and the next one is refused with the limit
    // message.
    QCOMPARE(exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                                 "WHERE i<9999) INSERT INTO pending_folders(account,operation,"
                                 "source,destination,separator) SELECT ?,'create','','N'||i,'/' "
                                 "FROM n"),
                  {accountId}),
             QString());
    QCOMPARE(queueFolder(QStringLiteral("create"), QString(), QStringLiteral("One")), QString());
    QCOMPARE(queueFolder(QStringLiteral("create"), QString(), QStringLiteral("Two")),
             QStringLiteral("保留中のフォルダ操作が上限に達しています。先に同期してください。"));
    // The refused request added nothing, so the count stays at 10000.
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM pending_folders")),
             QStringList{QStringLiteral("10000")});
}

void PendingOperationsTest::resolveFolder_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("expectedStorage");
    // display is the name the list shows. The expected storage is the server name it maps to, and
    // the expected exists says whether that folder is already on the server.
    QTest::addColumn<bool>("expectedExists");

    QTest::newRow("no operations")
        << QStringList{} << QStringLiteral("A/x") << QStringLiteral("A/x") << true;
    QTest::newRow("child of a renamed folder")
        << QStringList{QStringLiteral("rename A C")} << QStringLiteral("C/x")
        << QStringLiteral("A/x") << true;
    // C/x comes back through "rename C B/D" and then "rename A C" to A/x, so renames are undone
    // newest first.
    QTest::newRow("renamed twice")
        << QStringList{QStringLiteral("rename A C"), QStringLiteral("rename C B/D")}
        << QStringLiteral("B/D/x") << QStringLiteral("A/x") << true;
    // The display name A is returned unchanged and reported as existing, even though the list now
    // shows it as C.
    QTest::newRow("old name after a rename is not translated")
        << QStringList{QStringLiteral("rename A C")} << QStringLiteral("A") << QStringLiteral("A")
        << true;
    QTest::newRow("pending creation") << QStringList{QStringLiteral("create New")}
                                      << QStringLiteral("New") << QStringLiteral("New") << false;
    QTest::newRow("below a pending creation")
        << QStringList{QStringLiteral("create New"), QStringLiteral("create New/sub")}
        << QStringLiteral("New/sub") << QStringLiteral("New/sub") << false;
    // Newer maps back to the queued creation New, which is not on the server yet.
    QTest::newRow("created, then renamed")
        << QStringList{QStringLiteral("create New"), QStringLiteral("rename New Newer")}
        << QStringLiteral("Newer") << QStringLiteral("New") << false;
    // CD is not below C, so the rename of A to C does not apply to it.
    QTest::newRow("sibling sharing the prefix of a renamed folder")
        << QStringList{QStringLiteral("rename A C")} << QStringLiteral("CD") << QStringLiteral("CD")
        << true;
    // Flat has no delimiter, so Level/x is not treated as a child of the renamed Flat and passes
    // through unchanged.
    QTest::newRow("without delimiter only the folder itself is renamed")
        << QStringList{QStringLiteral("rename Flat Level")} << QStringLiteral("Level/x")
        << QStringLiteral("Level/x") << true;
    QTest::newRow("without delimiter, the folder itself")
        << QStringList{QStringLiteral("rename Flat Level")} << QStringLiteral("Level")
        << QStringLiteral("Flat") << true;
}

void PendingOperationsTest::resolveFolder()
{
    QFETCH(QStringList, operations);
    QFETCH(QString, display);
    QFETCH(QString, expectedStorage);
    QFETCH(bool, expectedExists);

    seedStandard();
    seedFolder(QStringLiteral("Flat"), QString());
    queueFolders(operationList(operations));
    QString storage;
    // Starts as the opposite of the expectation, so the comparison proves that resolveFolder
    // assigned it.
    bool exists = !expectedExists;
    QString error;
    onWorker([&] { error = repository->resolveFolder(accountId, display, storage, exists); });
    QCOMPARE(error, QString());
    QCOMPARE(storage, expectedStorage);
    QCOMPARE(exists, expectedExists);
}

// folderops::apply is tested on an in-memory list; no database is involved.
void PendingOperationsTest::applyFolderOperations_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QStringList{}
                          << QStringList{QStringLiteral("INBOX"), QStringLiteral("A"),
                                         QStringLiteral("A/x"), QStringLiteral("AB")};
    QTest::newRow("rename takes the descendants along")
        << QStringList{QStringLiteral("rename A C")}
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("C"), QStringLiteral("C/x"),
                       QStringLiteral("AB")};
    QTest::newRow("delete takes the descendants along")
        << QStringList{QStringLiteral("delete A")}
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("AB")};
    // The new folder N is appended after the existing entries and then renamed in place to A/x/N,
    // so it ends up last.
    QTest::newRow("create, then move the new folder below another")
        << QStringList{QStringLiteral("create N"), QStringLiteral("rename N A/x/N")}
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("A"), QStringLiteral("A/x"),
                       QStringLiteral("AB"), QStringLiteral("A/x/N")};
    // Operations run oldest first: C/x exists only after the rename, so the later delete-empty of
    // C/x succeeds.
    QTest::newRow("oldest first: rename, then delete the new name")
        << QStringList{QStringLiteral("rename A C"), QStringLiteral("delete-empty C/x")}
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("C"), QStringLiteral("AB")};
}

void PendingOperationsTest::applyFolderOperations()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);

    QList<MailFolder> folders{folder(inbox), folder(QStringLiteral("A")),
                              folder(QStringLiteral("A/x")), folder(QStringLiteral("AB"))};
    QList<PendingFolderOperation> pending;
    for (const QStringList& parts : operationList(operations)) {
        const bool creating = parts.at(0) == QLatin1String("create");
        quillbrook::FolderOperation operation = quillbrook::FolderOperation::Create;
        QVERIFY(quillbrook::folderOperationFromText(parts.at(0), operation));
        // The first field counts up from 1 in list order. The source is empty for a create, and
        // the destination is empty when the text has no third word.
        pending.append({pending.size() + 1, accountId, operation,
                        creating ? QString() : parts.at(1), creating ? parts.at(1) : parts.value(2),
                        QLatin1Char('/')});
    }
    quillbrook::folderops::apply(folders, pending);
    QCOMPARE(names(folders), expected);
}

void PendingOperationsTest::moveThenRenameDestination()
{
    seedStandard();
    const QString handle = storetest::newId();
    // The move to B is queued first, then B is renamed to D, so the move's target is renamed after
    // the move was queued.
    QCOMPARE(queueMove(handle, identity(inbox, 1), QStringLiteral("B")), QString());
    QCOMPARE(queueFolder(QStringLiteral("rename"), QStringLiteral("B"), QStringLiteral("D")),
             QString());

    // The renamed folder D is still B on the server, and lists the message.
    QString storage;
    bool exists = false;
    QString error;
    onWorker([&] {
        error = repository->resolveFolder(accountId, QStringLiteral("D"), storage, exists);
    });
    QCOMPARE(error, QString());
    QCOMPARE(storage, QStringLiteral("B"));
    // The listing view is keyed by storage folder. The message stored in INBOX appears under B,
    // and nothing is stored under the name D yet.
    QCOMPARE(listedIn(QStringLiteral("B")), QStringList{QStringLiteral("INBOX|1")});
    QCOMPARE(listedIn(QStringLiteral("D")), QStringList{});

    // Replay: folder operations first, then moves.
    Steps steps;
    // Failures are collected with the name of their step and asserted after onWorker returns, on
    // the test's own thread.
    const auto check = [&steps](const char* step, const QString& failure) {
        steps.check(step, failure);
    };
    QList<PendingMove> moves;
    onWorker([&] {
        AccountRepository& store = *repository;
        qint64 folderRevision = 0;
        // The folder revision read first caps the run: only operations queued up to it are read
        // and finished.
        check("folder revision", store.folderRevision(accountId, folderRevision));
        QList<PendingFolderOperation> operations;
        check("pending folders", store.pendingFolders(accountId, 0, folderRevision, operations));
        // Each operation is confirmed as done on the server, whose list now has D in place of B.
        for (const PendingFolderOperation& operation : std::as_const(operations))
            check("finish folder",
                  store.finishFolder(operation, true,
                                     {folder(inbox), folder(QStringLiteral("A")),
                                      folder(QStringLiteral("A/x")), folder(QStringLiteral("D"))}));
        qint64 moveRevision = 0;
        // Moves are read only after the folder operations are finished, so the queued move's
        // destination already reads D.
        check("move revision", store.moveRevision(accountId, moveRevision));
        check("pending moves", store.pendingMoves(accountId, 0, moveRevision, moves));
        for (const PendingMove& move : std::as_const(moves)) {
            // Each move is marked before it is finished; the server reports validity 11 and new
            // UID 500 at the destination.
            check("mark", store.markMove(move.revision));
            check("finish move", store.finishMove(move, 11, 500));
        }
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(moves.size(), 1);
    QCOMPARE(moves.first().destination, QStringLiteral("D"));
    QCOMPARE(moves.first().handle, handle);
    QCOMPARE(listedIn(QStringLiteral("D")), QStringList{QStringLiteral("D|500")});

    // INBOX message 1 became D at validity 11 and UID 500, while INBOX message 2 is untouched.
    QCOMPARE(rows(QStringLiteral("SELECT folder,uidvalidity,uid FROM cache_messages WHERE "
                                 "folder IN ('INBOX','D') ORDER BY folder,uid")),
             (QStringList{QStringLiteral("D|11|500"), QStringLiteral("INBOX|7|2")}));
    QCOMPARE(rows(QStringLiteral("SELECT folder,uidvalidity,uid FROM cache_index WHERE uid=500")),
             QStringList{QStringLiteral("D|11|500")});
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM pending_moves")),
             QStringList{QStringLiteral("0")});
    // The handle followed the message through the move and its replay.
    QCOMPARE(rows(QStringLiteral("SELECT folder,uidvalidity,uid FROM message_handles WHERE id=?"),
                  {handle}),
             QStringList{QStringLiteral("D|11|500")});
    // The request uses the handle together with the message's old identity, INBOX 1. The handle
    // resolves to D/500, so the answer's record and the seen bit (flags 1) land there.
    SignalLog updated(*repository, &AccountRepository::flagsUpdated);
    repository->setFlagByHandle(handle, identity(inbox, 1), false, true);
    QVERIFY(updated.waitFor());
    const MailRecord flagged = updated.entries.first().at(0).value<MailRecord>();
    QCOMPARE(updated.entries.first().at(1).toString(), QString());
    QCOMPARE(flagged.folder, QStringLiteral("D"));
    QCOMPARE(flagged.uid, qint64(500));
    QCOMPARE(rows(QStringLiteral("SELECT flags FROM cache_messages WHERE folder='D'")),
             QStringList{QStringLiteral("1")});
}

void PendingOperationsTest::queueMove_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<MailRecord>("record");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("expectedError");
    // Rows are "source|uid|destination|attempted" from pending_moves.
    QTest::addColumn<QStringList>("expectedMoves");

    // A single answer covers every destination that cannot receive a message: missing, not
    // selectable or deleted locally.
    const QString unusable = QStringLiteral("移動先フォルダが存在しないか選択できません。");
    QTest::newRow("to another folder") << QString() << identity(inbox, 1) << QStringLiteral("B")
                                       << QString() << QStringList{QStringLiteral("INBOX|1|B|0")};
    QTest::newRow("destination missing")
        << QString() << identity(inbox, 1) << QStringLiteral("Z") << unusable << QStringList{};
    // Parent is seeded with the \HasChildren and \Noselect attributes, so it cannot hold messages.
    QTest::newRow("destination not selectable")
        << QStringLiteral("noselect") << identity(inbox, 1) << QStringLiteral("Parent") << unusable
        << QStringList{};
    QTest::newRow("destination deleted locally")
        << QStringLiteral("delete B") << identity(inbox, 1) << QStringLiteral("B") << unusable
        << QStringList{};
    QTest::newRow("destination created locally")
        << QStringLiteral("create New") << identity(inbox, 1) << QStringLiteral("New") << QString()
        << QStringList{QStringLiteral("INBOX|1|New|0")};
    // The move targets display name D but is stored with B, the name the server still uses.
    QTest::newRow("destination renamed locally is stored by its server name")
        << QStringLiteral("rename B D") << identity(inbox, 1) << QStringLiteral("D") << QString()
        << QStringList{QStringLiteral("INBOX|1|B|0")};
    // The earlier move to B was never attempted, so moving the message back to INBOX deletes the
    // queued move instead of adding one.
    QTest::newRow("moving back before the replay cancels the move")
        << QStringLiteral("move B") << identity(QStringLiteral("B"), 1, inbox) << inbox << QString()
        << QStringList{};
    // Once the move to B has been attempted, the way back is kept as a single row pointing at
    // INBOX with attempted still set.
    QTest::newRow("moving back after an attempt queues the way back")
        << QStringLiteral("attempted move B") << identity(QStringLiteral("B"), 1, inbox) << inbox
        << QString() << QStringList{QStringLiteral("INBOX|1|INBOX|1")};
    // Moving on to A replaces the queued row: source stays INBOX, destination becomes A, attempted
    // 0, and the row carries the new handle.
    QTest::newRow("moving a moved message on with a new handle")
        << QStringLiteral("move B") << identity(QStringLiteral("B"), 1, inbox)
        << QStringLiteral("A") << QString() << QStringList{QStringLiteral("INBOX|1|A|0")};
    QTest::newRow("message not cached")
        << QString() << identity(inbox, 9) << QStringLiteral("B")
        << QStringLiteral("操作対象のメールが見つかりません。再取得してください。")
        << QStringList{};
    // The handle already exists with zeros in its trailing columns, and a request through it is
    // refused.
    QTest::newRow("handle of a message that is gone")
        << QStringLiteral("invalid handle") << identity(inbox, 1) << QStringLiteral("B")
        << QStringLiteral(
               "操作対象のメールは接続先の変更またはフォルダ削除により無効になりました。")
        << QStringList{};
}

void PendingOperationsTest::queueMove()
{
    QFETCH(QString, setup);
    QFETCH(MailRecord, record);
    QFETCH(QString, destination);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedMoves);

    seedStandard();
    const QString handle = storetest::newId();
    if (setup == QLatin1String("noselect")) {
        seedFolder(QStringLiteral("Parent"), QStringLiteral("/"),
                   QByteArrayLiteral("[\"\\\\HasChildren\",\"\\\\Noselect\"]"));
    } else if (setup.endsWith(QLatin1String("move B"))) {
        QCOMPARE(queueMove(storetest::newId(), identity(inbox, 1), QStringLiteral("B")), QString());
        if (setup.startsWith(QLatin1String("attempted")))
            QCOMPARE(exec(QStringLiteral("UPDATE pending_moves SET attempted=1")), QString());
    } else if (setup == QLatin1String("invalid handle")) {
        QCOMPARE(exec(QStringLiteral("INSERT INTO message_handles VALUES(?,?,'INBOX',0,0)"),
                      {handle, accountId}),
                 QString());
    } else if (!setup.isEmpty()) {
        // Any other setup text is a folder operation, such as "delete B", "create New" or "rename
        // B D".
        queueFolders(operationList({setup}));
    }
    const QStringList before = storetest::snapshot(path);
    QCOMPARE(queueMove(handle, record, destination), expectedError);
    // A refusal must leave the whole database as it was before the request.
    if (!expectedError.isEmpty())
        QCOMPARE(storetest::snapshot(path), before);
    QCOMPARE(rows(QStringLiteral("SELECT source,uid,destination,attempted FROM pending_moves")),
             expectedMoves);
    if (!expectedMoves.isEmpty()) {
        // The queued row carries this request's handle, registered at the message's storage
        // location INBOX/1.
        QCOMPARE(rows(QStringLiteral("SELECT handle FROM pending_moves")), QStringList{handle});
        QCOMPARE(
            rows(QStringLiteral("SELECT folder,uid FROM message_handles WHERE id=?"), {handle}),
            QStringList{QStringLiteral("INBOX|1")});
    }
}

void PendingOperationsTest::markAndAbandonMove()
{
    seedStandard();
    QCOMPARE(queueMove(storetest::newId(), identity(inbox, 1), QStringLiteral("B")), QString());
    QList<PendingMove> first;
    // The first replay read sees the move to B.
    onWorker([&] { repository->pendingMoves(accountId, 0, 100, first); });
    QCOMPARE(first.size(), 1);
    // The user changes the move before the replay gets to it.
    QCOMPARE(
        queueMove(storetest::newId(), identity(QStringLiteral("B"), 1, inbox), QStringLiteral("A")),
        QString());
    QString staleMark;
    QString freshMark;
    QString abandoned;
    QList<PendingMove> second;
    onWorker([&] {
        AccountRepository& store = *repository;
        // This revision was replaced when the user moved the message on to A, so marking it fails
        // with the changed-operation message.
        staleMark = store.markMove(first.first().revision);
        // The second read returns only the replacement row, which a replay has not yet attempted.
        store.pendingMoves(accountId, 0, 100, second);
        if (second.size() == 1) {
            freshMark = store.markMove(second.first().revision);
            // Marking and then abandoning the current revision both succeed, and the queue ends
            // empty.
            abandoned = store.abandonMove(second.first().revision);
        }
    });
    QCOMPARE(staleMark,
             QStringLiteral("移動操作が変更されました。次回取得時に新しい操作を反映します。"));
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.first().destination, QStringLiteral("A"));
    QVERIFY(!second.first().attempted);
    QCOMPARE(freshMark, QString());
    QCOMPARE(abandoned, QString());
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM pending_moves")),
             QStringList{QStringLiteral("0")});
}

void PendingOperationsTest::finishMove_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("newUid");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("relocated") << QString() << qint64(500) << QString();
    // A copy already fetched at B/500 (seen) is replaced by the relocated row, whose important bit
    // gives flags 2.
    QTest::newRow("a copy already fetched at the destination is replaced")
        << QStringLiteral("fetched") << qint64(500) << QString();
    QTest::newRow("no new UID") << QString() << qint64(0)
                                << QStringLiteral("移動後のUIDを確認できません。");
    // The trigger makes the downloads update fail, so every change made by finishMove must be
    // rolled back.
    QTest::newRow("a failing statement rolls everything back")
        << QStringLiteral("CREATE TRIGGER keep BEFORE UPDATE ON downloads BEGIN SELECT "
                          "RAISE(ABORT,'history blocked'); END")
        << qint64(500) << QStringLiteral("history blocked");
}

void PendingOperationsTest::finishMove()
{
    QFETCH(QString, setup);
    QFETCH(qint64, newUid);
    QFETCH(QString, expectedError);

    seedStandard();
    const QString handle = storetest::newId();
    // A pending important change on INBOX/1 must follow the message to B.
    QCOMPARE(setFlag(identity(inbox, 1), true, true), QString());
    QCOMPARE(queueMove(handle, identity(inbox, 1), QStringLiteral("B")), QString());
    // A download row for INBOX/7/1 that must follow the message as well.
    QCOMPARE(exec(QStringLiteral("INSERT INTO downloads VALUES('d',?,'INBOX',7,1,'s','/tmp/f',1,"
                                 "'2024-01-01T00:00:00Z','text/plain')"),
                  {accountId}),
             QString());
    if (setup == QLatin1String("fetched")) {
        Inspector inspector(path);
        QCOMPARE(
            storetest::seedMessage(inspector, storetest::message(accountId, QStringLiteral("B"), 11,
                                                                 500, quillbrook::FlagSeen)),
            QString());
    } else if (!setup.isEmpty()) {
        QCOMPARE(exec(setup), QString());
    }
    const QStringList before = storetest::snapshot(path);
    QString error;
    onWorker([&] {
        QList<PendingMove> moves;
        error = repository->pendingMoves(accountId, 0, 100, moves);
        // markMove is committed before finishMove runs, so a failing finish leaves the move marked
        // as attempted.
        if (error.isEmpty())
            error = repository->markMove(moves.value(0).revision);
        if (error.isEmpty())
            error = repository->finishMove(moves.value(0), 11, newUid);
    });
    // The error must contain the expected text and be empty exactly when the expectation is empty,
    // since contains of an empty string is always true.
    QVERIFY2(error.contains(expectedError) && error.isEmpty() == expectedError.isEmpty(),
             qPrintable(error));
    if (!expectedError.isEmpty()) {
        QStringList marked = before;
        // The only change a failure may leave is the attempted column flipping from 0 to 1 on the
        // B move ("|B|0" to "|B|1").
        marked.replaceInStrings(QStringLiteral("|B|0"), QStringLiteral("|B|1"));
        QCOMPARE(storetest::snapshot(path), marked);
        return;
    }
    const QString newPlace = QStringLiteral("B|11|500");
    // Excluding A, A/x and INBOX message 2, each of the four tables must hold exactly the
    // relocated message B/11/500.
    for (const char* table : {"cache_messages", "cache_index", "pending_flags", "downloads"}) {
        QCOMPARE(rows(QLatin1String("SELECT folder,uidvalidity,uid FROM ") + QLatin1String(table) +
                      QLatin1String(" WHERE folder<>'A' AND folder<>'A/x' AND NOT "
                                    "(folder='INBOX' AND uid=2)")),
                 QStringList{newPlace});
    }
    // Flags 2 is the important bit carried from INBOX/1, which was unseen; a pre-fetched seen copy
    // does not leak its flags.
    QCOMPARE(rows(QStringLiteral("SELECT flags FROM cache_messages WHERE folder='B'")),
             QStringList{QStringLiteral("2")});
    QCOMPARE(rows(QStringLiteral("SELECT folder,uidvalidity,uid FROM message_handles WHERE id=?"),
                  {handle}),
             QStringList{newPlace});
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM pending_moves")),
             QStringList{QStringLiteral("0")});
}

void PendingOperationsTest::revisionRanges_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<qint64>("upTo");
    QTest::addColumn<QList<qint64>>("expected");

    // Inclusive from first to last by step; for example span(2, 200, 2) gives the 100 even numbers
    // 2 to 200.
    const auto span = [](qint64 first, qint64 last, qint64 step = 1) {
        QList<qint64> values;
        for (qint64 value = first; value <= last; value += step)
            values.append(value);
        return values;
    };
    // Seeded revisions: flags 1..150 of INBOX (and others elsewhere), moves
    // and folder operations at the even numbers 2..300.
    QTest::newRow("flags: first batch is capped at 100")
        << QStringLiteral("flags") << qint64(0) << qint64(150) << span(1, 100);
    // The lower bound is exclusive and the upper bound inclusive: after 100 up to 150 gives 101 to
    // 150.
    QTest::newRow("flags: next batch after the last one handled")
        << QStringLiteral("flags") << qint64(100) << qint64(150) << span(101, 150);
    QTest::newRow("flags: changes after the run's revision wait")
        << QStringLiteral("flags") << qint64(10) << qint64(12) << span(11, 12);
    QTest::newRow("flags: empty range")
        << QStringLiteral("flags") << qint64(150) << qint64(150) << QList<qint64>{};
    QTest::newRow("moves: between two revisions")
        << QStringLiteral("moves") << qint64(3) << qint64(9) << QList<qint64>{4, 6, 8};
    // The test account holds the even revisions up to 300; the cap keeps the first 100 of them, 2
    // to 200.
    QTest::newRow("moves: capped at 100")
        << QStringLiteral("moves") << qint64(0) << qint64(1000) << span(2, 200, 2);
    QTest::newRow("folders: between two revisions")
        << QStringLiteral("folders") << qint64(4) << qint64(10) << QList<qint64>{6, 8, 10};
    // Past 100 the test account's folder operations are 102, 104 and onward; the cap ends the
    // batch at 300, exactly 100 rows.
    QTest::newRow("folders: capped at 100")
        << QStringLiteral("folders") << qint64(100) << qint64(1000) << span(102, 300, 2);
}

void PendingOperationsTest::revisionRanges()
{
    QFETCH(QString, kind);
    QFETCH(qint64, after);
    QFETCH(qint64, upTo);
    QFETCH(QList<qint64>, expected);

    const QString otherAccount = QStringLiteral("0b0b0b0b-0000-4000-8000-00000000000b");
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                                           "i+1 FROM n WHERE i<300) ");
    // Creates 300 flag rows with revision i, all in the test account: 1 to 150 in INBOX and 151 to
    // 300 in B. Reads for INBOX must therefore stop at 150.
    QCOMPARE(exec(numbers + QStringLiteral("INSERT INTO pending_flags SELECT CASE WHEN i<=150 "
                                           "THEN ? ELSE ? END,CASE WHEN i<=150 THEN 'INBOX' "
                                           "ELSE 'B' END,7,i,1,1,i FROM n"),
                  {accountId, accountId}),
             QString());
    // Moves and folder operations with an even i go to the test account and those with an odd i to
    // the other account, so reads must filter by account.
    for (const char* insert :
         {"INSERT INTO pending_moves(revision,handle,account,source,uidvalidity,uid,"
          "destination) SELECT i,'h'||i,CASE WHEN i%2=0 THEN ? ELSE ? END,'INBOX',7,i,'B' FROM n",
          "INSERT INTO pending_folders(revision,account,operation,source,destination,separator) "
          "SELECT i,CASE WHEN i%2=0 THEN ? ELSE ? END,'create','','N'||i,'/' FROM n"}) {
        QCOMPARE(exec(numbers + QString::fromUtf8(insert), {accountId, otherAccount}), QString());
    }

    QList<qint64> revisions;
    QString error;
    onWorker([&] {
        AccountRepository& store = *repository;
        if (kind == QLatin1String("flags")) {
            QList<PendingFlagChange> changes;
            error = store.pendingFlags(accountId, inbox, after, upTo, changes);
            for (const PendingFlagChange& change : std::as_const(changes))
                revisions.append(change.revision);
        } else if (kind == QLatin1String("moves")) {
            QList<PendingMove> moves;
            error = store.pendingMoves(accountId, after, upTo, moves);
            for (const PendingMove& move : std::as_const(moves))
                revisions.append(move.revision);
        } else {
            QList<PendingFolderOperation> operations;
            error = store.pendingFolders(accountId, after, upTo, operations);
            for (const PendingFolderOperation& operation : std::as_const(operations))
                revisions.append(operation.revision);
        }
    });
    QCOMPARE(error, QString());
    QCOMPARE(revisions, expected);
}

void PendingOperationsTest::finishFolder_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QStringList>("serverFolders");
    QTest::addColumn<QString>("expectedError");
    // The message rows are "folder|uid|flags", the folder rows are "name|unread", the move rows
    // are "source|destination" and the handle rows are "folder|uid".
    QTest::addColumn<QStringList>("expectedMessages");
    QTest::addColumn<QStringList>("expectedFolders");
    QTest::addColumn<QStringList>("expectedMoves");
    QTest::addColumn<QStringList>("expectedHandles");

    const QStringList untouchedMessages{QStringLiteral("A|1|1"), QStringLiteral("A/x|1|0"),
                                        QStringLiteral("INBOX|1|0"), QStringLiteral("INBOX|2|1")};
    // A confirmed rename renames the cached messages, the moves' sources and destinations, and the
    // tracked handle. The folder table is replaced by the server list, with unread counts
    // recomputed: C 0 (seen), C/x 1.
    QTest::newRow("confirmed rename moves the folder and its descendants")
        << QStringLiteral("rename A C") << true
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("B"), QStringLiteral("C"),
                       QStringLiteral("C/x")}
        << QString()
        << QStringList{QStringLiteral("C|1|1"), QStringLiteral("C/x|1|0"),
                       QStringLiteral("INBOX|1|0"), QStringLiteral("INBOX|2|1")}
        << QStringList{QStringLiteral("B|0"), QStringLiteral("C|0"), QStringLiteral("C/x|1"),
                       QStringLiteral("INBOX|1")}
        << QStringList{QStringLiteral("C/x|B"), QStringLiteral("INBOX|C")}
        << QStringList{QStringLiteral("C/x|1")};
    // The server did not rename, so messages, moves and handles keep A. Only the folder table is
    // replaced by the server list, and C gets unread 0.
    QTest::newRow("a rename the server did not make leaves the rows")
        << QStringLiteral("rename A C") << false
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("A"), QStringLiteral("A/x"),
                       QStringLiteral("B"), QStringLiteral("C")}
        << QString() << untouchedMessages
        << QStringList{QStringLiteral("A|0"), QStringLiteral("A/x|1"), QStringLiteral("B|0"),
                       QStringLiteral("C|0"), QStringLiteral("INBOX|1")}
        << QStringList{QStringLiteral("A/x|B"), QStringLiteral("INBOX|A")}
        << QStringList{QStringLiteral("A/x|1")};
    // Deleting A drops its messages and those of A/x, both moves that touch A or A/x, and the
    // pending flag change. The handle keeps A/x with UID 0.
    QTest::newRow("delete drops the rows, the moves and invalidates the handles")
        << QStringLiteral("delete A") << false
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("B")} << QString()
        << QStringList{QStringLiteral("INBOX|1|0"), QStringLiteral("INBOX|2|1")}
        << QStringList{QStringLiteral("B|0"), QStringLiteral("INBOX|1")} << QStringList{}
        << QStringList{QStringLiteral("A/x|0")};
    QTest::newRow("create only replaces the folder list")
        << QStringLiteral("create New") << false
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("A"), QStringLiteral("A/x"),
                       QStringLiteral("B"), QStringLiteral("New")}
        << QString() << untouchedMessages
        << QStringList{QStringLiteral("A|0"), QStringLiteral("A/x|1"), QStringLiteral("B|0"),
                       QStringLiteral("INBOX|1"), QStringLiteral("New|0")}
        << QStringList{QStringLiteral("A/x|B"), QStringLiteral("INBOX|A")}
        << QStringList{QStringLiteral("A/x|1")};
    // With the account row gone, finishing is refused and nothing changes.
    QTest::newRow("account removed meanwhile")
        << QStringLiteral("rename A C") << true << QStringList{QStringLiteral("INBOX")}
        << QStringLiteral("アカウントが削除されました。") << QStringList{} << QStringList{}
        << QStringList{} << QStringList{};
    // The duplicate C breaks a unique constraint while the folder list is written, and the whole
    // finish is rolled back.
    QTest::newRow("a bad folder list rolls everything back")
        << QStringLiteral("rename A C") << true
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("C"), QStringLiteral("C")}
        << QStringLiteral("UNIQUE constraint failed") << QStringList{} << QStringList{}
        << QStringList{} << QStringList{};
}

void PendingOperationsTest::finishFolder()
{
    QFETCH(QString, operation);
    QFETCH(bool, renamed);
    QFETCH(QStringList, serverFolders);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedMessages);
    QFETCH(QStringList, expectedFolders);
    QFETCH(QStringList, expectedMoves);
    QFETCH(QStringList, expectedHandles);

    seedStandard();
    // Marks A/1 seen, so A's recomputed unread count is 0 and a pending flag change exists in A.
    QCOMPARE(setFlag(identity(QStringLiteral("A"), 1), false, true), QString());
    // Queues a move into A and a tracked move out of A/x, so both directions of a folder change
    // are covered.
    QCOMPARE(queueMove(storetest::newId(), identity(inbox, 1), QStringLiteral("A")), QString());
    const QString handle = storetest::newId();
    QCOMPARE(queueMove(handle, identity(QStringLiteral("A/x"), 1), QStringLiteral("B")), QString());
    queueFolders(operationList({operation}));
    // The account row is removed after the operations are queued and before the snapshot, to act
    // as a deletion during the run.
    if (expectedError == QStringLiteral("アカウントが削除されました。"))
        QCOMPARE(exec(QStringLiteral("DELETE FROM accounts")), QString());
    const QStringList before = storetest::snapshot(path);

    QString error;
    onWorker([&] {
        QList<PendingFolderOperation> operations;
        // Exactly one operation was queued, so value(0) is the one to finish.
        error = repository->pendingFolders(accountId, 0, 100, operations);
        QList<MailFolder> listed;
        for (const QString& name : serverFolders)
            listed.append(folder(name));
        if (error.isEmpty())
            error = repository->finishFolder(operations.value(0), renamed, listed);
    });
    QVERIFY2(error.contains(expectedError) && error.isEmpty() == expectedError.isEmpty(),
             qPrintable(error));
    if (!expectedError.isEmpty()) {
        QCOMPARE(storetest::snapshot(path), before);
        return;
    }
    QCOMPARE(
        rows(QStringLiteral("SELECT folder,uid,flags FROM cache_messages ORDER BY folder,uid")),
        expectedMessages);
    // cache_index must match cache_messages row for row.
    QCOMPARE(rows(QStringLiteral("SELECT folder,uid,flags FROM cache_index ORDER BY folder,uid")),
             expectedMessages);
    QCOMPARE(rows(QStringLiteral("SELECT name,unread FROM cache_folders ORDER BY name")),
             expectedFolders);
    QCOMPARE(rows(QStringLiteral("SELECT source,destination FROM pending_moves ORDER BY source")),
             expectedMoves);
    QCOMPARE(rows(QStringLiteral("SELECT folder,uid FROM message_handles WHERE id=?"), {handle}),
             expectedHandles);
    // After any successful finish, the operation is gone from pending_folders.
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM pending_folders")),
             QStringList{QStringLiteral("0")});
    // The pending flag change travels with its folder.
    const QStringList flagFolder =
        rows(QStringLiteral("SELECT folder FROM pending_flags WHERE uid=1"));
    // The flag change follows a rename to C, stays on A when the server did not rename, and is
    // dropped with a deleted folder.
    QCOMPARE(flagFolder, operation.startsWith(QLatin1String("delete"))
                             ? QStringList{}
                             : QStringList{renamed ? QStringLiteral("C") : QStringLiteral("A")});
}

void PendingOperationsTest::revertFolderCreation_data()
{
    QTest::addColumn<bool>("withMessage");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QStringList>("expectedQueue");

    // With no message in Made, reverting queues a delete-empty of Made after the original
    // creation.
    QTest::newRow("empty folder") << false << QString()
                                  << QStringList{QStringLiteral("create||Made"),
                                                 QStringLiteral("delete-empty|Made|")};
    // A message moved into Made makes the revert fail, and the queue keeps only the creation.
    QTest::newRow("a message was moved into it")
        << true << QStringLiteral("空でないフォルダの作成は元に戻せません。")
        << QStringList{QStringLiteral("create||Made")};
}

void PendingOperationsTest::revertFolderCreation()
{
    QFETCH(bool, withMessage);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedQueue);

    seedStandard();
    // Made is created on the queue only; it does not exist on the server.
    QCOMPARE(queueFolder(QStringLiteral("create"), QString(), QStringLiteral("Made")), QString());
    if (withMessage)
        QCOMPARE(queueMove(storetest::newId(), identity(inbox, 1), QStringLiteral("Made")),
                 QString());
    // Both signals are logged, because success is answered through folderQueued and failure
    // through localOperationFinished.
    SignalLog queued(*repository, &AccountRepository::folderQueued);
    SignalLog finished(*repository, &AccountRepository::localOperationFinished);
    repository->revertFolderCreation(accountId, QStringLiteral("Made"));
    // Waits up to 30 seconds for the first answer on either signal.
    QVERIFY(QTest::qWaitFor([&] { return queued.entries.size() + finished.entries.size() > 0; },
                            30000));
    // Let a second, wrong answer show up.
    QTest::qWait(50);
    const QList<QVariantList>& answers =
        expectedError.isEmpty() ? queued.entries : finished.entries;
    // Exactly one answer arrives in total, and on the signal that matches the expected outcome.
    QCOMPARE(queued.entries.size() + finished.entries.size(), 1);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().at(0).toString(), accountId);
    QCOMPARE(answers.first().at(1).toString(), expectedError);
    QCOMPARE(rows(QStringLiteral("SELECT operation,source,destination FROM pending_folders ORDER "
                                 "BY revision")),
             expectedQueue);
}

void PendingOperationsTest::checkInitialFetch_data()
{
    QTest::addColumn<QStringList>("synchronized");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("expectedRequired");

    // A never-synchronized folder needs an initial fetch.
    QTest::newRow("folder never synchronized")
        << QStringList{inbox} << QStringList{} << QStringLiteral("A") << true;
    QTest::newRow("folder synchronized")
        << QStringList{QStringLiteral("A")} << QStringList{} << QStringLiteral("A") << false;
    // C maps back through the rename to A, which has folder state, so no fetch is needed.
    QTest::newRow("renamed folder synchronized under its server name")
        << QStringList{QStringLiteral("A")} << QStringList{QStringLiteral("rename A C")}
        << QStringLiteral("C") << false;
    // A folder that exists only as a queued creation needs no fetch.
    QTest::newRow("folder not created on the server yet")
        << QStringList{} << QStringList{QStringLiteral("create New")} << QStringLiteral("New")
        << false;
    // An empty folder name checks the whole account, which needs a fetch while no folder of it has
    // been synchronized.
    QTest::newRow("account never synchronized")
        << QStringList{} << QStringList{} << QString() << true;
    QTest::newRow("account with a synchronized folder")
        << QStringList{QStringLiteral("B")} << QStringList{} << QString() << false;
}

void PendingOperationsTest::checkInitialFetch()
{
    QFETCH(QStringList, synchronized);
    QFETCH(QStringList, operations);
    QFETCH(QString, folder);
    QFETCH(bool, expectedRequired);

    seedStandard();
    // A folder_state row marks the folder as synchronized for the account.
    for (const QString& name : synchronized)
        QCOMPARE(exec(QStringLiteral("INSERT INTO folder_state VALUES(?,?,7)"), {accountId, name}),
                 QString());
    queueFolders(operationList(operations));
    // initialFetchRequired is emitted only when a fetch is needed; otherwise no signal comes at
    // all.
    SignalLog required(*repository, &AccountRepository::initialFetchRequired);
    repository->checkInitialFetch(accountId, folder);
    // Requests are served in order: once a later one answers, the check is done.
    QCOMPARE(queueFolder(QStringLiteral("none"), QString(), QString()), invalidOperation);
    QCOMPARE(required.entries.size(), expectedRequired ? 1 : 0);
    if (expectedRequired)
        QCOMPARE(required.entries.first(), (QVariantList{accountId, folder}));
}

void PendingOperationsTest::registerAndForgetHandle()
{
    seedStandard();
    const QString kept = storetest::newId();
    const QString unknown = storetest::newId();
    // A/x/1 is cached, so this handle is stored with its folder, validity and UID.
    repository->registerHandle(kept, identity(QStringLiteral("A/x"), 1));
    // Message 9 is not cached, so no handle row is written for it.
    repository->registerHandle(unknown, identity(inbox, 9));
    // An empty handle id is not stored.
    repository->registerHandle(QString(), identity(inbox, 1));
    // The invalid request returns only after the three registrations have been handled, so the
    // table can be read next.
    QCOMPARE(queueFolder(QStringLiteral("none"), QString(), QString()), invalidOperation);
    QCOMPARE(rows(QStringLiteral("SELECT id,folder,uidvalidity,uid FROM message_handles")),
             QStringList{kept + QStringLiteral("|A/x|7|1")});
    // Forgetting removes the row, and the following barrier request again waits for that before
    // the count is read.
    repository->forgetHandle(kept);
    QCOMPARE(queueFolder(QStringLiteral("none"), QString(), QString()), invalidOperation);
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM message_handles")),
             QStringList{QStringLiteral("0")});
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(PendingOperationsTest)
#include "tst_pending_operations.moc"
