/*
 * Checks the store's search index against a plain scan of the same file. A temporary SQLite file
 * is seeded with a multilingual corpus, two pending moves and 4100 filler rows. Each test compares
 * listings from messagepages::load or AccountRepository with scanListing, which folds every row of
 * the effective-location view and keeps those where one searchable field holds the term. Setting
 * the 'scheme' row of search_state to 0 makes the next opening start the index over, giving
 * queued, partly indexed and indexed states. The binary also runs as a child that indexes until
 * killed.
 */
#include "AccountRepository.h"
#include "CachedMail.h"
#include "MessagePages.h"
#include "SearchIndex.h"
#include "StoreConnection.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using quillbrook::AccountRepository;
using quillbrook::MailPage;
using quillbrook::MailQuery;
using quillbrook::MailRecord;
using quillbrook::MessageSortKey;
using quillbrook::StoreConnection;
using storetest::CachedMail;
using storetest::Inspector;
using storetest::onWorker;
using storetest::SignalLog;
using storetest::Steps;
namespace messagepages = quillbrook::messagepages;
namespace searchindex = quillbrook::searchindex;

namespace {

const QString accountId = QStringLiteral("5e5e5e5e-0000-4000-8000-00000000005e");
const QString inbox = QStringLiteral("INBOX");
const QString archive = QStringLiteral("Archive");
// No pending move involves it, so nothing but its own rows is searched there.
const QString trash = QStringLiteral("Trash");
// The UIDVALIDITY every seeded message shares; anchors and message identities are built with it.
constexpr qint64 validity = 21;
// Dates are offsets from this: corpus rows get uid × 1000 ms and filler i gets 500 + 3i ms, so
// filler 0 (+500) through filler 4099 (+12797) fall among INBOX uids 1 to 13 (+1000 to +13000),
// and date sorts mix both kinds.
constexpr qint64 baseDateMs = 1700000000000;
// Rows not indexed yet.
const QString waitingRows = QStringLiteral(
    "SELECT COUNT(*) FROM cache_index WHERE rowid>(SELECT value FROM search_state WHERE "
    "key='watermark')");
// More messages with the filler text than the store reads by rowid, so that
// common terms take the other way, along the folder's sort order.
constexpr int fillerCount = 4100;

// Texts in every field the search covers, in scripts and forms that a
// character-pair index can get wrong.
QList<CachedMail> corpus()
{
    QList<CachedMail> mails;
    auto add = [&mails](const QString& folder, qint64 uid, int flags, const QString& subject,
                        const QString& body) {
        // Archive dates get 7 ms more, so archive 1 (+1007) never ties with INBOX 1 (+1000).
        CachedMail mail(folder, uid, flags, baseDateMs + uid * 1000 + (folder == inbox ? 0 : 7),
                        subject);
        mail.body = body;
        mails.append(mail);
        // The pointer is used by the caller at once, to set cc or from, before the next append can
        // move the list.
        return &mails.last();
    };
    add(inbox, 1, 0, QStringLiteral("Quarterly REPORT"),
        QStringLiteral("See the report: 100% done_ok."));
    add(inbox, 2, quillbrook::FlagSeen, QStringLiteral("会議の日程"),
        QStringLiteral("東京で会議をします。よろしくお願いします。"));
    add(inbox, 3, 0, QStringLiteral("食べ物の話"), QStringLiteral("ラーメンを食べました"));
    add(inbox, 4, quillbrook::FlagImportant, QStringLiteral("ＵＳＢメモリの件"),
        QStringLiteral("ｶﾀｶﾅ表記のテスト"));
    add(inbox, 5, 0, QStringLiteral("Quotes"), QStringLiteral("He said \"it's fine\" and 'ok'"));
    add(inbox, 6, quillbrook::FlagSeen, QStringLiteral("re: fw: 件名"),
        QStringLiteral("path a.b-c/d"));
    add(inbox, 7, 0, QStringLiteral("Sale"), QStringLiteral("50%_off under_score"));
    add(inbox, 8, 0, QStringLiteral("Tokyo東京2024年"), QStringLiteral("mixed テキスト"));
    add(inbox, 9, 0, QStringLiteral("𠮷野家"), QStringLiteral("牛丼"));
    // The only text of uid 10 that holds "secretcc" is its Cc, which foldedFields does not
    // include, so the "only in Cc" row expects 0.
    add(inbox, 10, 0, QStringLiteral("Cc only"), QStringLiteral("nothing"))->cc =
        QStringLiteral("secretcc@example.org");
    add(inbox, 11, 0, QStringLiteral("こんにちは"), QStringLiteral("東京都の会社"))->from =
        QStringLiteral("山田 太郎 <yamada@example.jp>");
    // Pending move h2 lists this row in Archive while h1 lists archive 2 in INBOX, so "report"
    // counts 2 in INBOX: uid 1 and archive:2.
    add(inbox, 12, 0, QStringLiteral("moved away"), QStringLiteral("report leaving"));
    // The CRLF and U+FFFD in this body back the line-break and replacement-character rows of
    // matchesScan.
    add(inbox, 13, 0, QStringLiteral("Two lines"),
        QStringLiteral("first line\r\nsecond line \ufffd"));
    add(archive, 1, 0, QStringLiteral("会議 Archive"), QStringLiteral("report in archive"));
    add(archive, 2, 0, QStringLiteral("moved in"), QStringLiteral("moved report 東京"));
    return mails;
}

// The filler rows, written without parsing a source each: they share their
// body, parsed once, and differ in the subject.
QString seedFiller(const Inspector& inspector)
{
    // All 4100 inserts share one transaction; the first error ends the loop and rolls everything
    // back.
    QSqlDatabase database = inspector.database();
    database.transaction();
    QString error;
    CachedMail filler(inbox, 1000, 0, 0, QString());
    filler.body = QStringLiteral("meeting note 会議");
    // The body is parsed once and reused for every filler, since only the subject differs between
    // them.
    const QList<quillbrook::MailBodyPart> body =
        quillbrook::parseReceivedMessage(storetest::rawSource(filler)).bodyParts;
    for (int i = 0; i < fillerCount && error.isEmpty(); ++i) {
        // Filler uids run from 1000 to 5099, and every third one (1367 rows) is marked seen, so
        // the unread filter keeps 2733 of them.
        MailRecord record =
            storetest::message(accountId, inbox, validity, 1000 + i,
                               i % 3 == 0 ? quillbrook::FlagSeen : 0, baseDateMs + 500 + i * 3);
        filler.subject = QStringLiteral("Filler %1").arg(i);
        record.raw = storetest::rawSource(filler);
        record.subject = filler.subject;
        record.fromName = QStringLiteral("Sender");
        record.fromAddress = QStringLiteral("sender@example.org");
        record.to = QStringList{QStringLiteral("user@example.org")};
        record.bodyParts = body;
        error = storetest::seedMessage(inspector, record);
    }
    if (error.isEmpty() && !database.commit())
        error = database.lastError().text();
    if (!error.isEmpty())
        database.rollback();
    return error;
}

QString seedCorpus(const QString& path, bool withFiller)
{
    Inspector inspector(path);
    QString error = storetest::seedCachedMail(inspector, accountId, validity, corpus());
    // Trash gets a folder row but no messages, so searches there list only what a move puts in it.
    for (const QString& folder : {inbox, archive, trash}) {
        if (error.isEmpty())
            error =
                inspector.exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,?,'/','[]',0)"),
                               {accountId, folder});
    }
    // One message shown in INBOX although stored in Archive, one the other way.
    if (error.isEmpty())
        error = inspector.exec(
            QStringLiteral("INSERT INTO pending_moves(handle,account,source,uidvalidity,uid,"
                           "destination) VALUES('h1',?,?,?,2,?),('h2',?,?,?,12,?)"),
            {accountId, archive, validity, inbox, accountId, inbox, validity, archive});
    // followsChanges passes false, so its file holds the corpus alone.
    if (error.isEmpty() && withFiller)
        error = seedFiller(inspector);
    return error;
}

MailQuery searchQuery(const QString& folder, const QString& term, int variant, int page = 1)
{
    MailQuery query;
    query.accountId = accountId;
    query.folder = folder;
    query.search = term;
    query.page = page;
    // With 1000 rows a page, an empty term in INBOX (4113 rows) needs five pages in storeListing.
    query.pageSize = 1000;
    // Variant 0: newest first; 1: by subject, unread only; 2: oldest first,
    // important only.
    query.sortKey = variant == 1 ? MessageSortKey::Subject : MessageSortKey::Date;
    query.sortOrder = variant == 0 ? Qt::DescendingOrder : Qt::AscendingOrder;
    query.unreadOnly = variant == 1;
    query.importantOnly = variant == 2;
    return query;
}

// The searchable fields of a message, as stored (case-folded) and folded:
// subject, sender name and address and To addresses from the metadata, and
// the body parts of its source.
QStringList foldedFields(const QString& meta, const QByteArray& raw)
{
    const QJsonObject document = QJsonDocument::fromJson(meta.toUtf8()).object();
    QStringList fields{document.value(QLatin1String("subject")).toString(),
                       document.value(QLatin1String("name")).toString(),
                       document.value(QLatin1String("address")).toString()};
    const QJsonArray to = document.value(QLatin1String("to")).toArray();
    for (const QJsonValue& address : to)
        fields.append(address.toString());
    for (const quillbrook::MailBodyPart& part : quillbrook::parseReceivedMessage(raw).bodyParts)
        fields.append(part.text);
    // Both the case folding and searchindex::fold are applied, the same steps the scan applies to
    // the whole search text.
    for (QString& field : fields)
        field = searchindex::fold(field.toCaseFolded());
    return fields;
}

// Whether one field of the row holds the folded term; the fields of a row
// are worked out once.
bool anyFieldHolds(const QString& key, const QString& meta, const QByteArray& raw,
                   const QString& term)
{
    // The cache lives for the whole process and is keyed by rowid plus metadata, so every term and
    // test reuses the parsed fields of a row, and a row whose metadata changed under the same
    // rowid is parsed again.
    static QHash<QString, QStringList> known;
    auto found = known.find(key);
    if (found == known.end())
        found = known.insert(key, foldedFields(meta, raw));
    return std::any_of(found->cbegin(), found->cend(),
                       [&term](const QString& field) { return field.contains(term); });
}

// The expected listing, the plain way: every row of the folder as the
// effective-location view lists it, in the query's order, kept when one of
// its fields contains the folded term.
QStringList scanListing(const Inspector& inspector, const MailQuery& query)
{
    const QString dir =
        query.sortOrder == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    const QString key = query.sortKey == MessageSortKey::Subject
                            ? QStringLiteral("json_extract(meta,'$.subject') COLLATE NOCASE")
                            : QStringLiteral("json_extract(meta,'$.date')");
    QString filter;
    // These bit tests select the same unread and important rows the store's filters are expected
    // to; unread means bit 1 clear, important means bit 2 set.
    if (query.unreadOnly)
        filter += QLatin1String(" AND (flags & 1)=0");
    if (query.importantOnly)
        filter += QLatin1String(" AND (flags & 2)!=0");
    QSqlQuery rows(inspector.database());
    // The inner view moves a row to the destination of a matching pending move, keeps its storage
    // folder for the raw source lookup, and orders by key, uid and storage folder in one
    // direction, so ties sort deterministically for the ordered comparison.
    rows.prepare(
        QStringLiteral("SELECT storage_folder,uid,search_text,meta,row,(SELECT raw FROM "
                       "cache_messages s WHERE s.account=v.account AND s.folder=storage_folder "
                       "AND s.uidvalidity=v.uidvalidity AND s.uid=v.uid) FROM (SELECT "
                       "c.rowid AS row,c.account,COALESCE(m.destination,c.folder) AS folder,"
                       "c.uidvalidity,c.uid,c.flags,c.meta,c.search_text,c.folder AS "
                       "storage_folder FROM cache_index c LEFT JOIN pending_moves m ON "
                       "m.account=c.account AND m.source=c.folder AND "
                       "m.uidvalidity=c.uidvalidity AND m.uid=c.uid) v WHERE account=? AND "
                       "folder=?") +
        filter + QStringLiteral(" ORDER BY ") + key + dir + QStringLiteral(",uid") + dir +
        QStringLiteral(",storage_folder") + dir);
    rows.addBindValue(query.accountId);
    rows.addBindValue(query.folder);
    if (!rows.exec())
        return {QStringLiteral("error: ") + rows.lastError().text()};
    // The term is folded the same way as each text, so a full-width "ＵＳＢ" finds "usb" and the
    // reverse.
    const QString term = searchindex::fold(query.search);
    QStringList listed;
    while (rows.next()) {
        // A field holds the term only where the whole text does.
        if (!searchindex::fold(rows.value(2).toString()).contains(term))
            continue;
        const QString meta = rows.value(3).toString();
        // The first check alone would also keep a term that spans two fields joined by a line
        // feed; the per-field check rejects those.
        if (anyFieldHolds(rows.value(4).toString() + QLatin1Char(' ') + meta, meta,
                          rows.value(5).toByteArray(), term))
            listed.append(rows.value(0).toString() + QLatin1Char(':') + rows.value(1).toString());
    }
    return listed;
}

QStringList describe(const QList<MailRecord>& messages)
{
    QStringList listed;
    for (const MailRecord& message : messages)
        listed.append(message.storageFolder + QLatin1Char(':') + QString::number(message.uid));
    return listed;
}

// Every page of the query through the store's own page loading, joined.
QStringList storeListing(StoreConnection& store, MailQuery query, qint64& total, QString& error)
{
    QStringList listed;
    for (query.page = 1;; ++query.page) {
        MailPage page;
        // load reports in page.query the page it actually served; a different number ends the walk
        // rather than appending that page.
        messagepages::load(
            store.database, query, store.lists, [] { return true; }, page);
        error = page.error;
        total = page.total;
        if (!error.isEmpty() || page.query.page != query.page)
            break;
        listed += describe(page.messages);
        // Stops once the pages cover the total: 4113 rows end after page 5 (5000 ≥ 4113), and an
        // empty result ends after page 1.
        if (qint64(query.page) * query.pageSize >= page.total)
            break;
    }
    return listed;
}

QString indexEverything(QSqlDatabase& database)
{
    bool more = true;
    QString error;
    while (more && error.isEmpty())
        error = searchindex::indexBatch(database, 50, more);
    return error;
}

QString integrity(const Inspector& inspector)
{
    // A sound file gives the single row "ok" here; any full-text check error below is appended, so
    // the result then differs from "ok".
    QStringList problems = inspector.rows(QStringLiteral("PRAGMA integrity_check"));
    for (const QString& table :
         {QStringLiteral("search_grams"), QStringLiteral("search_phrases")}) {
        const QString ftsError = inspector.exec(
            QStringLiteral("INSERT INTO %1(%1) VALUES('integrity-check')").arg(table));
        if (!ftsError.isEmpty())
            problems.append(ftsError);
    }
    return problems.join(QLatin1Char('\n'));
}

// Child mode: writes index rows and indexes them, over and over, until the
// parent kills the process.
int indexUntilKilled(const QString& path)
{
    StoreConnection store(path);
    // Exiting without printing "ready" makes the parent's waitForReadyRead fail.
    if (!store.openError.isEmpty())
        return 2;
    // Flushed at once so the parent knows the store is open before it starts its kill delay.
    std::printf("ready\n");
    std::fflush(stdout);
    for (qint64 round = 0;; ++round) {
        QSqlDatabase& database = store.database;
        // A commit that replaces a batch of rows, as a synchronization does.
        database.transaction();
        QSqlQuery replace(database);
        // Rewrites about a seventh of the filler rows in one commit, a different seventh each
        // round: round 3 takes uids 1004, 1011 and on, whose uid % 7 is 3.
        replace.exec(QStringLiteral("INSERT OR REPLACE INTO cache_index SELECT * FROM cache_index "
                                    "WHERE uid>=1000 AND uid%7=") +
                     QString::number(round % 7));
        database.commit();
        bool more = true;
        // Batches of 5 make many small index commits per round.
        while (more)
            searchindex::indexBatch(database, 5, more);
        // Start over now and then, so that kills also land in a rebuild.
        if (round % 3 == 2)
            QSqlQuery(database).exec(QStringLiteral("UPDATE search_state SET value=0 WHERE "
                                                    "key='scheme'"));
        if (round % 3 == 2) {
            // Opened while the first connection is still open and dropped at once; as matchesScan
            // checks, opening with scheme 0 empties the index, so later rounds index from scratch.
            StoreConnection reopened(path);
        }
    }
}

} // namespace

class SearchIndexTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folding_data();
    void folding();
    void foldedContainsMatchesFolding();
    void matchesScan_data();
    void matchesScan();
    void followsChanges();
    void waitsForSynchronizationRuns();
    void survivesKill();

private:
    QStringList mismatches(StoreConnection& store, const QStringList& terms);
    MailPage loadPage(AccountRepository& repository, const MailQuery& query);
    bool waitUntilIndexed(const QString& file);
    QStringList repositoryMismatches(AccountRepository& repository, const QString& file,
                                     const QStringList& terms);

    // Holds every file the tests create and removes them when the test object is destroyed.
    QTemporaryDir directory;
    // The seeded corpus with filler; matchesScan resets its index, and the later tests copy it.
    QString path;
};

void SearchIndexTest::initTestCase()
{
    path = directory.filePath(QStringLiteral("corpus.sqlite"));
    QCOMPARE(storetest::createDatabaseWithAccount(path, accountId), QString());
    QCOMPARE(seedCorpus(path, true), QString());
}

void SearchIndexTest::folding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");

    // Full-width Latin, half-width kana, case and digits fold to one form; kanji pass through
    // unchanged.
    QTest::newRow("full-width Latin") << QStringLiteral("ＵＳＢ") << QStringLiteral("usb");
    QTest::newRow("half-width katakana") << QStringLiteral("ｶﾀｶﾅ") << QStringLiteral("カタカナ");
    QTest::newRow("half-width voiced") << QStringLiteral("ﾃﾞｰﾀ") << QStringLiteral("データ");
    QTest::newRow("upper case") << QStringLiteral("Report") << QStringLiteral("report");
    QTest::newRow("full-width digits") << QStringLiteral("２０２４") << QStringLiteral("2024");
    QTest::newRow("kanji unchanged") << QStringLiteral("会議") << QStringLiteral("会議");
}

void SearchIndexTest::folding()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(searchindex::fold(text), folded);
}

// The text check takes short cuts for terms of ASCII; on texts made of the
// characters that fold into ASCII, decompose, compose or combine, it must
// still answer exactly what folding the whole text would.
void SearchIndexTest::foldedContainsMatchesFolding()
{
    // A named connection, removed only after the inner block has destroyed every database and
    // query object using it.
    const QString connection = QStringLiteral("fold-check");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
        // fold_contains exists only on connections where registerFunctions has added it.
        QVERIFY(searchindex::registerFunctions(database));
        const QStringList pieces{
            QStringLiteral("meeting"), QStringLiteral(" "),      QStringLiteral("report"),
            QStringLiteral("e"),       QStringLiteral("n"),      QStringLiteral("\u0301"),
            QStringLiteral("\u0323"),  QStringLiteral("\u00e9"), QStringLiteral("\u0130"),
            QStringLiteral("\u212a"),  QStringLiteral("\ufb01"), QStringLiteral("ｍｅｅｔ"),
            QStringLiteral("①"),       QStringLiteral("\u3000"), QStringLiteral("\u309b"),
            QStringLiteral("ｶﾞ"),      QStringLiteral("会議"),   QStringLiteral("、"),
            QStringLiteral("（"),      QStringLiteral("\u01c5"), QStringLiteral("\u212b"),
            QStringLiteral("\u0345"),  QStringLiteral("\u00df"), QStringLiteral("\u0149"),
            QStringLiteral("𠮷"),      QStringLiteral("\u1100"), QStringLiteral("\u1161")};
        const QStringList terms{
            QStringLiteral("e"),      QStringLiteral("meet"), QStringLiteral("meeting report"),
            QStringLiteral("fi"),     QStringLiteral("k"),    QStringLiteral("1"),
            QStringLiteral(" "),      QStringLiteral("n"),    QStringLiteral("ss"),
            QStringLiteral("ting r"), QStringLiteral("i"),    QStringLiteral("ne")};
        // The fixed seed makes the 3000 random texts the same on every run, so a failure repeats.
        QRandomGenerator random(1234);
        QSqlQuery query(database);
        QVERIFY(query.prepare(QStringLiteral("SELECT fold_contains(?,?)")));
        int disagreements = 0;
        QString firstDisagreement;
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // Texts of 1 to 8 pieces mix ASCII, combining marks, compatibility forms and surrogate
            // pairs.
            const int length = 1 + int(random.bounded(8));
            for (int i = 0; i < length; ++i)
                text += pieces.at(int(random.bounded(pieces.size())));
            // Stored texts are case-folded.
            text = text.toCaseFolded();
            for (const QString& term : terms) {
                const QString folded = searchindex::fold(term);
                query.bindValue(0, text);
                query.bindValue(1, folded);
                QVERIFY(query.exec() && query.next());
                // The expected answer folds the whole text in C++, the way the short cuts must
                // agree with.
                const bool expected = searchindex::fold(text).contains(folded);
                // Every disagreement is counted, but only the first is kept for the failure
                // message.
                if (query.value(0).toBool() != expected && disagreements++ == 0)
                    firstDisagreement = term + QStringLiteral(" in ") + text;
            }
        }
        QVERIFY2(disagreements == 0, qPrintable(firstDisagreement));
    }
    QSqlDatabase::removeDatabase(connection);
}

void SearchIndexTest::matchesScan_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<qint64>("inInbox");

    // INBOX lists its 13 stored corpus rows minus uid 12, moved away, plus archive 2, moved in,
    // then all 4100 fillers: 4113.
    const qint64 all = 12 + 1 + fillerCount;
    QTest::newRow("empty") << QString() << all;
    QTest::newRow("latin") << QStringLiteral("report") << qint64(2);
    QTest::newRow("latin upper case") << QStringLiteral("REPORT") << qint64(2);
    QTest::newRow("latin common") << QStringLiteral("meeting") << qint64(fillerCount);
    QTest::newRow("inside a word") << QStringLiteral("eport") << qint64(2);
    QTest::newRow("start of a word") << QStringLiteral("meet") << qint64(fillerCount);
    QTest::newRow("across a space") << QStringLiteral("ly rep") << qint64(1);
    QTest::newRow("word and punctuation") << QStringLiteral("report:") << qint64(1);
    // "ee" matches every filler's "meeting" and uid 1's "See", hence one more than the fillers.
    QTest::newRow("latin 2 common") << QStringLiteral("ee") << qint64(fillerCount + 1);
    QTest::newRow("latin 1 everywhere") << QStringLiteral("e") << all;
    // Beyond the fillers, uid 2 (会議) and uid 11 (会社) hold 会, while only uid 2 holds 会議.
    QTest::newRow("ja 1") << QStringLiteral("会") << qint64(fillerCount + 2);
    QTest::newRow("ja 2 common") << QStringLiteral("会議") << qint64(fillerCount + 1);
    // INBOX uids 2, 8 and 11 plus archive:2, moved in, hold 東京: 4.
    QTest::newRow("ja 2") << QStringLiteral("東京") << qint64(4);
    QTest::newRow("ja 2 kanji and kana") << QStringLiteral("食べ") << qint64(1);
    QTest::newRow("ja 3") << QStringLiteral("東京で") << qint64(1);
    QTest::newRow("ja 4") << QStringLiteral("よろしく") << qint64(1);
    QTest::newRow("ja 5") << QStringLiteral("お願いしま") << qint64(1);
    QTest::newRow("mixed") << QStringLiteral("tokyo東京") << qint64(1);
    QTest::newRow("full-width term") << QStringLiteral("ＵＳＢ") << qint64(1);
    QTest::newRow("term for full-width text") << QStringLiteral("Usb") << qint64(1);
    QTest::newRow("half-width term") << QStringLiteral("ｶﾀｶﾅ") << qint64(1);
    QTest::newRow("term for half-width text") << QStringLiteral("カタカナ") << qint64(1);
    QTest::newRow("percent") << QStringLiteral("%") << qint64(2);
    QTest::newRow("underscore") << QStringLiteral("_") << qint64(2);
    QTest::newRow("percent underscore") << QStringLiteral("%_") << qint64(1);
    QTest::newRow("number and percent") << QStringLiteral("100%") << qint64(1);
    QTest::newRow("double quote") << QStringLiteral("\"it's") << qint64(1);
    QTest::newRow("single quote") << QStringLiteral("'") << qint64(1);
    QTest::newRow("punctuation") << QStringLiteral("a.b-c/d") << qint64(1);
    QTest::newRow("colon and space") << QStringLiteral(": ") << qint64(2);
    QTest::newRow("words with spaces") << QStringLiteral("re: fw:") << qint64(1);
    QTest::newRow("name with space") << QStringLiteral("山田 太郎") << qint64(1);
    QTest::newRow("phrase from inside a word")
        << QStringLiteral("eting note") << qint64(fillerCount);
    QTest::newRow("phrase from a separator") << QStringLiteral(" report") << qint64(2);
    QTest::newRow("phrase into a number") << QStringLiteral("report: 1") << qint64(1);
    QTest::newRow("phrase of three words") << QStringLiteral("e the r") << qint64(1);
    // The fillers have a single space there, so two spaces match nothing.
    QTest::newRow("phrase with another separator") << QStringLiteral("ting  note") << qint64(0);
    // More words begin with the last part than are asked for one by one.
    QTest::newRow("phrase into many words") << QStringLiteral("filler 1") << qint64(1111);
    // "Filler 10", 100 to 109 and 1000 to 1099: 1 + 10 + 100 = 111.
    QTest::newRow("phrase between many words") << QStringLiteral("r 10") << qint64(111);
    QTest::newRow("address") << QStringLiteral("yamada@example.jp") << qint64(1);
    QTest::newRow("beyond the basic plane") << QStringLiteral("𠮷") << qint64(1);
    QTest::newRow("beyond the basic plane, 2") << QStringLiteral("𠮷野") << qint64(1);
    QTest::newRow("only in Cc") << QStringLiteral("secretcc") << qint64(0);
    QTest::newRow("nowhere") << QStringLiteral("zzz") << qint64(0);
    // The search text joins the fields with line feeds; a term holding one
    // is found within a field only, and a lone surrogate is not U+FFFD.
    QTest::newRow("line break inside a body") << QStringLiteral("line\nsecond") << qint64(1);
    QTest::newRow("line break alone") << QStringLiteral("\n") << qint64(1);
    QTest::newRow("line break between subject and sender")
        << QStringLiteral("lines\nsender") << qint64(0);
    QTest::newRow("line break between To and body")
        << QStringLiteral("example.org\nsee") << qint64(0);
    QTest::newRow("line break between sender address and To")
        << QStringLiteral("sender@example.org\nuser") << qint64(0);
    QTest::newRow("replacement character") << QStringLiteral("\ufffd") << qint64(1);
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << qint64(0);
    QTest::newRow("lone surrogate after text")
        << QStringLiteral("line ") + QChar(0xdc00) << qint64(0);
}

// Every term, in both folders and three orders and filters, lists the same
// messages in the same order as the plain scan: with nothing indexed yet,
// part indexed, and everything indexed.
void SearchIndexTest::matchesScan()
{
    QFETCH(QString, term);
    QFETCH(qint64, inInbox);

    // Back to a file whose rows all wait for indexing.
    QCOMPARE(Inspector(path).exec(QStringLiteral("UPDATE search_state SET value=0 WHERE "
                                                 "key='scheme'")),
             QString());
    StoreConnection store(path);
    QCOMPARE(store.openError, QString());
    QCOMPARE(store.lists.search, messagepages::SearchSupport::Index);
    const Inspector inspector(path);
    QCOMPARE(inspector.value(QStringLiteral("SELECT COUNT(*) FROM search_docs")).toInt(), 0);

    // The same queries run with every row waiting, after one batch of a single row, and after
    // indexing finishes.
    for (const char* state : {"queued", "partly indexed", "indexed"}) {
        if (qstrcmp(state, "partly indexed") == 0) {
            bool more = false;
            // A one-row batch must leave more set, since thousands of rows still wait.
            QCOMPARE(searchindex::indexBatch(store.database, 1, more), QString());
            QVERIFY(more);
        } else if (qstrcmp(state, "indexed") == 0) {
            QCOMPARE(indexEverything(store.database), QString());
            QCOMPARE(inspector.value(waitingRows).toInt(), 0);
        }
        for (const QString& folder : {inbox, archive}) {
            for (int variant = 0; variant < 3; ++variant) {
                const MailQuery query = searchQuery(folder, term, variant);
                qint64 total = -1;
                QString error;
                const QStringList listed = storeListing(store, query, total, error);
                const QString where = QStringLiteral("%1, %2, variant %3")
                                          .arg(QLatin1String(state), folder)
                                          .arg(variant);
                QVERIFY2(error.isEmpty(), qPrintable(where + QLatin1String(": ") + error));
                const QStringList expected = scanListing(inspector, query);
                // Only the first 20 entries of each listing go into the failure message.
                QVERIFY2(listed == expected,
                         qPrintable(where + QLatin1String(": ") + listed.mid(0, 20).join(u',') +
                                    QLatin1String(" instead of ") +
                                    expected.mid(0, 20).join(u',')));
                // Every total must equal the scan's count; the data row's count applies only to
                // INBOX newest-first without filters.
                QCOMPARE(total, qint64(expected.size()));
                if (folder == inbox && variant == 0)
                    QCOMPARE(total, inInbox);
                // An anchor opens the page that holds it, wherever it sorts.
                for (const int at : {0, int(expected.size()) / 2, int(expected.size()) - 1}) {
                    // An empty listing gives -1 and 0, both out of range, so nothing is anchored
                    // then.
                    if (at < 0 || at >= expected.size())
                        continue;
                    const QStringList anchor = expected.at(at).split(u':');
                    MailQuery anchored = query;
                    anchored.pageSize = 7;
                    anchored.page = 1;
                    // The query still asks for page 1; the anchor alone must move it to the page
                    // that holds the row.
                    anchored.anchorUid = anchor.at(1).toLongLong();
                    anchored.anchorUidValidity = validity;
                    anchored.anchorStorageFolder = anchor.at(0);
                    MailPage page;
                    messagepages::load(
                        store.database, anchored, store.lists, [] { return true; }, page);
                    QCOMPARE(page.error, QString());
                    QCOMPARE(page.query.page, at / 7 + 1);
                    QVERIFY(describe(page.messages).contains(expected.at(at)));
                }
            }
        }
    }
}

MailPage SearchIndexTest::loadPage(AccountRepository& repository, const MailQuery& query)
{
    // The log is attached before the request so the answer cannot arrive unseen.
    SignalLog answer(repository, &AccountRepository::pageLoaded);
    repository.loadPage(query);
    if (!answer.waitFor())
        return MailPage{query, -1, {}, QStringLiteral("no answer")};
    return answer.entries.first().first().value<MailPage>();
}

bool SearchIndexTest::waitUntilIndexed(const QString& file)
{
    const Inspector inspector(file);
    // Polls every 20 ms for at most 500 rounds, about 10 s.
    for (int i = 0; i < 500; ++i) {
        if (inspector.value(waitingRows).toInt() == 0)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Searches through the repository in both folders and the three variants,
// compared with the plain scan; returns what differs.
QStringList SearchIndexTest::repositoryMismatches(AccountRepository& repository,
                                                  const QString& file, const QStringList& terms)
{
    QStringList differences;
    // The searches still run, so their differences are reported alongside.
    if (!waitUntilIndexed(file))
        differences.append(QStringLiteral("index never complete"));
    const Inspector inspector(file);
    for (const QString& term : terms) {
        for (const QString& folder : {inbox, archive, trash}) {
            for (int variant = 0; variant < 3; ++variant) {
                const MailQuery query = searchQuery(folder, term, variant);
                const MailPage page = loadPage(repository, query);
                const QStringList listed = describe(page.messages);
                const QStringList expected = scanListing(inspector, query);
                // A page counts as different on an error, a different order or a total unequal to
                // the scan's.
                if (!page.error.isEmpty() || listed != expected || page.total != expected.size())
                    differences.append(
                        QStringLiteral("%1 in %2 (%3): %4 [%5] instead of %6")
                            .arg(term, folder)
                            .arg(variant)
                            .arg(listed.join(u','), page.error, expected.join(u',')));
            }
        }
    }
    return differences;
}

// The index follows every kind of write: synchronization commits (new,
// vanished and re-flagged messages), flag changes, pending moves and their
// completion, a folder rename, the removal of the account and a cache reset.
void SearchIndexTest::followsChanges()
{
    const QString file = directory.filePath(QStringLiteral("changes.sqlite"));
    QCOMPARE(storetest::createDatabaseWithAccount(file, accountId), QString());
    QCOMPARE(seedCorpus(file, false), QString());
    const QStringList terms{QStringLiteral("report"), QStringLiteral("東京"), QStringLiteral("会"),
                            QStringLiteral("fresh"),  QStringLiteral("新着"), QStringLiteral("e")};
    auto repository = std::make_unique<AccountRepository>(file);
    // Before any change the repository must already agree with the scan, after indexing the fresh
    // file.
    QStringList differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));

    // A synchronization of INBOX: 1-3 and 12 kept (2 now unread), 4-11 gone,
    // 20 and 21 new.
    Steps steps;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> reused;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}));
        steps.check(
            "reuse",
            store.reuseMessages(
                QString(),
                {{1, false, false}, {2, false, false}, {3, true, false}, {12, false, false}},
                reused));
        QList<MailRecord> fresh;
        for (const qint64 uid : {20, 21}) {
            CachedMail mail(inbox, uid, 0, baseDateMs + uid * 1000,
                            QStringLiteral("新着 fresh %1").arg(uid));
            // The full-width body of uid 21 must still be found by "fresh" after folding.
            mail.body = uid == 20 ? QStringLiteral("東京 report") : QStringLiteral("ｆｒｅｓｈ");
            fresh.append(storetest::cachedRecord(accountId, validity, mail));
        }
        steps.check("stage", store.stageMessages(QString(), fresh));
        steps.check("retain", store.retainUids(accountId, {1, 2, 3, 12, 20, 21}));
        steps.check(
            "commit",
            store.commitSync(QString(), 6,
                             {{inbox, u'/', {}, 0}, {archive, u'/', {}, 0}, {trash, u'/', {}, 0}},
                             false, false));
        store.abortSync(QString());
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(u'\n')));
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));

    // A flag change shows in the unread filter at once.
    {
        // Attached before setFlag, so the flagsUpdated emission is caught.
        SignalLog updated(*repository, &AccountRepository::flagsUpdated);
        repository->setFlag(storetest::identity(accountId, validity, inbox, 20), false, true);
        QVERIFY(updated.waitFor());
    }
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));

    // A move to Trash lists the message there before and after the server
    // confirms it under a new UID.
    {
        SignalLog finished(*repository, &AccountRepository::localOperationFinished);
        repository->queueMove(QStringLiteral("move-20"),
                              storetest::identity(accountId, validity, inbox, 20), trash);
        QVERIFY(finished.waitFor());
        // The second signal argument must be empty for the move to count as done.
        QCOMPARE(finished.entries.first().at(1).toString(), QString());
    }
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
    onWorker([&] {
        QList<quillbrook::PendingMove> moves;
        qint64 revision = 0;
        steps.check("revision", repository->moveRevision(accountId, revision));
        // Fetches the moves pending up to the current revision; only the move of uid 20 is
        // finished, under the new uid 500.
        steps.check("moves", repository->pendingMoves(accountId, 0, revision, moves));
        for (const quillbrook::PendingMove& move : std::as_const(moves)) {
            if (move.uid == 20)
                steps.check("finish", repository->finishMove(move, validity, 500));
        }
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(u'\n')));
    // After finishMove the row is stored in Trash under uid 500, with no pending move left to
    // redirect it.
    QCOMPARE(Inspector(file).rows(QStringLiteral("SELECT folder FROM cache_index WHERE uid=500")),
             QStringList{trash});
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));

    // Removing the account removes its messages from every search; the same
    // account id with other messages finds only those.
    {
        SignalLog removed(*repository, &AccountRepository::removed);
        repository->removeAccount(accountId);
        QVERIFY(removed.waitFor());
    }
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
    // The repository is closed before the account is created again in the same file.
    repository.reset();
    QCOMPARE(storetest::createDatabaseWithAccount(file, accountId), QString());
    {
        Inspector inspector(file);
        CachedMail mail(inbox, 1, 0, baseDateMs, QStringLiteral("after removal"));
        mail.body = QStringLiteral("東京 fresh");
        QCOMPARE(storetest::seedCachedMail(inspector, accountId, validity, {mail}), QString());
        QCOMPARE(inspector.exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,?,'/','[]',0)"),
                                {accountId, inbox}),
                 QString());
    }
    // A new repository over the refilled file must find only the one message seeded after the
    // removal.
    repository = std::make_unique<AccountRepository>(file);
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));

    // A cache reset wipes the account's mail before the next synchronization.
    QCOMPARE(Inspector(file).exec(QStringLiteral("INSERT INTO cache_reset VALUES(?)"), {accountId}),
             QString());
    onWorker([&] {
        // prepareSync is where the cache_reset row takes effect, leaving cache_index empty.
        steps.check("prepare", repository->prepareSync(storetest::makeAccount(accountId)));
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(u'\n')));
    QCOMPARE(Inspector(file).value(QStringLiteral("SELECT COUNT(*) FROM cache_index")).toInt(), 0);
    differences = repositoryMismatches(*repository, file, terms);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
}

// Indexing leaves the processor and the store to a synchronization run for
// as long as it lasts, also between its store calls, and resumes after it.
void SearchIndexTest::waitsForSynchronizationRuns()
{
    const QString file = directory.filePath(QStringLiteral("runs.sqlite"));
    QVERIFY(QFile::copy(path, file));
    QCOMPARE(Inspector(file).exec(QStringLiteral("UPDATE search_state SET value=0 WHERE "
                                                 "key='scheme'")),
             QString());
    auto repository = std::make_unique<AccountRepository>(file);
    // The run begins before the waiting rows are counted, so no indexing can slip in first.
    onWorker([&] { repository->beginSyncRun(); });
    const int waiting = Inspector(file).value(waitingRows).toInt();
    QVERIFY(waiting > 0);
    // 1.5 s with an unchanged count shows indexing stays paused during the run.
    QTest::qWait(1500);
    QCOMPARE(Inspector(file).value(waitingRows).toInt(), waiting);
    onWorker([&] { repository->endSyncRun(); });
    // Once the run ends, indexing resumes and every row gets indexed.
    QVERIFY(waitUntilIndexed(file));
}

// A process killed while it commits or indexes leaves a file that passes
// the integrity checks and answers every search like the plain scan, before
// and after the rest is indexed.
void SearchIndexTest::survivesKill()
{
    const QString file = directory.filePath(QStringLiteral("killed.sqlite"));
    QVERIFY(QFile::copy(path, file));
    QCOMPARE(Inspector(file).exec(QStringLiteral("UPDATE search_state SET value=0 WHERE "
                                                 "key='scheme'")),
             QString());
    // Three delays let the kill land at different points of the child's commit, index and rebuild
    // loop.
    for (const int delayMs : {30, 120, 400}) {
        QProcess child;
        // The child is this same binary, sent to indexUntilKilled by the flag main checks.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--index-until-killed"), file});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(30000));
        QTest::qWait(delayMs);
        // The child must still be running, so the kill interrupts work and does not find a process
        // that already exited.
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished());

        // Opening the killed file must succeed before its integrity and answers are checked.
        StoreConnection store(file);
        QCOMPARE(store.openError, QString());
        QCOMPARE(integrity(Inspector(file)), QStringLiteral("ok"));
        const QStringList terms{QStringLiteral("meeting"), QStringLiteral("会"),
                                QStringLiteral("東京で"), QStringLiteral("ｶﾀｶﾅ")};
        // Searches must match the scan with a partial index, then again after the rest is indexed.
        QStringList differences = mismatches(store, terms);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
        QCOMPARE(indexEverything(store.database), QString());
        differences = mismatches(store, terms);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
        QCOMPARE(integrity(Inspector(file)), QStringLiteral("ok"));
    }
}

// A lighter check than matchesScan: newest first only, without filters, in INBOX and Archive.
QStringList SearchIndexTest::mismatches(StoreConnection& store, const QStringList& terms)
{
    QStringList differences;
    const Inspector inspector(store.database.databaseName());
    for (const QString& term : terms) {
        for (const QString& folder : {inbox, archive}) {
            const MailQuery query = searchQuery(folder, term, 0);
            qint64 total = 0;
            QString error;
            const QStringList listed = storeListing(store, query, total, error);
            if (!error.isEmpty() || listed != scanListing(inspector, query))
                differences.append(term + QLatin1String(" in ") + folder + QLatin1String(" ") +
                                   error);
        }
    }
    return differences;
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Child mode is chosen before QTest runs, so the child never runs the test slots.
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--index-until-killed"))
        return indexUntilKilled(arguments.at(2));
    // The test object is built by hand in this main so that the child mode above could be added.
    SearchIndexTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_search_index.moc"
