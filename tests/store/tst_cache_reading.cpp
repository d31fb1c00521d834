/*
 * Tests how the account repository reads its offline mail cache: the folder list it reports, the
 * folder it chooses to open, the limits that make it refuse a cache, message preloading, single
 * message loads, locating a message by handle, and loading a compose source with its parent. Each
 * test seeds a new SQLite file with direct SQL through Inspector, including cached folders, cached
 * mail and queued folder or move operations that have not yet reached the server. It then posts
 * one asynchronous AccountRepository request and waits on a SignalLog for the answer signal. init
 * opens the repository and waits for its first outcome before any seeding, and cleanup destroys
 * it. Answers arrive in emission order, so a loadHistory request queued after another request
 * shows, when it is answered, that nothing more from the first is on its way.
 */
#include "AccountDocument.h"
#include "AccountRepository.h"
#include "CachedMail.h"
#include "StoreConnection.h"
#include "StoreTestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using quillbrook::AccountRepository;
using quillbrook::MailFolder;
using quillbrook::MailRecord;
using storetest::CachedMail;
using storetest::Inspector;
using storetest::SignalLog;

namespace {

// Account that init creates in every database; every seeded row, queued operation and request uses
// it.
const QString accountId = QStringLiteral("0c0c0c0c-0000-4000-8000-00000000000c");
const QString inbox = QStringLiteral("INBOX");
const QString archive = QStringLiteral("Archive");
// Single UIDVALIDITY shared by seeded mail, queued moves and identities, so identities built by
// the tests match the seeded rows.
constexpr qint64 validity = 5;
constexpr qint64 dateMs = 1700000000000;

// Expected failure text both for a folder name nested too deep and for one that is too long.
// folderCacheRefused compares it after the "cache:" plus account prefix.
const QString cacheLimitMessage =
    QStringLiteral("保存済みフォルダの階層または数が安全上限を超えています。");

// Builds the identity of a message in this account and validity. storageFolder defaults to a null
// string, which the rows use for a message that is listed in the folder where it is stored.
MailRecord identity(const QString& folder, qint64 uid, const QString& storageFolder = QString())
{
    return storetest::identity(accountId, validity, folder, uid, storageFolder);
}

// Takes the mail by value and returns the changed copy, so one call builds a full row with its
// threading headers. references stays a null string unless it is given.
CachedMail withIds(CachedMail mail, const QString& id, const QString& inReplyTo,
                   const QString& references = QString())
{
    mail.messageId = id;
    mail.inReplyTo = inReplyTo;
    mail.references = references;
    return mail;
}

// "name=unread" for each folder, in order.
QString describeFolders(const QList<MailFolder>& folders)
{
    QStringList described;
    for (const MailFolder& folder : folders)
        described.append(folder.name + QLatin1Char('=') + QString::number(folder.unread));
    return described.join(QLatin1Char(','));
}

// Gives "folder/storageFolder:uid", for example "INBOX/Archive:20" for uid 20 listed in INBOX and
// stored in Archive. A uid of 0 gives an empty string, so a missing parent or location compares
// equal to an empty expected column.
QString describeMessage(const MailRecord& message)
{
    if (message.uid == 0)
        return {};
    return message.folder + QLatin1Char('/') + message.storageFolder + QLatin1Char(':') +
           QString::number(message.uid);
}

} // namespace

// Each slot that has a _data partner runs once per row of that table, with a fresh database from
// init each time.
class CacheReadingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void displayedFolders();
    void folderToOpen();
    void folderCacheRefused_data();
    void folderCacheRefused();
    void preload();
    void preloadLimit();
    void loadMessage_data();
    void loadMessage();
    void latestMessageRequestWins();
    void locateMessage_data();
    void locateMessage();
    void composeSource_data();
    void composeSource();

private:
    void seedFolder(const QString& name, qint64 unread, const QByteArray& flags = "[]",
                    const QString& separator = QStringLiteral("/"));
    void seedMail(const QList<CachedMail>& mails);
    void queueFolder(const QString& operation, const QString& source, const QString& destination);
    void queueMove(const QString& source, qint64 uid, const QString& destination);
    QList<QVariantList> folderCache(bool foldersOnly, QString& failure);
    // Opens a new Inspector on the file for each statement and returns its error text, which
    // callers expect to be empty.
    QString exec(const QString& sql, const QVariantList& values = {}) const
    {
        return Inspector(path).exec(sql, values);
    }

    // One temporary directory serves all tests; each test gets its own file inside it because init
    // names the file with a new id.
    QTemporaryDir directory;
    QString path;
    // Created in init and destroyed in cleanup, so no test sees another test's repository.
    std::unique_ptr<AccountRepository> repository;
};

void CacheReadingTest::init()
{
    // A fresh file name per test keeps rows seeded by earlier tests out of this one.
    path = directory.filePath(storetest::newId() + QStringLiteral(".sqlite"));
    QCOMPARE(storetest::createDatabaseWithAccount(path, accountId), QString());
    repository = std::make_unique<AccountRepository>(path);
    // The open rewrites the schema version; seeding must not race with it.
    storetest::RepositoryProbe probe(*repository);
    QVERIFY(probe.waitForOutcome());
}

void CacheReadingTest::cleanup()
{
    repository.reset();
}

void CacheReadingTest::seedFolder(const QString& name, qint64 unread, const QByteArray& flags,
                                  const QString& separator)
{
    // Columns are account, name, separator, flags, unread. Flags are stored as raw JSON text, "[]"
    // by default, which the repository must parse when it reads the cache.
    QCOMPARE(exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,?,?,?,?)"),
                  {accountId, name, separator, flags, unread}),
             QString());
}

void CacheReadingTest::seedMail(const QList<CachedMail>& mails)
{
    QCOMPARE(storetest::seedCachedMail(Inspector(path), accountId, validity, mails), QString());
}

void CacheReadingTest::queueFolder(const QString& operation, const QString& source,
                                   const QString& destination)
{
    QCOMPARE(exec(QStringLiteral("INSERT INTO pending_folders(account,operation,source,"
                                 "destination,separator) VALUES(?,?,?,?,'/')"),
                  // The columns are NOT NULL: absent names are empty texts.
                  {accountId, operation, source.isNull() ? QStringLiteral("") : source,
                   destination.isNull() ? QStringLiteral("") : destination}),
             QString());
}

void CacheReadingTest::queueMove(const QString& source, qint64 uid, const QString& destination)
{
    // Each queued move gets a new handle and the shared validity, so the pending row refers to a
    // seeded message by folder and uid.
    QCOMPARE(exec(QStringLiteral("INSERT INTO pending_moves(handle,account,source,uidvalidity,"
                                 "uid,destination) VALUES(?,?,?,?,?,?)"),
                  {storetest::newId(), accountId, source, validity, uid, destination}),
             QString());
}

// The cacheLoaded answers of one folder-cache load, or the failure text.
QList<QVariantList> CacheReadingTest::folderCache(bool foldersOnly, QString& failure)
{
    // Both logs are attached before the request is posted, so neither an answer nor a failure can
    // be missed.
    SignalLog loaded(*repository, &AccountRepository::cacheLoaded);
    SignalLog failed(*repository, &AccountRepository::failed);
    repository->loadFolderCache(accountId, foldersOnly);
    // A probe request queued behind the load marks the end of its answers.
    SignalLog history(*repository, &AccountRepository::historyLoaded);
    repository->loadHistory();
    // A timeout records "no answer". Any failed signal logged below replaces that text.
    if (!history.waitFor())
        failure = QStringLiteral("no answer");
    // Every failure overwrites the previous one, so the last failure wins. The text is failureText
    // of the operation and id, a space, then the message; folderCacheRefused expects "cache:" plus
    // the account there.
    for (const QVariantList& entry : failed.entries)
        failure = storetest::failureText(entry.at(0).value<quillbrook::StoreOperation>(),
                                         entry.at(1).toString()) +
                  QLatin1Char(' ') + entry.at(2).toString();
    // Each entry holds the account, the folder to open, the folder list and the preloaded
    // messages, in that order.
    return loaded.entries;
}

void CacheReadingTest::displayedFolders()
{
    seedFolder(inbox, 2);
    seedFolder(archive, 1);
    // The backslashes are JSON escapes, so each stored flag parses to one backslash followed by
    // its name.
    seedFolder(QStringLiteral("Lists"), 0, R"(["\\Noselect","\\HasChildren"])");
    seedFolder(QStringLiteral("Old"), 0);
    seedMail({{inbox, 1, 0, dateMs, QStringLiteral("unread")},
              {inbox, 2, 0, dateMs, QStringLiteral("unread")},
              {inbox, 3, quillbrook::FlagSeen, dateMs, QStringLiteral("seen")},
              {archive, 1, 0, dateMs, QStringLiteral("unread")},
              {QStringLiteral("Old"), 1, 0, dateMs, QStringLiteral("unread, count stale")}});
    queueFolder(QStringLiteral("rename"), archive, QStringLiteral("Kept"));
    queueFolder(QStringLiteral("create"), QString(), QStringLiteral("New"));
    // Moves unread uid 1 and seen uid 3 from INBOX to Archive; only the unread one should shift a
    // count.
    queueMove(inbox, 1, archive);
    queueMove(inbox, 3, archive);
    // The stored count of Old missed its message; the move must not go below 0.
    queueMove(QStringLiteral("Old"), 1, archive);

    QString failure;
    // Folders only: a single answer is expected, with an empty message list.
    const QList<QVariantList> answers = folderCache(true, failure);
    QCOMPARE(failure, QString());
    QCOMPARE(answers.size(), 1);
    const QVariantList answer = answers.first();
    QCOMPARE(answer.at(0).toString(), accountId);
    QCOMPARE(answer.at(1).toString(), inbox);
    const QList<MailFolder> folders = answer.at(2).value<QList<MailFolder>>();
    // INBOX goes from 2 to 1. Archive goes from 1 to 3, gaining unread INBOX:1 and unread Old:1
    // but not seen INBOX:3, and is listed as Kept. Old stays at 0, and the pending New folder
    // comes last with 0.
    QCOMPARE(describeFolders(folders), QStringLiteral("INBOX=1,Kept=3,Lists=0,Old=0,New=0"));
    QCOMPARE(folders.at(2).flags, (QList<QByteArray>{QByteArrayLiteral("\\Noselect"),
                                                     QByteArrayLiteral("\\HasChildren")}));
    QCOMPARE(folders.at(2).separator, QLatin1Char('/'));
    QVERIFY(answer.at(3).value<QList<MailRecord>>().isEmpty());
}

void CacheReadingTest::folderToOpen()
{
    // A and B carry attributes that make them unopenable. C differs from A only in letter case, so
    // C is expected as the folder to open.
    seedFolder(QStringLiteral("A"), 0, R"(["\\Noselect"])");
    seedFolder(QStringLiteral("B"), 0, R"(["\\NonExistent"])");
    seedFolder(QStringLiteral("C"), 0, R"(["\\noselect"])", QString());
    QString failure;
    const QList<QVariantList> answers = folderCache(true, failure);
    QCOMPARE(failure, QString());
    QCOMPARE(answers.size(), 1);
    // Attributes compare byte for byte, as the server sent them.
    QCOMPARE(answers.first().at(1).toString(), QStringLiteral("C"));
    // C was seeded with a null separator, and it must come back null rather than be replaced by a
    // default.
    QVERIFY(answers.first().at(2).value<QList<MailFolder>>().at(2).separator.isNull());
}

void CacheReadingTest::folderCacheRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QString>("error");
    // "d/" 65 times plus a final "d" is 131 characters with 65 separators. Dropping the last two
    // characters leaves 64 separators, which is accepted.
    const QString deep = QStringLiteral("d/").repeated(65) + QLatin1Char('d');
    const QString invalid = QStringLiteral("保存済みフォルダ情報が不正です。");
    // "\Seen" is not JSON, and the next row is JSON but not an array; both rows expect the same
    // refusal text.
    QTest::newRow("flags not JSON") << inbox << QByteArray("\\Seen") << invalid;
    QTest::newRow("flags an object") << inbox << QByteArray(R"({"a":1})") << invalid;
    QTest::newRow("65 separators") << deep << QByteArray("[]") << cacheLimitMessage;
    QTest::newRow("64 separators") << deep.left(deep.size() - 2) << QByteArray("[]") << QString();
    // A name of 4097 characters is refused and one of 4096 is accepted, so 4096 is the largest
    // name allowed.
    QTest::newRow("name of 4097") << QString(4097, QLatin1Char('n')) << QByteArray("[]")
                                  << cacheLimitMessage;
    QTest::newRow("name of 4096") << QString(4096, QLatin1Char('n')) << QByteArray("[]")
                                  << QString();
}

void CacheReadingTest::folderCacheRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, flags);
    QFETCH(QString, error);
    seedFolder(name, 0, flags);
    // The limits must hold whether or not messages are preloaded. A refusal must come with no
    // cacheLoaded answer at all.
    for (const bool foldersOnly : {true, false}) {
        QString failure;
        const QList<QVariantList> answers = folderCache(foldersOnly, failure);
        QCOMPARE(failure, error.isEmpty()
                              ? QString()
                              : QStringLiteral("cache:") + accountId + QLatin1Char(' ') + error);
        QCOMPARE(answers.size(), error.isEmpty() ? 1 : 0);
    }
}

void CacheReadingTest::preload()
{
    seedFolder(inbox, 1);
    seedFolder(archive, 0);
    // Seeded out of order, with Archive first and INBOX uid 9 before uid 3, to show the order in
    // which the answers come back.
    seedMail({{archive, 4, quillbrook::FlagImportant, dateMs, QStringLiteral("Archived")},
              {inbox, 9, quillbrook::FlagSeen, dateMs, QStringLiteral("Second")},
              {inbox, 3, 0, dateMs, QStringLiteral("First")}});
    QString failure;
    // With preloading, one answer arrives per folder. Each answer still carries the full list of
    // two folders and only its own folder's messages.
    const QList<QVariantList> answers = folderCache(false, failure);
    QCOMPARE(failure, QString());
    QCOMPARE(answers.size(), 2);
    QStringList described;
    for (const QVariantList& answer : answers) {
        QCOMPARE(answer.at(2).value<QList<MailFolder>>().size(), 2);
        const QList<MailRecord> messages = answer.at(3).value<QList<MailRecord>>();
        for (const MailRecord& message : messages) {
            QCOMPARE(message.folder, answer.at(1).toString());
            QVERIFY(!message.raw.isEmpty());
            // The suffix is "s" for seen and "i" for important, for example "INBOX:9:Second:s".
            described.append(QStringLiteral("%1:%2:%3:%4%5")
                                 .arg(message.folder)
                                 .arg(message.uid)
                                 .arg(message.subject)
                                 .arg(message.seen ? QStringLiteral("s") : QString())
                                 .arg(message.important ? QStringLiteral("i") : QString()));
        }
    }
    // INBOX comes before Archive, and within INBOX uid 3 comes before 9, against the seeding
    // order.
    QCOMPARE(described,
             (QStringList{QStringLiteral("INBOX:3:First:"), QStringLiteral("INBOX:9:Second:s"),
                          QStringLiteral("Archive:4:Archived:i")}));
}

void CacheReadingTest::preloadLimit()
{
    seedFolder(inbox, 0);
    // The recursive query inserts uids 1 through 10001, one message more than the preload accepts.
    QCOMPARE(exec(QStringLiteral("WITH RECURSIVE n(uid) AS (SELECT 1 UNION ALL SELECT uid+1 FROM "
                                 "n WHERE uid<10001) INSERT INTO cache_messages SELECT ?,?,?,uid,"
                                 "1,'Subject: x\r\n\r\nx' FROM n"),
                  {accountId, inbox, validity}),
             QString());
    QString failure;
    // At 10001 messages the preload is refused with no answers and a failure text that differs
    // from the folder-limit text.
    QVERIFY(folderCache(false, failure).isEmpty());
    QCOMPARE(failure, QStringLiteral("cache:") + accountId +
                          QStringLiteral(" 保存済みメールが安全上限を超えています。"
                                         "サーバから必要なフォルダを再取得してください。"));
    // After one deletion 10000 messages remain, and the single folder is answered once.
    QCOMPARE(exec(QStringLiteral("DELETE FROM cache_messages WHERE uid=10001")), QString());
    QCOMPARE(folderCache(false, failure).size(), 1);
}

void CacheReadingTest::loadMessage_data()
{
    QTest::addColumn<MailRecord>("record");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("error");
    QTest::newRow("by its folder")
        << identity(inbox, 1) << QStringLiteral("Inbox one") << QString();
    // Kept is a pending rename of Archive, so uid 7 stored in Archive must be found under its new
    // display name.
    QTest::newRow("by the display name of a renamed folder")
        << identity(QStringLiteral("Kept"), 7) << QStringLiteral("Archived") << QString();
    QTest::newRow("listed elsewhere, read from its storage folder")
        << identity(QStringLiteral("Kept"), 7, archive) << QStringLiteral("Archived") << QString();
    // New exists only as a pending create, so it gets its own error instead of the not-found error
    // below.
    QTest::newRow("folder not yet created on the server")
        << identity(QStringLiteral("New"), 3) << QString()
        << QStringLiteral("このフォルダはまだサーバに作成されていません。");
    QTest::newRow("not cached") << identity(inbox, 99) << QString()
                                << QStringLiteral("メッセージが見つかりません。");
}

// The same two mails and two pending folder operations are seeded for every row, and only the
// requested identity changes.
void CacheReadingTest::loadMessage()
{
    QFETCH(MailRecord, record);
    seedMail({{inbox, 1, quillbrook::FlagSeen | quillbrook::FlagImportant, dateMs,
               QStringLiteral("Inbox one")},
              {archive, 7, 0, dateMs, QStringLiteral("Archived")}});
    queueFolder(QStringLiteral("rename"), archive, QStringLiteral("Kept"));
    queueFolder(QStringLiteral("create"), QString(), QStringLiteral("New"));

    SignalLog answer(*repository, &AccountRepository::messageLoaded);
    repository->loadMessage(record);
    QVERIFY(answer.waitFor());
    const MailRecord message = answer.entries.first().at(0).value<MailRecord>();
    // The second argument of messageLoaded is the error text, empty on success.
    QTEST(answer.entries.first().at(1).toString(), "error");
    QTEST(message.subject, "subject");
    // The requested identity is echoed back unchanged, even when the load fails.
    QCOMPARE(message.folder, record.folder);
    QCOMPARE(message.storageFolder, record.storageFolder);
    QCOMPARE(message.uid, record.uid);
    // A failure returns neither raw content nor subject; a success returns both.
    QCOMPARE(message.raw.isEmpty(), message.subject.isEmpty());
    // Only uid 1 was seeded with both flags, so both must be set exactly when it is the one
    // requested.
    QCOMPARE(message.seen && message.important, record.uid == 1);
}

void CacheReadingTest::latestMessageRequestWins()
{
    seedMail({{inbox, 1, 0, dateMs, QStringLiteral("First")},
              {inbox, 2, 0, dateMs, QStringLiteral("Second")}});
    SignalLog answers(*repository, &AccountRepository::messageLoaded);
    // Hold the database so that the first request is still running while the
    // second is posted.
    const Inspector blocker(path);
    // The exclusive transaction blocks the repository's reads until COMMIT.
    QCOMPARE(blocker.exec(QStringLiteral("BEGIN EXCLUSIVE")), QString());
    repository->loadMessage(identity(inbox, 1));
    // Posted while the first request is still blocked behind the lock.
    repository->loadMessage(identity(inbox, 2));
    // Releasing the lock lets both requests run. Only the answer to the newer one may be emitted.
    QCOMPARE(blocker.exec(QStringLiteral("COMMIT")), QString());
    QVERIFY(answers.waitFor());
    // Signals arrive in emission order: a history answer queued last shows
    // that nothing else is on its way.
    SignalLog history(*repository, &AccountRepository::historyLoaded);
    repository->loadHistory();
    QVERIFY(history.waitFor());
    QCOMPARE(answers.entries.size(), 1);
    // The answer that arrives belongs to uid 2, so the stale request for uid 1 was dropped rather
    // than answered late.
    QCOMPARE(answers.entries.first().at(0).value<MailRecord>().subject, QStringLiteral("Second"));
}

void CacheReadingTest::locateMessage_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("handle");
    QTest::addColumn<QString>("located");
    QTest::addColumn<QString>("error");
    // Must match the handle that locateMessage inserts into message_handles. The "unknown handle"
    // row uses a new id instead.
    const QString handle = QStringLiteral("11111111-2222-4333-8444-555555555555");
    QTest::newRow("where it is stored")
        << QStringList() << handle << QStringLiteral("INBOX/INBOX:1") << QString();
    // Moving INBOX:1 to Archive and renaming Archive to Kept lists the message under Kept, while
    // its storage folder stays INBOX.
    QTest::newRow("moved, destination renamed")
        << QStringList{QStringLiteral("move"), QStringLiteral("rename")} << handle
        << QStringLiteral("Kept/INBOX:1") << QString();
    // Renaming only the stored folder changes the listed folder to Mail and leaves the storage
    // folder as INBOX.
    QTest::newRow("stored folder renamed") << QStringList{QStringLiteral("rename inbox")} << handle
                                           << QStringLiteral("Mail/INBOX:1") << QString();
    QTest::newRow("destination deleted")
        << QStringList{QStringLiteral("move"), QStringLiteral("delete")} << handle << QString()
        << QStringLiteral("返信元メールのフォルダは削除されています。");
    QTest::newRow("unknown handle")
        << QStringList() << storetest::newId() << QString()
        << QStringLiteral("返信元メールが見つからないか、識別情報が変更されています。");
    // Deleting every account gives the same error as an unknown handle.
    QTest::newRow("account removed")
        << QStringList{QStringLiteral("remove account")} << handle << QString()
        << QStringLiteral("返信元メールが見つからないか、識別情報が変更されています。");
}

void CacheReadingTest::locateMessage()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, handle);
    seedMail({{inbox, 1, 0, dateMs, QStringLiteral("Source")}});
    // Columns are handle, account, folder, validity and uid; the row points at the seeded INBOX:1.
    QCOMPARE(exec(QStringLiteral("INSERT INTO message_handles VALUES(?,?,?,?,?)"),
                  {QStringLiteral("11111111-2222-4333-8444-555555555555"), accountId, inbox,
                   validity, 1}),
             QString());
    // Steps run in their listed order, so the move is queued before the rename or delete of its
    // destination.
    for (const QString& step : setup) {
        if (step == QLatin1String("move"))
            queueMove(inbox, 1, archive);
        else if (step == QLatin1String("rename"))
            queueFolder(step, archive, QStringLiteral("Kept"));
        else if (step == QLatin1String("rename inbox"))
            queueFolder(QStringLiteral("rename"), inbox, QStringLiteral("Mail"));
        else if (step == QLatin1String("delete"))
            queueFolder(step, archive, QString());
        else if (step == QLatin1String("remove account"))
            QCOMPARE(exec(QStringLiteral("DELETE FROM accounts")), QString());
    }

    SignalLog answer(*repository, &AccountRepository::messageLocated);
    repository->locateMessage(handle);
    QVERIFY(answer.waitFor());
    QCOMPARE(answer.entries.first().at(0).toString(), handle);
    const MailRecord located = answer.entries.first().at(1).value<MailRecord>();
    QTEST(describeMessage(located), "located");
    QTEST(answer.entries.first().at(2).toString(), "error");
    // Locating returns an identity only, never the message content.
    QVERIFY(located.raw.isEmpty());
    // The account is checked only when a message was located; error answers leave the folder
    // empty.
    if (!located.folder.isEmpty())
        QCOMPARE(located.accountId, accountId);
}

void CacheReadingTest::composeSource_data()
{
    QTest::addColumn<MailRecord>("record");
    QTest::addColumn<bool>("wantParent");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("error");
    // Uid 2 has In-Reply-To <a@x>, which is uid 1. Its References <zz@x> is not cached, so
    // In-Reply-To decides.
    QTest::newRow("parent by In-Reply-To") << identity(inbox, 2) << true << QStringLiteral("Reply")
                                           << QStringLiteral("INBOX/INBOX:1") << QString();
    QTest::newRow("parent not wanted")
        << identity(inbox, 2) << false << QStringLiteral("Reply") << QString() << QString();
    // Uid 3 has no In-Reply-To, and the last reference <a@x> gives uid 1, while the uncached
    // <zz@x> before it is passed over.
    QTest::newRow("parent by the last reference")
        << identity(inbox, 3) << true << QStringLiteral("Referring")
        << QStringLiteral("INBOX/INBOX:1") << QString();
    // <dup@x> belongs to uid 5 in INBOX and uid 6 in Archive, so no parent is chosen and no error
    // is reported.
    QTest::newRow("parent Message-ID found twice")
        << identity(inbox, 4) << true << QStringLiteral("Ambiguous") << QString() << QString();
    QTest::newRow("replying to itself")
        << identity(inbox, 7) << true << QStringLiteral("Self") << QString() << QString();
    // <moved@x> is Archive:20, which a pending move lists under INBOX, so the parent reads
    // "INBOX/Archive:20".
    QTest::newRow("parent moved locally")
        << identity(inbox, 8) << true << QStringLiteral("To the moved")
        << QStringLiteral("INBOX/Archive:20") << QString();
    // Uid 20 is requested as listed in INBOX and stored in Archive. It has no In-Reply-To, so it
    // loads without a parent.
    QTest::newRow("source listed under a move")
        << identity(inbox, 20, archive) << true << QStringLiteral("Moved parent") << QString()
        << QString();
    QTest::newRow("not cached") << identity(inbox, 99) << true << QString() << QString()
                                << QStringLiteral("メールが見つかりません。");
    // A folder that is only pending creation holds no cached mail, so it gets the plain not-found
    // error, unlike loadMessage's error for a pending folder.
    QTest::newRow("folder only pending creation")
        << identity(QStringLiteral("New"), 2) << true << QString() << QString()
        << QStringLiteral("メールが見つかりません。");
}

void CacheReadingTest::composeSource()
{
    QFETCH(MailRecord, record);
    QFETCH(bool, wantParent);
    const auto mail = [](const QString& folder, qint64 uid, const QString& subject) {
        return CachedMail(folder, uid, 0, dateMs, subject);
    };
    seedMail({withIds(mail(inbox, 1, QStringLiteral("Original")), QStringLiteral("<a@x>"), {}),
              withIds(mail(inbox, 2, QStringLiteral("Reply")), QStringLiteral("<b@x>"),
                      QStringLiteral("<a@x>"), QStringLiteral("<zz@x>")),
              withIds(mail(inbox, 3, QStringLiteral("Referring")), QStringLiteral("<c@x>"), {},
                      QStringLiteral("<zz@x> <a@x>")),
              withIds(mail(inbox, 4, QStringLiteral("Ambiguous")), QStringLiteral("<d@x>"),
                      QStringLiteral("<dup@x>")),
              withIds(mail(inbox, 5, QStringLiteral("Dup one")), QStringLiteral("<dup@x>"), {}),
              withIds(mail(archive, 6, QStringLiteral("Dup two")), QStringLiteral("<dup@x>"), {}),
              withIds(mail(inbox, 7, QStringLiteral("Self")), QStringLiteral("<self@x>"),
                      QStringLiteral("<self@x>")),
              withIds(mail(inbox, 8, QStringLiteral("To the moved")), QStringLiteral("<e@x>"),
                      QStringLiteral("<moved@x>")),
              withIds(mail(archive, 20, QStringLiteral("Moved parent")),
                      QStringLiteral("<moved@x>"), {})});
    queueMove(archive, 20, inbox);
    queueFolder(QStringLiteral("create"), QString(), QStringLiteral("New"));

    SignalLog answer(*repository, &AccountRepository::composeMessageLoaded);
    // 42 is a request number that must come back as the first argument of the answer.
    repository->loadComposeSource(42, record, wantParent);
    QVERIFY(answer.waitFor());
    const QVariantList entry = answer.entries.first();
    QCOMPARE(entry.at(0).toULongLong(), 42ULL);
    const MailRecord message = entry.at(1).value<MailRecord>();
    QTEST(message.subject, "subject");
    QTEST(describeMessage(entry.at(2).value<MailRecord>()), "parent");
    QTEST(entry.at(3).toString(), "error");
    QCOMPARE(message.uid, record.uid);
    // Failed loads return no subject and are checked only for the uid and the error.
    if (message.subject.isEmpty())
        return;
    QVERIFY(!message.raw.isEmpty());
    // The storage folder in the answer is the requested storage folder when one was given,
    // otherwise the listed folder.
    QCOMPARE(message.storageFolder,
             record.storageFolder.isEmpty() ? record.folder : record.storageFolder);
}

// Runs without a GUI application; the core event loop still delivers the repository's queued
// signals while the logs wait.
QTEST_GUILESS_MAIN(CacheReadingTest)

#include "tst_cache_reading.moc"
