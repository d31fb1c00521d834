/*
 * Tests AccountRepository's paged message listing against a SQLite file in a temporary directory.
 * Each test seeds a named dataset through an Inspector, a separate connection, using the storetest
 * helpers. It then posts loadPage and waits for the pageLoaded signal through a SignalLog. The
 * cases cover page clamping, anchors that choose the page, sorting by date and by subject, the
 * unread and important filters, search, pending moves and pending folder renames that change which
 * folder lists a message, page-size limits, repair of missing index rows, and dropping superseded
 * page requests.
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
using quillbrook::MailPage;
using quillbrook::MailQuery;
using quillbrook::MailRecord;
using quillbrook::MessageSortKey;
using storetest::CachedMail;
using storetest::Inspector;
using storetest::SignalLog;

namespace {

// Must match the account that createDatabaseWithAccount inserts, because every seed and query uses
// it.
const QString accountId = QStringLiteral("0b0b0b0b-0000-4000-8000-00000000000b");
const QString inbox = QStringLiteral("INBOX");
const QString archive = QStringLiteral("Archive");
constexpr qint64 validity = 11;
constexpr qint64 baseDateMs = 1700000000000;

// 250 messages in INBOX dated in UID order; even UIDs are seen, multiples of
// five important. Subjects count down and alternate in case, so that subject
// order is the reverse of UID order only when case is ignored.
QList<CachedMail> bulkMail()
{
    QList<CachedMail> mails;
    for (qint64 uid = 1; uid <= 250; ++uid) {
        CachedMail mail;
        mail.folder = inbox;
        mail.uid = uid;
        mail.flags = (uid % 2 == 0 ? quillbrook::FlagSeen : 0) |
                     (uid % 5 == 0 ? quillbrook::FlagImportant : 0);
        // Dates rise by one minute per UID, so date order equals UID order. For example, UID 1 is
        // titled "SUBJECT 250" and UID 250 is titled "subject 001".
        mail.dateMs = baseDateMs + uid * 60000;
        mail.subject =
            QStringLiteral("%1 %2")
                .arg(uid % 2 == 0 ? QStringLiteral("subject") : QStringLiteral("SUBJECT"))
                .arg(251 - uid, 3, 10, QLatin1Char('0'));
        mails.append(mail);
    }
    return mails;
}

// Three INBOX messages with one date, and a message with UID 2 stored in
// Archive that a pending move shows in INBOX.
QList<CachedMail> tiedMail()
{
    QList<CachedMail> mails;
    for (qint64 uid : {1, 2, 3})
        mails.append({inbox, uid, 0, baseDateMs, QStringLiteral("Tie")});
    mails.append({archive, 2, 0, baseDateMs, QStringLiteral("Tie")});
    return mails;
}

// A term in each searchable field, and once only in Cc.
QList<CachedMail> searchMail()
{
    QList<CachedMail> mails;
    // UID 1 matches "report" in its subject, UID 2 in its sender and UID 3 in its To address. UID
    // 4 matches in its body, UID 5 only in its Cc, and UID 6 nowhere. UID 2 is seen and UID 4 is
    // important, which the combined filter rows rely on.
    CachedMail mail{inbox, 1, 0, baseDateMs + 1, QStringLiteral("Quarterly REPORT")};
    mails.append(mail);
    mail = {inbox, 2, quillbrook::FlagSeen, baseDateMs + 2, QStringLiteral("Status")};
    mail.from = QStringLiteral("Report Bot <bot@example.org>");
    mails.append(mail);
    mail = {inbox, 3, 0, baseDateMs + 3, QStringLiteral("Numbers")};
    mail.to = QStringLiteral("reports@example.org");
    mails.append(mail);
    mail = {inbox, 4, quillbrook::FlagImportant, baseDateMs + 4, QStringLiteral("Lunch")};
    mail.body = QStringLiteral("See the rEpOrt attached.");
    mails.append(mail);
    mail = {inbox, 5, 0, baseDateMs + 5, QStringLiteral("Copy")};
    mail.cc = QStringLiteral("report-archive@example.org");
    mails.append(mail);
    mails.append({inbox, 6, 0, baseDateMs + 6, QStringLiteral("Unrelated")});
    return mails;
}

// "Storage:uid" for each UID in [first, last] stepping by `step`.
QString uidRange(qint64 first, qint64 last, qint64 step = 1, const QString& storage = inbox)
{
    QStringList listed;
    // A negative step counts down. For example, uidRange(1, 5, 2) gives "INBOX:1,INBOX:3,INBOX:5"
    // and uidRange(250, 241, -1) gives ten entries from 250 down.
    for (qint64 uid = first; step > 0 ? uid <= last : uid >= last; uid += step)
        listed.append(storage + QLatin1Char(':') + QString::number(uid));
    return listed.join(QLatin1Char(','));
}

QString describe(const QList<MailRecord>& messages)
{
    QStringList listed;
    for (const MailRecord& message : messages)
        listed.append(message.storageFolder + QLatin1Char(':') + QString::number(message.uid));
    return listed.join(QLatin1Char(','));
}

// Defaults to oldest-first date order, so the bulk dataset lists in UID order.
MailQuery pageQuery(const QString& folder, int page = 1, int pageSize = 100)
{
    MailQuery query;
    query.accountId = accountId;
    query.folder = folder;
    query.page = page;
    query.pageSize = pageSize;
    query.sortKey = MessageSortKey::Date;
    query.sortOrder = Qt::AscendingOrder;
    return query;
}

} // namespace

class MessagePagesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void paging_data();
    void paging();
    void pageSizeLimits_data();
    void pageSizeLimits();
    void movedMessageListedInDestination();
    void missingIndexRowsRepaired();
    void latestPageRequestWins();

private:
    void seedDataset(const QString& dataset);
    MailPage loadPage(const MailQuery& query);
    QString exec(const QString& sql, const QVariantList& values = {}) const
    {
        // A new Inspector opens for each call, so statements never share a transaction with the
        // repository.
        return Inspector(path).exec(sql, values);
    }

    QTemporaryDir directory;
    QString path;
    std::unique_ptr<AccountRepository> repository;
};

void MessagePagesTest::init()
{
    // A unique file name per test keeps datasets apart within the one temporary directory.
    path = directory.filePath(storetest::newId() + QStringLiteral(".sqlite"));
    QCOMPARE(storetest::createDatabaseWithAccount(path, accountId), QString());
    repository = std::make_unique<AccountRepository>(path);
    // The open rewrites the schema version; seeding must not race with it.
    storetest::RepositoryProbe probe(*repository);
    QVERIFY(probe.waitForOutcome());
}

void MessagePagesTest::cleanup()
{
    repository.reset();
}

void MessagePagesTest::seedDataset(const QString& dataset)
{
    const Inspector inspector(path);
    if (dataset == QLatin1String("bulk")) {
        QCOMPARE(storetest::seedCachedMail(inspector, accountId, validity, bulkMail()), QString());
    } else if (dataset == QLatin1String("ties")) {
        QCOMPARE(storetest::seedCachedMail(inspector, accountId, validity, tiedMail()), QString());
        // Queues a move of Archive UID 2 to INBOX, so listings show it in INBOX and no longer in
        // Archive.
        QCOMPARE(inspector.exec(QStringLiteral("INSERT INTO pending_moves(handle,account,source,"
                                               "uidvalidity,uid,destination) VALUES(?,?,?,?,?,?)"),
                                {storetest::newId(), accountId, archive, validity, 2, inbox}),
                 QString());
    } else if (dataset == QLatin1String("search")) {
        QCOMPARE(storetest::seedCachedMail(inspector, accountId, validity, searchMail()),
                 QString());
    } else if (dataset == QLatin1String("renamed")) {
        QCOMPARE(storetest::seedCachedMail(
                     inspector, accountId, validity,
                     {{QStringLiteral("Old/Sub"), 9, 0, baseDateMs, QStringLiteral("Kept")}}),
                 QString());
        // A pending rename of Old to New, with "/" as the separator, makes the message stored in
        // Old/Sub list under New/Sub.
        QCOMPARE(inspector.exec(QStringLiteral("INSERT INTO pending_folders(account,operation,"
                                               "source,destination,separator) VALUES(?,?,?,?,?)"),
                                {accountId, QStringLiteral("rename"), QStringLiteral("Old"),
                                 QStringLiteral("New"), QStringLiteral("/")}),
                 QString());
    } else {
        QFAIL("unknown dataset");
    }
}

MailPage MessagePagesTest::loadPage(const MailQuery& query)
{
    // The log connects before the request is posted, so the answer cannot be missed.
    SignalLog answer(*repository, &AccountRepository::pageLoaded);
    repository->loadPage(query);
    if (!answer.waitFor())
        return MailPage{query, -1, {}, QStringLiteral("no answer")};
    return answer.entries.first().first().value<MailPage>();
}

void MessagePagesTest::paging_data()
{
    QTest::addColumn<QString>("dataset");
    QTest::addColumn<MailQuery>("query");
    QTest::addColumn<int>("page");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("listed");

    const QString bulk = QStringLiteral("bulk");
    MailQuery query = pageQuery(inbox, 7, 100);
    // Page 7 of 100 is clamped to the last page. 250 messages give three pages, and page 3 holds
    // UIDs 201 to 250.
    QTest::newRow("past the last page") << bulk << query << 3 << qint64(250) << uidRange(201, 250);
    QTest::newRow("empty folder") << bulk << pageQuery(QStringLiteral("Empty"), 4) << 1 << qint64(0)
                                  << QString();
    query = pageQuery(inbox, 1, 10);
    query.sortOrder = Qt::DescendingOrder;
    QTest::newRow("newest first") << bulk << query << 1 << qint64(250) << uidRange(250, 241, -1);

    // The anchor outranks the requested page. UID 101 is the 101st message in ascending order, so
    // it falls on page 2 (UIDs 101 to 200) although page 3 was asked for.
    query = pageQuery(inbox, 3, 100);
    query.anchorUid = 101;
    query.anchorUidValidity = validity;
    QTest::newRow("anchor on the 101st") << bulk << query << 2 << qint64(250) << uidRange(101, 200);
    query.anchorStorageFolder = inbox;
    QTest::newRow("anchor with its storage folder")
        << bulk << query << 2 << qint64(250) << uidRange(101, 200);
    // No row is stored in Archive with this UID, so the anchor matches nothing and the requested
    // page 3 stands.
    query.anchorStorageFolder = archive;
    QTest::newRow("anchor in another storage folder")
        << bulk << query << 3 << qint64(250) << uidRange(201, 250);
    query = pageQuery(inbox, 2, 100);
    query.anchorUid = 101;
    // A different uidValidity means the anchor matches nothing, and the requested page 2 is kept.
    query.anchorUidValidity = validity + 1;
    QTest::newRow("anchor of another validity")
        << bulk << query << 2 << qint64(250) << uidRange(101, 200);
    // In newest-first order, page 1 holds UIDs 250 to 151 and page 2 holds 150 to 51, so the
    // anchored UID 101 yields page 2.
    query = pageQuery(inbox, 1, 100);
    query.sortOrder = Qt::DescendingOrder;
    query.anchorUid = 101;
    query.anchorUidValidity = validity;
    QTest::newRow("anchor newest first")
        << bulk << query << 2 << qint64(250) << uidRange(150, 51, -1);

    query = pageQuery(inbox, 1, 5);
    query.sortKey = MessageSortKey::Subject;
    // Ignoring case, "subject 001" (UID 250) sorts first. The alternating capitals would break
    // this order under a case-sensitive comparison.
    QTest::newRow("subject ignoring case")
        << bulk << query << 1 << qint64(250) << uidRange(250, 246, -1);
    query.sortOrder = Qt::DescendingOrder;
    QTest::newRow("subject descending") << bulk << query << 1 << qint64(250) << uidRange(1, 5);

    query = pageQuery(inbox);
    query.unreadOnly = true;
    query.pageSize = 3;
    // Unread means odd UIDs, 125 in all. Page size 3 lists 1, 3 and 5.
    QTest::newRow("unread only") << bulk << query << 1 << qint64(125) << uidRange(1, 5, 2);
    query.importantOnly = true;
    query.pageSize = 100;
    // Odd multiples of five, 5 to 245, number 25. Dropping the unread filter gives all 50
    // multiples of five.
    QTest::newRow("unread and important")
        << bulk << query << 1 << qint64(25) << uidRange(5, 245, 10);
    query.unreadOnly = false;
    QTest::newRow("important only") << bulk << query << 1 << qint64(50) << uidRange(5, 250, 5);

    const QString ties = QStringLiteral("ties");
    // The pending move makes INBOX list four messages. Equal dates tie-break by UID and then by
    // storage folder, so Archive:2 comes before INBOX:2. The descending row reverses the whole
    // order.
    QTest::newRow("ties ascending") << ties << pageQuery(inbox) << 1 << qint64(4)
                                    << QStringLiteral("INBOX:1,Archive:2,INBOX:2,INBOX:3");
    query = pageQuery(inbox);
    query.sortOrder = Qt::DescendingOrder;
    QTest::newRow("ties descending")
        << ties << query << 1 << qint64(4) << QStringLiteral("INBOX:3,INBOX:2,Archive:2,INBOX:1");
    query = pageQuery(inbox, 1, 100);
    query.anchorUid = 2;
    query.anchorUidValidity = validity;
    query.anchorStorageFolder = archive;
    query.pageSize = 1;
    // With page size 1, the anchor on the moved copy, which is stored in Archive, finds it second
    // in INBOX order and returns page 2.
    QTest::newRow("anchor on a moved message")
        << ties << query << 2 << qint64(4) << QStringLiteral("Archive:2");
    QTest::newRow("moved message left its source")
        << ties << pageQuery(archive) << 1 << qint64(0) << QString();

    const QString search = QStringLiteral("search");
    query = pageQuery(inbox);
    query.search = QStringLiteral("report");
    QTest::newRow("search subject, from, to and body, not cc")
        << search << query << 1 << qint64(4) << uidRange(1, 4);
    query.search = QStringLiteral("RePoRt");
    QTest::newRow("search ignores case") << search << query << 1 << qint64(4) << uidRange(1, 4);
    query.search = QStringLiteral("report-archive");
    QTest::newRow("search finds nothing in cc") << search << query << 1 << qint64(0) << QString();
    query.search = QStringLiteral("report");
    query.unreadOnly = true;
    // UID 2 is seen, so the search keeps UIDs 1, 3 and 4. Adding the important filter leaves only
    // UID 4.
    QTest::newRow("search and unread")
        << search << query << 1 << qint64(3) << QStringLiteral("INBOX:1,INBOX:3,INBOX:4");
    query.importantOnly = true;
    QTest::newRow("search, unread and important")
        << search << query << 1 << qint64(1) << QStringLiteral("INBOX:4");

    QTest::newRow("folder renamed locally")
        << QStringLiteral("renamed") << pageQuery(QStringLiteral("New/Sub")) << 1 << qint64(1)
        << QStringLiteral("Old/Sub:9");
}

void MessagePagesTest::paging()
{
    QFETCH(QString, dataset);
    QFETCH(MailQuery, query);
    seedDataset(dataset);

    const MailPage page = loadPage(query);
    QCOMPARE(page.error, QString());
    // Reads the expected page inside a lambda, because QFETCH declares a local named page, which
    // would clash with the MailPage variable above.
    QCOMPARE(page.query.page, [] {
        QFETCH(int, page);
        return page;
    }());
    QTEST(page.total, "total");
    QTEST(describe(page.messages), "listed");
    for (const MailRecord& message : page.messages) {
        QCOMPARE(message.accountId, accountId);
        // Even moved or renamed messages report the queried folder as their folder. Only
        // storageFolder differs.
        QCOMPARE(message.folder, query.folder);
        QVERIFY(message.raw.isEmpty());
    }
}

void MessagePagesTest::pageSizeLimits_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("error");
    const QString outOfRange = QStringLiteral("1ページの件数が範囲外です。");
    // Accepted sizes run from 1 to 1000 inclusive. Anything outside gets the out-of-range error
    // text.
    QTest::newRow("zero") << 0 << outOfRange;
    QTest::newRow("negative") << -5 << outOfRange;
    QTest::newRow("one") << 1 << QString();
    QTest::newRow("thousand") << 1000 << QString();
    QTest::newRow("thousand and one") << 1001 << outOfRange;
}

void MessagePagesTest::pageSizeLimits()
{
    QFETCH(int, pageSize);
    seedDataset(QStringLiteral("ties"));
    const MailPage page = loadPage(pageQuery(inbox, 1, pageSize));
    QTEST(page.error, "error");
    // A rejected query is still echoed back unchanged, and it has no messages.
    QCOMPARE(page.query.pageSize, pageSize);
    QCOMPARE(page.messages.isEmpty(), !page.error.isEmpty());
}

void MessagePagesTest::movedMessageListedInDestination()
{
    seedDataset(QStringLiteral("ties"));
    const MailPage page = loadPage(pageQuery(inbox));
    QCOMPARE(page.messages.size(), 4);
    // In ascending tie order the moved message is second, after INBOX:1.
    const MailRecord moved = page.messages.at(1);
    QCOMPARE(moved.storageFolder, archive);
    QCOMPARE(moved.folder, inbox);

    // The viewer reads it from the folder that physically holds it.
    QCOMPARE(exec(QStringLiteral("UPDATE cache_messages SET raw=? WHERE folder=?"),
                  {storetest::rawSource({archive, 2, 0, baseDateMs, QStringLiteral("Stored")}),
                   archive}),
             QString());
    SignalLog answer(*repository, &AccountRepository::messageLoaded);
    repository->loadMessage(moved);
    QVERIFY(answer.waitFor());
    // messageLoaded carries the record first and an error text second. Empty text means success.
    const MailRecord message = answer.entries.first().at(0).value<MailRecord>();
    QCOMPARE(answer.entries.first().at(1).toString(), QString());
    QCOMPARE(message.subject, QStringLiteral("Stored"));
    QCOMPARE(message.folder, inbox);
    QCOMPARE(message.storageFolder, archive);
}

void MessagePagesTest::missingIndexRowsRepaired()
{
    QList<CachedMail> mails = searchMail();
    const Inspector inspector(path);
    QCOMPARE(storetest::seedCachedMail(inspector, accountId, validity, mails.mid(0, 3)), QString());
    // The final false seeds the last three messages with no index rows, as the count of 3 below
    // confirms.
    QCOMPARE(storetest::seedCachedMail(inspector, accountId, validity, mails.mid(3), false),
             QString());
    QCOMPARE(inspector.scalar(QStringLiteral("SELECT COUNT(*) FROM cache_index")), qint64(3));

    MailQuery query = pageQuery(inbox);
    query.search = QStringLiteral("report");
    // UID 4 matches only through its body. It can appear only if loading the page first rebuilds
    // the missing index rows.
    const MailPage page = loadPage(query);
    QCOMPARE(page.error, QString());
    QCOMPARE(describe(page.messages), uidRange(1, 4));

    // The repaired rows are what indexing the source gives, flags included.
    for (const CachedMail& mail : mails.mid(3)) {
        // Builds each expected row from indexRowValues of the record that the seeding helper
        // indexes, with the values joined by '|', and compares it with the stored row.
        const MailRecord record = storetest::cachedRecord(accountId, validity, mail);
        QCOMPARE(
            inspector.rows(QStringLiteral("SELECT * FROM cache_index WHERE uid=?"), {mail.uid}),
            QStringList{[&] {
                QStringList columns;
                for (const QVariant& value : quillbrook::indexRowValues(record))
                    columns.append(value.toString());
                return columns.join(QLatin1Char('|'));
            }()});
    }
}

void MessagePagesTest::latestPageRequestWins()
{
    seedDataset(QStringLiteral("bulk"));
    SignalLog answers(*repository, &AccountRepository::pageLoaded);
    // Hold the database so that the first request is still running while the
    // others are posted; the store's busy time-out outlasts the burst.
    const Inspector blocker(path);
    QCOMPARE(blocker.exec(QStringLiteral("BEGIN EXCLUSIVE")), QString());
    // Twenty requests are queued with requestIds 1 to 20, each for the page of the same number at
    // size 10.
    for (int request = 1; request <= 20; ++request) {
        MailQuery query = pageQuery(inbox, request, 10);
        query.requestId = request;
        repository->loadPage(query);
    }
    QCOMPARE(blocker.exec(QStringLiteral("COMMIT")), QString());
    QVERIFY(answers.waitFor());
    // Anything else would already have arrived: signals come in emission
    // order and the last request is the last work queued.
    SignalLog later(*repository, &AccountRepository::pageLoaded);
    repository->loadPage(pageQuery(inbox, 1, 10));
    QVERIFY(later.waitFor());
    // Two signals in total: one from the burst and one from the later request. Requests 1 to 19
    // therefore sent no answer.
    QCOMPARE(answers.entries.size(), 2);
    const MailPage page = answers.entries.first().first().value<MailPage>();
    QCOMPARE(page.query.requestId, qint64(20));
    QCOMPARE(page.error, QString());
    // Request 20 asked for page 20 of size 10, which is UIDs 191 to 200. With 25 pages in total,
    // no clamping applies.
    QCOMPARE(describe(page.messages), uidRange(191, 200));
}

QTEST_GUILESS_MAIN(MessagePagesTest)

#include "tst_message_pages.moc"
