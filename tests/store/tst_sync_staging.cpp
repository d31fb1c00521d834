/*
 * Exercises AccountRepository's sync staging and the syncstaging and commitSync functions beneath
 * it. A session opened by beginSync under a key gathers reused cached UIDs through reuseMessages,
 * downloaded sources through stageMessages and the live UIDs through retainUids. commitSync then
 * applies them to folders, messages, index rows, pending flags and folder state in one step, and
 * abortSync ends the session. Each test gets a fresh schema with two accounts and waits for the
 * repository's loaded signal before writing. Store calls run inside onWorker with failures
 * gathered in Steps, and results are read back through separate Inspector connections.
 */
#include "AccountDocument.h"
#include "AccountRepository.h"
#include "MessageIndex.h"
#include "StoreConnection.h"
#include "StoreSql.h"
#include "StoreTestSupport.h"
#include "SyncCommit.h"
#include "SyncStaging.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using quillbrook::AccountRepository;
using quillbrook::MailFolder;
using quillbrook::MailRecord;
using quillbrook::ReuseCandidate;
using storetest::Inspector;
using storetest::message;
using storetest::onWorker;
using storetest::Steps;

namespace {

// The account every session runs for. otherAccountId is inserted beside it so that wipes and
// commits can be shown to leave a second account's rows alone.
const QString accountId = QStringLiteral("0a0a0a0a-0000-4000-8000-00000000000a");
const QString otherAccountId = QStringLiteral("0b0b0b0b-0000-4000-8000-00000000000b");
const QString inbox = QStringLiteral("INBOX");
// The UIDVALIDITY most sessions and seeded INBOX rows use. A cached INBOX row with another value
// counts as left over from an earlier generation of the folder.
constexpr qint64 validity = 7;
// Milliseconds in a day, 24 × 60 × 60 × 1000.
constexpr qint64 dayMs = 86400000;

// The file change counter of the database header, which every committed
// write transaction advances.
quint32 changeCounter(const QString& path)
{
    // Any failure to read the header gives 0, which quietResyncLeavesTheFileAlone rejects, so an
    // unreadable file cannot pass as an unchanged counter.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(24))
        return 0;
    const QByteArray bytes = file.read(4);
    if (bytes.size() != 4)
        return 0;
    // Assembles the four bytes most significant first. Each byte goes through quint8 so that a
    // byte of 0x80 or more is not sign-extended into the higher bits. For example, bytes 00 00 01
    // 02 give 258.
    return (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) |
           (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3]));
}

QStringList attachedDatabases(QSqlDatabase& database)
{
    QStringList names;
    QSqlQuery query(database);
    if (quillbrook::executeSql(query, QStringLiteral("PRAGMA database_list")).isEmpty()) {
        while (query.next())
            names.append(query.value(1).toString());
    }
    return names;
}

// A fixed base plus n days in milliseconds. Fractions place a boundary between two days: day(2.5)
// lies 12 hours after day(2) and before day(3).
qint64 day(double n)
{
    return 1700000000000LL + static_cast<qint64>(n * dayMs);
}

// One folder with '/' as separator, a single attribute and the given unread count, in the form
// commitSync takes its folder list.
MailFolder folder(const QString& name, qint64 unread = 0)
{
    return {name, QLatin1Char('/'), {QByteArrayLiteral("\\HasNoChildren")}, unread};
}

QList<MailFolder> folderList(const QStringList& names)
{
    QList<MailFolder> folders;
    for (const QString& name : names)
        folders.append(folder(name));
    return folders;
}

// The account as compact JSON, stored as the third value of its accounts row in init.
QString compactConfig(const quillbrook::Account& account)
{
    return QString::fromUtf8(
        QJsonDocument(quillbrook::accountToJson(account)).toJson(QJsonDocument::Compact));
}

// Gives every UID the same server flags, split into the seen and important booleans of a
// candidate. For example, flags = FlagImportant yields seen false and important true.
QList<ReuseCandidate> reuseList(const QList<qint64>& uids, int flags)
{
    QList<ReuseCandidate> items;
    for (const qint64 uid : uids)
        items.append(
            {uid, (flags & quillbrook::FlagSeen) != 0, (flags & quillbrook::FlagImportant) != 0});
    return items;
}

// Dating each message day(uid) makes UID order also date order, so a boundary such as day(2.5)
// separates UIDs 1 and 2 from 3 onward.
QList<MailRecord> messages(const QString& folder, const QList<qint64>& uids, int flags = 0)
{
    QList<MailRecord> records;
    for (const qint64 uid : uids)
        records.append(message(accountId, folder, validity, uid, flags, day(uid)));
    return records;
}

// Inclusive at both ends. range(1, 101) has 101 values, one more than the refusal tests let a
// batch hold.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> values;
    for (qint64 value = first; value <= last; ++value)
        values.append(value);
    return values;
}

} // namespace

Q_DECLARE_METATYPE(QList<quillbrook::ReuseCandidate>)

class SyncStagingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commitForms_data();
    void commitForms();
    void countCheck_data();
    void countCheck();
    void failedCommitLeavesCacheUnchanged_data();
    void failedCommitLeavesCacheUnchanged();
    void stagingRefusals_data();
    void stagingRefusals();
    void reuseRefusals_data();
    void reuseRefusals();
    void reuseOutsideRecentWindow();
    void retainUids();
    void keptMessagesFollowTheLiveList_data();
    void keptMessagesFollowTheLiveList();
    void recentBoundary_data();
    void recentBoundary();
    void prepareSync_data();
    void prepareSync();
    void abortKeepsOtherSessions();
    void stagingFileEndsWithTheLastSession();
    void quietResyncLeavesTheFileAlone_data();
    void quietResyncLeavesTheFileAlone();
    void concurrentSessions();
    void unchangedFolderWritesNothing_data();
    void unchangedFolderWritesNothing();
    void folderListOnlyCommit();
    void unchangedFolderKeepsItsMessages_data();
    void unchangedFolderKeepsItsMessages();
    void stagedSourcesStayUnseenUntilCommit_data();
    void stagedSourcesStayUnseenUntilCommit();
    void laterStepsDecideTheFlags_data();
    void laterStepsDecideTheFlags();
    void stagedIndexRowsMatchTheCachedForm();

private:
    // The cache every commit-form case starts from.
    void seedScenario();
    // Opens a new Inspector connection per call, separate from the repository's, so each read
    // shows what another connection of the file sees.
    QStringList rows(const QString& sql, const QVariantList& values = {}) const
    {
        return Inspector(path).rows(sql, values);
    }
    // Reads uid|flags pairs. The same query on cache_messages and on cache_index lets a test
    // require that both tables agree row for row.
    QStringList folderRows(const QString& table, const QString& folder) const
    {
        return rows(QStringLiteral("SELECT uid,flags FROM ") + table +
                        QStringLiteral(" WHERE account=? AND folder=? ORDER BY uid"),
                    {accountId, folder});
    }

    QTemporaryDir directory;
    QString path;
    std::unique_ptr<AccountRepository> repository;
};

void SyncStagingTest::init()
{
    path = directory.filePath(storetest::newId() + QStringLiteral(".sqlite"));
    {
        // Opened and closed inside the scope, so the schema exists before Inspector inserts the
        // accounts and this connection does not stay open.
        quillbrook::StoreConnection schema(path);
        QCOMPARE(schema.openError, QString());
    }
    Inspector inspector(path);
    for (const QString& id : {accountId, otherAccountId}) {
        QCOMPARE(inspector.exec(QStringLiteral("INSERT INTO accounts VALUES(?,0,?)"),
                                {id, compactConfig(storetest::makeAccount(id))}),
                 QString());
    }
    repository = std::make_unique<AccountRepository>(path);
    // Seeding waits for the store's open: a schema transaction running
    // against the test's writes could refuse the open.
    storetest::SignalLog started(*repository, &AccountRepository::loaded);
    QVERIFY(started.waitFor());
}

void SyncStagingTest::cleanup()
{
    repository.reset();
}

void SyncStagingTest::seedScenario()
{
    Inspector inspector(path);
    // Stored unread counts, such as 9 for INBOX, differ from what the cached messages give, so a
    // commit that recounts a folder shows in its expected row.
    const QStringList folders{
        QStringLiteral("INSERT INTO cache_folders VALUES(?,'INBOX','/','[]',9)"),
        QStringLiteral("INSERT INTO cache_folders VALUES(?,'Archive','/','[]',0)"),
        QStringLiteral("INSERT INTO cache_folders VALUES(?,'INBOX/Sub','/','[]',1)"),
        QStringLiteral("INSERT INTO cache_folders VALUES(?,'Gone','/','[]',1)"),
    };
    for (const QString& sql : folders)
        QCOMPARE(inspector.exec(sql, {accountId}), QString());
    // INBOX holds UIDs 1–4 at validity 7 and UID 9 at validity 6; INBOX/Sub and Gone hold one
    // message each.
    const QList<MailRecord> cached{
        message(accountId, inbox, validity, 1, quillbrook::FlagSeen, day(1)),
        // Seen locally, not yet on the server.
        message(accountId, inbox, validity, 2, quillbrook::FlagSeen, day(2)),
        message(accountId, inbox, validity, 3, 0, day(3)),
        // Marked unread locally; the server no longer has it.
        message(accountId, inbox, validity, 4, 0, day(4)),
        // Left from before a UIDVALIDITY change.
        message(accountId, inbox, 6, 9, quillbrook::FlagSeen, day(1)),
        message(accountId, QStringLiteral("INBOX/Sub"), 1, 1, 0, day(1)),
        message(accountId, QStringLiteral("Gone"), 3, 1, 0, day(1)),
    };
    for (const MailRecord& record : cached)
        QCOMPARE(storetest::seedMessage(inspector, record), QString());
    // The values after uid are mask and enabled, as commitForms reads them back, then one more.
    // UID 2 has mask 1 and enabled 1, UID 4 has mask 1 and enabled 0, and Gone's UID 1 has mask 2
    // and enabled 1.
    const QStringList pending{
        QStringLiteral("INSERT INTO pending_flags VALUES(?,'INBOX',7,2,1,1,1)"),
        QStringLiteral("INSERT INTO pending_flags VALUES(?,'INBOX',7,4,1,0,2)"),
        QStringLiteral("INSERT INTO pending_flags VALUES(?,'Gone',3,1,2,1,3)"),
    };
    for (const QString& sql : pending)
        QCOMPARE(inspector.exec(sql, {accountId}), QString());
}

void SyncStagingTest::commitForms_data()
{
    // key is the session key, empty for the account's own session. boundary 0 means no recent
    // window, and expectedCount -1 skips the count check.
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("additive");
    QTest::addColumn<bool>("targetOnly");
    QTest::addColumn<qint64>("boundary");
    QTest::addColumn<qint64>("expectedCount");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("expectedInbox");
    QTest::addColumn<QStringList>("expectedFolders");
    QTest::addColumn<QStringList>("expectedOthers");
    QTest::addColumn<QStringList>("expectedPending");
    QTest::addColumn<QStringList>("expectedState");

    // Archive is listed but INBOX/Sub and Gone are not, so a full commit removes those two with
    // their messages and pending changes.
    const QStringList fullList{QStringLiteral("INBOX"), QStringLiteral("Archive")};
    // 1 and 3 unread from the server, 2 stays seen because of its pending
    // change, 3 important, 5 and 6 new; 4 vanished.
    const QStringList refreshedInbox{QStringLiteral("1|0"), QStringLiteral("2|1"),
                                     QStringLiteral("3|2"), QStringLiteral("5|0"),
                                     QStringLiteral("6|1")};
    // A commit that is not additive records INBOX at UIDVALIDITY 7 in folder_state.
    const QStringList inboxState{QStringLiteral("INBOX|7")};

    // INBOX unread 3 counts UIDs 1, 3 and 5, whose flags are 0 or only the important bit 2, while
    // 2 and 6 carry the seen bit 1. The pending change of vanished UID 4 goes and that of UID 2
    // stays.
    QTest::newRow("plain commit with the full folder list")
        << QStringLiteral("pass-1") << false << false << qint64(0) << qint64(5) << fullList
        << refreshedInbox << QStringList{QStringLiteral("Archive|0"), QStringLiteral("INBOX|3")}
        << QStringList{} << QStringList{QStringLiteral("INBOX|2|1|1")} << inboxState;
    // The empty key reaches the same session through the account, and the result must match the
    // keyed row exactly.
    QTest::newRow("plain commit under the account's own key")
        << QString() << false << false << qint64(0) << qint64(5) << fullList << refreshedInbox
        << QStringList{QStringLiteral("Archive|0"), QStringLiteral("INBOX|3")} << QStringList{}
        << QStringList{QStringLiteral("INBOX|2|1|1")} << inboxState;
    // Nothing unlisted or unretained goes: UID 4, INBOX/Sub, Gone and all three pending changes
    // stay, and INBOX unread becomes 4 (UIDs 1, 3, 4 and 5). Only UID 9 of validity 6 is dropped,
    // and folder_state gets no row.
    QTest::newRow("additive keeps what it did not see, except an old UIDVALIDITY")
        << QStringLiteral("pass-1") << true << false << qint64(0) << qint64(-1) << fullList
        << QStringList{QStringLiteral("1|0"), QStringLiteral("2|1"), QStringLiteral("3|2"),
                       QStringLiteral("4|0"), QStringLiteral("5|0"), QStringLiteral("6|1")}
        << QStringList{QStringLiteral("Archive|0"), QStringLiteral("Gone|1"),
                       QStringLiteral("INBOX|4"), QStringLiteral("INBOX/Sub|1")}
        << QStringList{QStringLiteral("Gone|1"), QStringLiteral("INBOX/Sub|1")}
        << QStringList{QStringLiteral("Gone|1|2|1"), QStringLiteral("INBOX|2|1|1"),
                       QStringLiteral("INBOX|4|1|0")}
        << QStringList{};
    // INBOX is the target, so its child INBOX/Sub goes with its message. Archive and Gone stay
    // although unlisted, and the listed Other is not added.
    QTest::newRow("target only touches the target and its descendants")
        << QStringLiteral("pass-1") << false << true << qint64(0) << qint64(5)
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("Other")} << refreshedInbox
        << QStringList{QStringLiteral("Archive|0"), QStringLiteral("Gone|1"),
                       QStringLiteral("INBOX|3")}
        << QStringList{QStringLiteral("Gone|1")}
        << QStringList{QStringLiteral("Gone|1|2|1"), QStringLiteral("INBOX|2|1|1")} << inboxState;
    // Messages dated up to the boundary are outside the run: 1 keeps its
    // cached flags although the server reported it unread.
    QTest::newRow("recent window")
        << QStringLiteral("pass-1") << false << false << day(2.5) << qint64(-1) << fullList
        << QStringList{QStringLiteral("1|1"), QStringLiteral("2|1"), QStringLiteral("3|2"),
                       QStringLiteral("5|0"), QStringLiteral("6|1")}
        << QStringList{QStringLiteral("Archive|0"), QStringLiteral("INBOX|2")} << QStringList{}
        << QStringList{QStringLiteral("INBOX|2|1|1")} << inboxState;
}

void SyncStagingTest::commitForms()
{
    QFETCH(QString, key);
    QFETCH(bool, additive);
    QFETCH(bool, targetOnly);
    QFETCH(qint64, boundary);
    QFETCH(qint64, expectedCount);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, expectedInbox);
    QFETCH(QStringList, expectedFolders);
    QFETCH(QStringList, expectedOthers);
    QFETCH(QStringList, expectedPending);
    QFETCH(QStringList, expectedState);

    seedScenario();
    // An invalid QDateTime is passed when the row has no boundary.
    const QDateTime window =
        boundary > 0 ? QDateTime::fromMSecsSinceEpoch(boundary, Qt::UTC) : QDateTime();
    Steps steps;
    QSet<qint64> unread;
    QSet<qint64> important;
    // Stays -1 until downloadedCount fills it, so a count that never ran shows up in the
    // comparison.
    qint64 staged = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, window, key));
        // Both 1 and 2 are cached, so both come back in the out-set. UID 2 still ends seen through
        // its pending change.
        steps.check("reuse unread", store.reuseMessages(key, reuseList({1, 2}, 0), unread));
        steps.check("reuse important",
                    store.reuseMessages(key, reuseList({3}, quillbrook::FlagImportant), important));
        // 5 is staged unseen and 6 seen, in separate batches, which brings the staged count to 2.
        steps.check("stage new", store.stageMessages(key, messages(inbox, {5})));
        steps.check("stage seen",
                    store.stageMessages(key, messages(inbox, {6}, quillbrook::FlagSeen)));
        // retainUids refuses the empty key, so the account's own session is addressed by the
        // account id. UID 4 is left out, so it vanishes unless the commit is additive.
        steps.check("retain", store.retainUids(key.isEmpty() ? accountId : key, {1, 2, 3, 5, 6}));
        // Counts staged downloads only, so reused 1–3 do not add to the 2.
        steps.check("count", store.downloadedCount(key, staged));
        // An expected count of 5 equals the retained UIDs: three reused plus two staged.
        steps.check("commit",
                    store.commitSync(key, expectedCount, folderList(listed), additive, targetOnly));
        store.abortSync(key);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(unread, (QSet<qint64>{1, 2}));
    QCOMPARE(important, QSet<qint64>{3});
    QCOMPARE(staged, qint64(2));

    // Messages and index rows are compared against the same list, so the commit must update both
    // tables alike.
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox), expectedInbox);
    QCOMPARE(folderRows(QStringLiteral("cache_index"), inbox), expectedInbox);
    // Unread counts per folder show which folders the commit recounted, kept or removed.
    QCOMPARE(rows(QStringLiteral("SELECT name,unread FROM cache_folders WHERE account=? ORDER BY "
                                 "name"),
                  {accountId}),
             expectedFolders);
    QCOMPARE(rows(QStringLiteral("SELECT folder,uid FROM cache_messages WHERE account=? AND "
                                 "folder<>'INBOX' ORDER BY folder"),
                  {accountId}),
             expectedOthers);
    QCOMPARE(rows(QStringLiteral("SELECT folder,uid FROM cache_index WHERE account=? AND "
                                 "folder<>'INBOX' ORDER BY folder"),
                  {accountId}),
             expectedOthers);
    // Pending changes of every account. Only those for folders and UIDs the commit kept may
    // remain.
    QCOMPARE(rows(QStringLiteral("SELECT folder,uid,mask,enabled FROM pending_flags ORDER BY "
                                 "folder,uid")),
             expectedPending);
    // Only commits that are not additive record the folder's UIDVALIDITY here.
    QCOMPARE(rows(QStringLiteral("SELECT folder,uidvalidity FROM folder_state")), expectedState);
    // Staged messages arrive with their metadata and search text.
    QCOMPARE(rows(QStringLiteral("SELECT json_extract(meta,'$.subject'),json_extract(meta,"
                                 "'$.date') FROM cache_index WHERE folder='INBOX' AND uid=5")),
             QStringList{QStringLiteral("Message 5 in INBOX|") + QString::number(day(5))});
    // The source of 6 is stored byte for byte as it was staged.
    QCOMPARE(rows(QStringLiteral("SELECT raw FROM cache_messages WHERE folder='INBOX' AND uid=6")),
             QStringList{QString::fromUtf8(messages(inbox, {6}).first().raw)});
}

void SyncStagingTest::countCheck_data()
{
    QTest::addColumn<QList<qint64>>("reused");
    QTest::addColumn<QList<qint64>>("staged");
    QTest::addColumn<bool>("stageFirst");
    QTest::addColumn<bool>("additive");
    QTest::addColumn<qint64>("expectedCount");
    QTest::addColumn<QString>("expectedError");

    // Returned by commitSync when the expected count does not match what the commit would keep.
    const QString changed =
        QStringLiteral("同期中にメール件数が変化しました。再試行してください。");
    // Reused {1, 2} and staged {2, 5} cover three distinct UIDs, so an expected 3 passes.
    QTest::newRow("a reused message that was also staged counts once")
        << QList<qint64>{1, 2} << QList<qint64>{2, 5} << false << false << qint64(3) << QString();
    // The same sets, with staging done before the reuse, so the order of the two calls cannot
    // change the count.
    QTest::newRow("staged first, then reused: still counted once")
        << QList<qint64>{1, 2} << QList<qint64>{2, 5} << true << false << qint64(3) << QString();
    // Four expected against the three distinct UIDs present is refused.
    QTest::newRow("one more than present")
        << QList<qint64>{1, 2} << QList<qint64>{2, 5} << false << false << qint64(4) << changed;
    // Reused {1, 2, 3} and staged {5} make four, one more than the 3 expected.
    QTest::newRow("one fewer than present")
        << QList<qint64>{1, 2, 3} << QList<qint64>{5} << false << false << qint64(3) << changed;
    // UID 50 is not cached, so only UID 1 counts and the expected 2 fails.
    QTest::newRow("uncached UIDs do not count as reused")
        << QList<qint64>{1, 50} << QList<qint64>{} << false << false << qint64(2) << changed;
    QTest::newRow("negative expectation skips the check")
        << QList<qint64>{1} << QList<qint64>{5} << false << false << qint64(-1) << QString();
    // An additive commit with nothing reused or staged must leave every snapshot row as it was.
    QTest::newRow("additive commit with nothing staged touches nothing")
        << QList<qint64>{} << QList<qint64>{} << false << true << qint64(-1) << QString();
}

void SyncStagingTest::countCheck()
{
    QFETCH(QList<qint64>, reused);
    QFETCH(QList<qint64>, staged);
    QFETCH(bool, stageFirst);
    QFETCH(bool, additive);
    QFETCH(qint64, expectedCount);
    QFETCH(QString, expectedError);

    seedScenario();
    // Taken after seeding, so the comparison sees only what the commit wrote.
    const QStringList before = storetest::snapshot(path);
    const QString key = QStringLiteral("count");
    Steps steps;
    QString commitError;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> ignored;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        if (stageFirst)
            steps.check("stage", store.stageMessages(key, messages(inbox, staged)));
        steps.check("reuse", store.reuseMessages(key, reuseList(reused, 0), ignored));
        if (!stageFirst)
            steps.check("stage", store.stageMessages(key, messages(inbox, staged)));
        // The folder list holds INBOX alone and the commit is never target-only, so only the count
        // and additive vary between rows.
        commitError = store.commitSync(key, expectedCount, folderList({inbox}), additive, false);
        store.abortSync(key);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(commitError, expectedError);
    const QStringList after = storetest::snapshot(path);
    // A refused commit, or an additive one with nothing to apply, must leave the snapshot
    // unchanged. Every other row must write something.
    if (!expectedError.isEmpty() || (additive && staged.isEmpty() && reused.isEmpty()))
        QCOMPARE(after, before);
    else
        QVERIFY(after != before);
}

void SyncStagingTest::failedCommitLeavesCacheUnchanged_data()
{
    // setup is SQL run before the session, or the marker negative, which gives the last listed
    // folder unread -1, or empty for no change.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("targetOnly");
    QTest::addColumn<QString>("expectedError");

    const QStringList fullList{QStringLiteral("INBOX"), QStringLiteral("Archive")};
    const QString invalidList = QStringLiteral("フォルダ情報が不正です。");
    // Deleting every accounts row leaves the session's account missing by the time the commit
    // runs.
    QTest::newRow("account removed meanwhile")
        << QStringLiteral("DELETE FROM accounts") << fullList << false
        << QStringLiteral("同期先アカウントがありません。");
    // A target-only commit whose list lacks the target INBOX is refused.
    QTest::newRow("target missing from a targeted list")
        << QString() << QStringList{QStringLiteral("Archive")} << true
        << QStringLiteral("更新対象のフォルダ情報がありません。");
    // A duplicate name, an empty name and a negative unread count all get the same refusal.
    QTest::newRow("duplicate folder")
        << QString()
        << QStringList{QStringLiteral("INBOX"), QStringLiteral("Archive"),
                       QStringLiteral("Archive")}
        << false << invalidList;
    QTest::newRow("empty folder name")
        << QString() << QStringList{QStringLiteral("INBOX"), QString()} << false << invalidList;
    QTest::newRow("negative unread count")
        << QStringLiteral("negative") << fullList << false << invalidList;
    // The trigger blocks every delete from cache_index, so the commit fails as soon as it removes
    // a message, after earlier statements of the same commit ran.
    QTest::newRow("message removal refused by the database")
        << QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON cache_index BEGIN SELECT "
                          "RAISE(ABORT,'index delete blocked'); END")
        << fullList << false << QStringLiteral("index delete blocked");
    // Seeded INBOX has unread 9 and the listed folder carries 0. The trigger refuses only a change
    // away from 0, so it fires on a recount that follows the folder-list write within the same
    // commit.
    QTest::newRow("the last statement refused by the database")
        << QStringLiteral("CREATE TRIGGER keep BEFORE UPDATE ON cache_folders WHEN "
                          "NEW.unread<>OLD.unread AND NEW.name='INBOX' AND OLD.unread=0 BEGIN "
                          "SELECT RAISE(ABORT,'recount blocked'); END")
        << fullList << false << QStringLiteral("recount blocked");
}

void SyncStagingTest::failedCommitLeavesCacheUnchanged()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, listed);
    QFETCH(bool, targetOnly);
    QFETCH(QString, expectedError);

    seedScenario();
    QList<MailFolder> folders = folderList(listed);
    // The negative case edits the folder list instead of the database.
    if (setup == QLatin1String("negative"))
        folders.last().unread = -1;
    else if (!setup.isEmpty())
        QCOMPARE(Inspector(path).exec(setup), QString());
    // Taken after setup, so triggers and deletions count as the starting state.
    const QStringList before = storetest::snapshot(path);

    const QString key = QStringLiteral("failing");
    Steps steps;
    QString commitError;
    qint64 stagedAfterFailure = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> ignored;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        steps.check("reuse", store.reuseMessages(key, reuseList({1, 2, 3}, 0), ignored));
        steps.check("stage", store.stageMessages(key, messages(inbox, {5, 6})));
        // 5 matches reused 1–3 plus staged 5 and 6, so the count check passes and only the row's
        // setup can refuse the commit.
        commitError = store.commitSync(key, 5, folders, false, targetOnly);
        steps.check("count", store.downloadedCount(key, stagedAfterFailure));
        store.abortSync(key);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    // Uses contains, so the expected message may sit inside longer error text.
    QVERIFY2(commitError.contains(expectedError), qPrintable(commitError));
    QCOMPARE(storetest::snapshot(path), before);
    // The session and its staged rows outlive a failed commit.
    QCOMPARE(stagedAfterFailure, qint64(2));
}

void SyncStagingTest::stagingRefusals_data()
{
    QTest::addColumn<QList<MailRecord>>("batch");
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<QString>("expectedError");

    const QString identity = QStringLiteral("同期バッチの識別情報が不正です。");
    // Builds a two-record batch whose first record, UID 20, is valid and whose second is altered
    // by edit.
    const auto edited = [](const std::function<void(MailRecord&)>& edit) {
        MailRecord record = message(accountId, inbox, validity, 30);
        edit(record);
        return QList<MailRecord>{message(accountId, inbox, validity, 20), record};
    };
    // One record over the limit gets its own message, distinct from the identity error of the
    // edited rows.
    QTest::newRow("101 records") << messages(inbox, range(1, 101)) << true
                                 << QStringLiteral("同期バッチを開始できません。");
    QTest::newRow("another folder")
        << edited([](MailRecord& r) { r.folder = QStringLiteral("Archive"); }) << true << identity;
    QTest::newRow("another account")
        << edited([](MailRecord& r) { r.accountId = otherAccountId; }) << true << identity;
    QTest::newRow("another UIDVALIDITY")
        << edited([](MailRecord& r) { r.uidValidity = 8; }) << true << identity;
    QTest::newRow("UID 0") << edited([](MailRecord& r) { r.uid = 0; }) << true << identity;
    QTest::newRow("empty source") << edited([](MailRecord& r) { r.raw.clear(); }) << true
                                  << identity;
    // 67108865 bytes is 64 MiB plus one, the smallest source over the limit.
    QTest::newRow("source over 64 MiB")
        << edited([](MailRecord& r) { r.raw = QByteArray(67108865, 'x'); }) << true << identity;
    QTest::newRow("no session") << messages(inbox, {1}) << false
                                << QStringLiteral("同期セッションがありません。");
}

void SyncStagingTest::stagingRefusals()
{
    QFETCH(QList<MailRecord>, batch);
    QFETCH(bool, withSession);
    QFETCH(QString, expectedError);

    const QString key = QStringLiteral("refusals");
    Steps steps;
    QString stageError;
    qint64 staged = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        if (withSession)
            steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        stageError = store.stageMessages(key, batch);
        // Read after the refusal. Where no session exists the value stays -1.
        steps.check("count", store.downloadedCount(key, staged));
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(stageError, expectedError);
    // The whole batch is refused, including the records before the bad one.
    QCOMPARE(staged, withSession ? qint64(0) : qint64(-1));
}

void SyncStagingTest::reuseRefusals_data()
{
    QTest::addColumn<QList<ReuseCandidate>>("batch");
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<QString>("expectedError");

    const QString badUid = QStringLiteral("再利用バッチのUIDが不正です。");
    // 101 candidates exceed the limit and get their own message.
    QTest::newRow("101 items") << reuseList(range(1, 101), 0) << true
                               << QStringLiteral("再利用バッチが上限を超えています。");
    // UID 0, a negative UID and a UID given twice all share one refusal message.
    QTest::newRow("UID 0") << reuseList({1, 0}, 0) << true << badUid;
    QTest::newRow("negative UID") << reuseList({-3}, 0) << true << badUid;
    QTest::newRow("duplicate UID") << reuseList({1, 2, 1}, 0) << true << badUid;
    QTest::newRow("no session") << reuseList({1}, 0) << false
                                << QStringLiteral("同期セッションがありません。");
}

void SyncStagingTest::reuseRefusals()
{
    QFETCH(QList<ReuseCandidate>, batch);
    QFETCH(bool, withSession);
    QFETCH(QString, expectedError);

    seedScenario();
    const QString key = QStringLiteral("reuse");
    Steps steps;
    QString reuseError;
    // Preset to 99 so that the check below shows a refusal leaves the out-set empty rather than as
    // given.
    QSet<qint64> reused{99};
    QString commitError;
    onWorker([&] {
        AccountRepository& store = *repository;
        if (withSession)
            steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        reuseError = store.reuseMessages(key, batch, reused);
        // An expected count of 0 passes only if the refused batch recorded no UID for the commit.
        if (withSession)
            commitError = store.commitSync(key, 0, folderList({inbox}), false, false);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(reuseError, expectedError);
    QCOMPARE(reused, QSet<qint64>{});
    QCOMPARE(commitError, QString());
}

void SyncStagingTest::reuseOutsideRecentWindow()
{
    seedScenario();
    // Removes only the index half of UID 3's cached copy; its message row stays.
    Inspector(path).exec(QStringLiteral("DELETE FROM cache_index WHERE uid=3"));
    Steps steps;
    QSet<qint64> reused;
    qint64 counted = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        // The window starts at day(1.5). UID 1, dated day(1), lies before it, and UID 2, dated
        // day(2), lies inside.
        const QDateTime window = QDateTime::fromMSecsSinceEpoch(day(1.5), Qt::UTC);
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, window, {}));
        steps.check("reuse", store.reuseMessages({}, reuseList({1, 2, 3, 40}, 0), reused));
        // Only the message inside the window is kept for the commit.
        steps.check("commit", store.commitSync({}, 1, folderList({inbox}), false, false));
        // Counts staged downloads only, so after a session that only reused it must read 0.
        steps.check("count", store.downloadedCount({}, counted));
        store.abortSync({});
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    // 3 lacks its index row, so it is not fully cached; 40 is not cached.
    QCOMPARE(reused, (QSet<qint64>{1, 2}));
    QCOMPARE(counted, qint64(0));
}

void SyncStagingTest::retainUids()
{
    Steps steps;
    QString withoutKey;
    qint64 before = -1;
    qint64 after = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, {}));
        // Stages UIDs 1–5 under the account's own session.
        steps.check("stage", store.stageMessages({}, messages(inbox, range(1, 5))));
        steps.check("count before", store.downloadedCount({}, before));
        // Retaining needs the key itself, even for the account's own session.
        withoutKey = store.retainUids({}, {2, 4});
        // UID 9 was never staged, so only 2 and 4 stay staged.
        steps.check("retain", store.retainUids(accountId, {2, 4, 9}));
        steps.check("count after", store.downloadedCount({}, after));
        // Expected 2 matches the two retained UIDs, and only those reach the cache.
        steps.check("commit", store.commitSync({}, 2, folderList({inbox}), false, false));
        store.abortSync({});
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(withoutKey, QStringLiteral("同期セッションがありません。"));
    QCOMPARE(before, qint64(5));
    QCOMPARE(after, qint64(2));
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox),
             (QStringList{QStringLiteral("2|0"), QStringLiteral("4|0")}));
}

void SyncStagingTest::keptMessagesFollowTheLiveList_data()
{
    QTest::addColumn<QList<qint64>>("live");
    QTest::addColumn<qint64>("expectedCount");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QStringList>("expectedInbox");

    const QString changed =
        QStringLiteral("同期中にメール件数が変化しました。再試行してください。");
    // UID 4 is cached but not live and goes. UIDs 1 and 2 keep their cached seen flag because the
    // session never touched them, 3 takes the noted important flag, and 5 is new.
    QTest::newRow("a message the server no longer lists goes, the others stay")
        << QList<qint64>{1, 2, 3, 5} << qint64(4) << QString()
        << QStringList{QStringLiteral("1|1"), QStringLiteral("2|1"), QStringLiteral("3|2"),
                       QStringLiteral("5|0")};
    // UID 5 was staged, but the live list leaves it out, so it is dropped and three remain.
    QTest::newRow("a staged message no longer listed is not committed")
        << QList<qint64>{1, 2, 3} << qint64(3) << QString()
        << QStringList{QStringLiteral("1|1"), QStringLiteral("2|1"), QStringLiteral("3|2")};
    // UID 6 is listed but neither cached nor staged, so the four the commit can keep miss the
    // expected 5.
    QTest::newRow("a listed message neither cached nor staged fails the count")
        << QList<qint64>{1, 2, 3, 5, 6} << qint64(5) << changed << QStringList();
    // With 4 live as well, five would be kept against the 4 the server reports.
    QTest::newRow("the server counts one fewer than the cache keeps")
        << QList<qint64>{1, 2, 3, 4, 5} << qint64(4) << changed << QStringList();
}

// A CONDSTORE resync keeps every cached message the server still lists
// without marking each one; the commit must still drop the vanished ones,
// take the noted server flags and refuse a count that does not match.
void SyncStagingTest::keptMessagesFollowTheLiveList()
{
    QFETCH(QList<qint64>, live);
    QFETCH(qint64, expectedCount);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedInbox);

    seedScenario();
    const QStringList before = storetest::snapshot(path);
    const QString key = QStringLiteral("kept");
    Steps steps;
    QString commitError;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> ignored;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        // The server flagged 3 since the last resync.
        steps.check("reuse changed",
                    store.reuseMessages(key, reuseList({3}, quillbrook::FlagImportant), ignored));
        steps.check("stage new", store.stageMessages(key, messages(inbox, {5})));
        // With true, the cached messages named in live are kept although only UID 3 was reused.
        steps.check("retain", store.retainUids(key, live, true));
        commitError = store.commitSync(key, expectedCount, folderList({inbox}), false, false);
        store.abortSync(key);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(commitError, expectedError);
    if (!expectedError.isEmpty()) {
        QCOMPARE(storetest::snapshot(path), before);
        return;
    }
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox), expectedInbox);
    QCOMPARE(folderRows(QStringLiteral("cache_index"), inbox), expectedInbox);
    // The older UIDVALIDITY's row and the vanished message's pending change go.
    QCOMPARE(rows(QStringLiteral("SELECT uid FROM pending_flags WHERE account=? AND "
                                 "folder='INBOX'"),
                  {accountId}),
             QStringList{QStringLiteral("2")});
    // The stored unread count must equal the rows without the seen bit, flags 0 or 2. In the first
    // row those are UIDs 3 and 5, giving 2.
    QCOMPARE(rows(QStringLiteral("SELECT unread FROM cache_folders WHERE account=? AND "
                                 "name='INBOX'"),
                  {accountId}),
             QStringList{QString::number(expectedInbox.filter(QStringLiteral("|0")).size() +
                                         expectedInbox.filter(QStringLiteral("|2")).size())});
}

void SyncStagingTest::recentBoundary_data()
{
    QTest::addColumn<QList<MailRecord>>("cached");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("expected");

    // The value the boundary holds before the call. Every case that finds no usable date must
    // leave it so.
    const qint64 preset = day(-100);
    // The undated row, date 0, is ignored, so the newest of day(3), day(9) and 0 is day(9).
    QTest::newRow("newest date of a uniform folder")
        << QList<MailRecord>{message(accountId, inbox, validity, 1, 0, day(3)),
                             message(accountId, inbox, validity, 2, 0, day(9)),
                             message(accountId, inbox, validity, 3, 0, 0)}
        << validity << day(9);
    // A cached row of validity 5 in the same folder keeps the boundary at its preset.
    QTest::newRow("another UIDVALIDITY cached as well")
        << QList<MailRecord>{message(accountId, inbox, validity, 1, 0, day(3)),
                             message(accountId, inbox, 5, 2, 0, day(9))}
        << validity << preset;
    // Asking for validity 8 while the cache holds only 7 also keeps the preset.
    QTest::newRow("asked for another UIDVALIDITY")
        << QList<MailRecord>{message(accountId, inbox, validity, 1, 0, day(3))} << qint64(8)
        << preset;
    QTest::newRow("no dates at all")
        << QList<MailRecord>{message(accountId, inbox, validity, 1, 0, 0)} << validity << preset;
    QTest::newRow("empty folder") << QList<MailRecord>{} << validity << preset;
    // A dated message in Archive does not set INBOX's boundary.
    QTest::newRow("other folders do not count")
        << QList<MailRecord>{message(accountId, QStringLiteral("Archive"), validity, 1, 0, day(3))}
        << validity << preset;
}

void SyncStagingTest::recentBoundary()
{
    QFETCH(QList<MailRecord>, cached);
    QFETCH(qint64, asked);
    QFETCH(qint64, expected);

    {
        Inspector inspector(path);
        for (const MailRecord& record : cached)
            QCOMPARE(storetest::seedMessage(inspector, record), QString());
    }
    // Set to the preset before the call, so an untouched boundary reads back as day(-100).
    QDateTime boundary = QDateTime::fromMSecsSinceEpoch(day(-100), Qt::UTC);
    QString error;
    onWorker([&] { error = repository->recentBoundary(accountId, inbox, asked, boundary); });
    QCOMPARE(error, QString());
    QCOMPARE(boundary.toMSecsSinceEpoch(), expected);
}

void SyncStagingTest::prepareSync_data()
{
    QTest::addColumn<bool>("resetMarked");
    QTest::addColumn<int>("runPort");
    QTest::addColumn<QString>("runAccount");
    QTest::addColumn<bool>("expectWiped");
    QTest::addColumn<QString>("expectedError");

    // runPort and runAccount shape the account passed in. Port 993 keeps the passed settings equal
    // to the stored ones, so the reset mark decides; 143 makes them differ.
    QTest::newRow("no reset mark keeps the cache")
        << false << 993 << accountId << false << QString();
    QTest::newRow("reset mark with the stored settings wipes the cache")
        << true << 993 << accountId << true << QString();
    QTest::newRow("a run with older settings keeps the cache")
        << true << 143 << accountId << false << QString();
    // An id that was never inserted is refused, and nothing changes.
    QTest::newRow("unknown account")
        << false << 993 << QStringLiteral("0d0d0d0d-0000-4000-8000-00000000000d") << false
        << QStringLiteral("同期先アカウントがありません。");
}

void SyncStagingTest::prepareSync()
{
    QFETCH(bool, resetMarked);
    QFETCH(int, runPort);
    QFETCH(QString, runAccount);
    QFETCH(bool, expectWiped);
    QFETCH(QString, expectedError);

    seedScenario();
    {
        Inspector inspector(path);
        // The same rows go in for both accounts, so a wipe can be shown to spare the other
        // account's.
        for (const QString& id : {accountId, otherAccountId}) {
            const QStringList inserts{
                QStringLiteral("INSERT INTO pending_folders(account,operation,source,destination,"
                               "separator) VALUES(?,'create','','New','/')"),
                QStringLiteral("INSERT INTO folder_state VALUES(?,'INBOX',7)"),
                QStringLiteral("INSERT INTO message_handles VALUES(?||'-h',?,'INBOX',7,1)"),
                QStringLiteral("INSERT INTO pending_moves(handle,account,source,uidvalidity,uid,"
                               "destination) VALUES('h',?,'INBOX',7,1,'Archive')"),
            };
            for (const QString& insert : inserts) {
                // Statements with two placeholders take the id twice, so the message_handles row
                // gets the handle id||'-h' and the account id.
                const QVariantList values =
                    insert.count(QLatin1Char('?')) == 2 ? QVariantList{id, id} : QVariantList{id};
                QCOMPARE(inspector.exec(insert, values), QString());
            }
        }
        // A cached message of the other account only; the test account's cache comes from
        // seedScenario.
        QCOMPARE(storetest::seedMessage(inspector,
                                        message(otherAccountId, inbox, validity, 1, 0, day(1))),
                 QString());
        if (resetMarked)
            QCOMPARE(
                inspector.exec(QStringLiteral("INSERT INTO cache_reset VALUES(?)"), {accountId}),
                QString());
    }
    const QStringList before = storetest::snapshot(path);
    quillbrook::Account account = storetest::makeAccount(runAccount);
    // Changes only the port of the settings passed in.
    account.imap.port = runPort;
    QString error;
    onWorker([&] { error = repository->prepareSync(account); });
    QCOMPARE(error, expectedError);

    const QStringList after = storetest::snapshot(path);
    // Without a wipe, or on error, every snapshot row must stay as it was.
    if (!expectWiped) {
        QCOMPARE(after, before);
        return;
    }
    // Only the account's accounts row and its handles, invalidated so that
    // undo entries can say why they fail, are left.
    QStringList expected;
    // Rebuilds the expected snapshot from the old one. Rows without the account id stay, its
    // accounts row stays, and its handle row stays with |7|1 rewritten to |0|0. Every other row of
    // the account goes.
    for (const QString& row : before) {
        if (!row.contains(accountId))
            expected.append(row);
        else if (row.startsWith(QLatin1String("accounts:")))
            expected.append(row);
        else if (row.startsWith(QLatin1String("message_handles:")))
            expected.append(QString(row).replace(QStringLiteral("|7|1"), QStringLiteral("|0|0")));
    }
    // Sorted to match the order of the snapshot it is compared with.
    expected.sort();
    QCOMPARE(after, expected);
    QCOMPARE(Inspector(path).rows(QStringLiteral("SELECT uidvalidity,uid FROM message_handles "
                                                 "WHERE account=?"),
                                  {accountId}),
             QStringList{QStringLiteral("0|0")});
}

void SyncStagingTest::abortKeepsOtherSessions()
{
    seedScenario();
    const QString first = QStringLiteral("first");
    const QString second = QStringLiteral("second");
    Steps steps;
    QString failedCommit;
    qint64 firstAfterAbort = -1;
    qint64 secondAfterAbort = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        steps.check("begin first", store.beginSync(accountId, inbox, validity, 0, {}, first));
        // A second session on Archive at validity 2, under another key, runs beside the first.
        steps.check("begin second",
                    store.beginSync(accountId, QStringLiteral("Archive"), 2, 0, {}, second));
        steps.check("stage first", store.stageMessages(first, messages(inbox, {5, 6})));
        QList<MailRecord> archived;
        for (const qint64 uid : {5, 6})
            archived.append(message(accountId, QStringLiteral("Archive"), 2, uid));
        steps.check("stage second", store.stageMessages(second, archived));
        // 9 cannot match what the first session holds, so this commit is refused and changes
        // nothing.
        failedCommit = store.commitSync(first, 9, folderList({inbox}), false, false);
        store.abortSync(first);
        // After its abort the first key names no session, and the count stays -1.
        steps.check("count first", store.downloadedCount(first, firstAfterAbort));
        steps.check("count second", store.downloadedCount(second, secondAfterAbort));
        // Target-only on Archive with both folders listed, so INBOX is left as seeded.
        steps.check("commit second",
                    store.commitSync(second, 2, folderList({inbox, QStringLiteral("Archive")}),
                                     false, true));
        store.abortSync(second);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(failedCommit,
             QStringLiteral("同期中にメール件数が変化しました。再試行してください。"));
    QCOMPARE(firstAfterAbort, qint64(-1));
    QCOMPARE(secondAfterAbort, qint64(2));
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), QStringLiteral("Archive")),
             (QStringList{QStringLiteral("5|0"), QStringLiteral("6|0")}));
    // The refused first commit left all five seeded INBOX rows in place.
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox).size(), 5);
}

void SyncStagingTest::concurrentSessions()
{
    // Both folders cache UIDs 1..50; the server flips their seen flags.
    const QList<QPair<QString, int>> passes{{inbox, quillbrook::FlagSeen},
                                            {QStringLiteral("Archive"), 0}};
    {
        Inspector inspector(path);
        for (const auto& pass : passes) {
            QCOMPARE(
                inspector.exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,?,'/','[]',0)"),
                               {accountId, pass.first}),
                QString());
            for (const qint64 uid : range(1, 50))
                QCOMPARE(storetest::seedMessage(
                             inspector, message(accountId, pass.first, validity, uid, pass.second)),
                         QString());
        }
    }
    // One failure list per thread, each written only by its own run.
    QStringList failures[2];
    const auto run = [this, &passes, &failures](int which) {
        const QString folderName = passes[which].first;
        // XOR with FlagSeen flips the seeded flags, so INBOX, seeded seen, comes back unseen from
        // the server and Archive the other way.
        const int serverFlags = passes[which].second ^ quillbrook::FlagSeen;
        // The keys differ per folder, so the two sessions stay apart.
        const QString key = QStringLiteral("pass-") + folderName;
        Steps steps;
        AccountRepository& store = *repository;
        steps.check("begin", store.beginSync(accountId, folderName, validity, 0, {}, key));
        // Five rounds, each reusing 10 cached UIDs (1–10, 11–20, and so on) and staging 20 new
        // ones (51–70 up to 131–150): 50 + 100 = 150 in all.
        for (int batch = 0; batch < 5; ++batch) {
            QSet<qint64> reused;
            steps.check(
                "reuse",
                store.reuseMessages(
                    key, reuseList(range(batch * 10 + 1, batch * 10 + 10), serverFlags), reused));
            // Every UID of a round is cached, so a reused set smaller than 10 is recorded as a
            // failure.
            if (reused.size() != 10)
                steps.failures.append(QStringLiteral("reused %1").arg(reused.size()));
            steps.check("stage",
                        store.stageMessages(
                            key, messages(folderName, range(51 + batch * 20, 70 + batch * 20))));
            // Lets the other thread run between rounds, so the two sessions interleave.
            QThread::yieldCurrentThread();
        }
        steps.check("retain", store.retainUids(key, range(1, 150)));
        // Target-only with both folders listed, so each commit touches only its own folder.
        steps.check("commit",
                    store.commitSync(key, 150, folderList({inbox, QStringLiteral("Archive")}),
                                     false, true));
        store.abortSync(key);
        failures[which] = steps.failures;
    };
    QThread* first = QThread::create(run, 0);
    QThread* second = QThread::create(run, 1);
    first->start();
    second->start();
    // Waits on both threads in 5 ms steps and runs the main thread's events between waits instead
    // of blocking.
    while (!first->wait(5) || !second->wait(5))
        QCoreApplication::processEvents();
    delete first;
    delete second;
    QVERIFY2(failures[0].isEmpty(), qPrintable(failures[0].join(QLatin1Char('\n'))));
    QVERIFY2(failures[1].isEmpty(), qPrintable(failures[1].join(QLatin1Char('\n'))));

    for (const auto& pass : passes) {
        const int serverFlags = pass.second ^ quillbrook::FlagSeen;
        // Expects 50|1|50|50: 50 rows from UID 1 to UID 50, all carrying the flipped server flags.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*),MIN(uid),MAX(uid),SUM(flags=?) FROM "
                                     "cache_messages WHERE folder=? AND uid<=50"),
                      {serverFlags, pass.first}),
                 QStringList{QStringLiteral("50|1|50|50")});
        // Every new row's source must contain " in " followed by its own folder name, so no
        // session committed the other's downloads.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*),SUM(instr(raw,?)>0) FROM cache_messages "
                                     "WHERE folder=? AND uid>50"),
                      {QString(QStringLiteral(" in ") + pass.first).toUtf8(), pass.first}),
                 QStringList{QStringLiteral("100|100")});
        QCOMPARE(
            rows(QStringLiteral("SELECT COUNT(*) FROM cache_index WHERE folder=?"), {pass.first}),
            QStringList{QStringLiteral("150")});
    }
}

// Staged rows live in a file attached while any session is open: ending one
// session keeps the others' rows, ending the last one drops the file.
void SyncStagingTest::stagingFileEndsWithTheLastSession()
{
    // Releases the repository so that this test's StoreConnection is the file's only connection.
    repository.reset();
    quillbrook::StoreConnection store(path);
    QCOMPARE(store.openError, QString());
    namespace staging = quillbrook::syncstaging;
    const QString first = QStringLiteral("first");
    const QString second = QStringLiteral("second");
    QVERIFY(!attachedDatabases(store.database).contains(QStringLiteral("staging")));
    QCOMPARE(staging::begin(store, accountId, inbox, validity, 0, {}, first), QString());
    QCOMPARE(staging::begin(store, accountId, QStringLiteral("Archive"), 2, 0, {}, second),
             QString());
    QCOMPARE(staging::stage(store, first, messages(inbox, {1, 2, 3})), QString());
    QList<MailRecord> archived;
    for (const qint64 uid : {5, 6})
        archived.append(message(accountId, QStringLiteral("Archive"), 2, uid));
    QCOMPARE(staging::stage(store, second, archived), QString());
    QVERIFY(attachedDatabases(store.database).contains(QStringLiteral("staging")));

    staging::abort(store, first);
    qint64 remaining = -1;
    QCOMPARE(staging::downloadedCount(store, second, remaining), QString());
    QCOMPARE(remaining, qint64(2));
    QVERIFY(attachedDatabases(store.database).contains(QStringLiteral("staging")));
    // Committed through the free function on the same connection, target-only for Archive.
    QCOMPARE(quillbrook::commitSync(store, second, 2,
                                    folderList({inbox, QStringLiteral("Archive")}), false, true),
             QString());
    staging::abort(store, second);
    QVERIFY(!attachedDatabases(store.database).contains(QStringLiteral("staging")));
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), QStringLiteral("Archive")),
             (QStringList{QStringLiteral("5|0"), QStringLiteral("6|0")}));

    // A new session starts from an empty file.
    QCOMPARE(staging::begin(store, accountId, inbox, validity, 0, {}, first), QString());
    remaining = -1;
    QCOMPARE(staging::downloadedCount(store, first, remaining), QString());
    // Zero staged rows: nothing from the earlier sessions survived the detach.
    QCOMPARE(remaining, qint64(0));
    staging::abort(store, first);
}

void SyncStagingTest::quietResyncLeavesTheFileAlone_data()
{
    // true skips reuse and retain, as when the opened folder's state showed no change; false runs
    // the full comparison.
    QTest::addColumn<bool>("unchangedPath");
    QTest::newRow("folder judged unchanged") << true;
    QTest::newRow("full comparison that found nothing") << false;
}

// Nothing changed on the server: a second synchronization, and opening the
// store again, commit no write transaction at all (each costs synced
// journal writes).
void SyncStagingTest::quietResyncLeavesTheFileAlone()
{
    QFETCH(bool, unchangedPath);
    {
        Inspector inspector(path);
        // The stored attribute JSON holds the same single attribute folder() lists, so the
        // commit's folder write finds nothing to change.
        QCOMPARE(
            inspector.exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,'INBOX','/',?,0)"),
                           {accountId, QByteArrayLiteral("[\"\\\\HasNoChildren\"]")}),
            QString());
        for (const qint64 uid : range(1, 20))
            QCOMPARE(storetest::seedMessage(inspector, message(accountId, inbox, validity, uid,
                                                               quillbrook::FlagSeen, day(uid))),
                     QString());
    }
    // In declaration order these are UIDVALIDITY 7, UIDNEXT 21, 20 messages, highest mod-sequence
    // 9 and 0 cached. The final check shows the store keeping 20 as cached.
    const quillbrook::FolderModSeq opened{validity, 21, 20, 9, 0};
    auto synchronize = [&](bool judgedUnchanged) {
        Steps steps;
        onWorker([&] {
            AccountRepository& store = *repository;
            QSet<qint64> reused;
            steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, {}));
            steps.check("note", store.noteOpenedFolder({}, opened, judgedUnchanged));
            if (!judgedUnchanged) {
                steps.check(
                    "reuse",
                    store.reuseMessages({}, reuseList(range(1, 20), quillbrook::FlagSeen), reused));
                // Retained by account id, since the session uses the empty key.
                steps.check("retain", store.retainUids(accountId, range(1, 20)));
            }
            // 20 matches the twenty seeded messages.
            steps.check("commit", store.commitSync({}, 20, {folder(inbox)}, false, false));
            store.abortSync({});
        });
        return steps.failures;
    };
    // The first pass always runs the full comparison; only the second pass differs between rows.
    QCOMPARE(synchronize(false), QStringList{});
    // The search index takes in the seeded messages when the store is idle.
    QTRY_COMPARE_WITH_TIMEOUT(
        rows(QStringLiteral("SELECT COUNT(*) FROM cache_index WHERE rowid>(SELECT value FROM "
                            "search_state WHERE key='watermark')")),
        QStringList{QStringLiteral("0")}, 20000);
    // Closing the repository ends its writes before the header is read.
    repository.reset();
    const quint32 before = changeCounter(path);
    QVERIFY(before != 0);

    repository = std::make_unique<AccountRepository>(path);
    storetest::SignalLog started(*repository, &AccountRepository::loaded);
    QVERIFY(started.waitFor());
    QCOMPARE(changeCounter(path), before);
    QCOMPARE(synchronize(unchangedPath), QStringList{});
    QCOMPARE(changeCounter(path), before);
    // The state noted in the first pass stays, with all 20 messages counted as cached.
    QCOMPARE(
        rows(QStringLiteral("SELECT uidnext,messages,highestmodseq,cached FROM folder_modseq")),
        QStringList{QStringLiteral("21|20|9|20")});
}

void SyncStagingTest::unchangedFolderWritesNothing_data()
{
    QTest::addColumn<QList<qint64>>("unreadOnServer");
    QTest::addColumn<QStringList>("expectedWrites");

    QTest::newRow("nothing changed") << QList<qint64>{} << QStringList{};
    QTest::newRow("one message became unread on the server")
        << QList<qint64>{7}
        << QStringList{QStringLiteral("cache_folders"), QStringLiteral("cache_index"),
                       QStringLiteral("cache_messages")};
}

void SyncStagingTest::unchangedFolderWritesNothing()
{
    QFETCH(QList<qint64>, unreadOnServer);
    QFETCH(QStringList, expectedWrites);

    {
        Inspector inspector(path);
        QCOMPARE(
            inspector.exec(QStringLiteral("INSERT INTO cache_folders VALUES(?,'INBOX','/',?,0)"),
                           {accountId, QByteArrayLiteral("[\"\\\\HasNoChildren\"]")}),
            QString());
        // The folder already has state for validity 7, so the commit has no reason to write
        // folder_state.
        QCOMPARE(inspector.exec(QStringLiteral("INSERT INTO folder_state VALUES(?,'INBOX',7)"),
                                {accountId}),
                 QString());
        for (const qint64 uid : range(1, 20))
            QCOMPARE(storetest::seedMessage(inspector, message(accountId, inbox, validity, uid,
                                                               quillbrook::FlagSeen, day(uid))),
                     QString());
        // A log table filled by triggers on every insert, update and delete of the five tables a
        // commit can change, one row per statement that fires them.
        QCOMPARE(inspector.exec(QStringLiteral("CREATE TABLE writes(target TEXT)")), QString());
        for (const char* table :
             {"cache_messages", "cache_index", "cache_folders", "folder_state", "pending_flags"}) {
            for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                const QString trigger =
                    QLatin1String("CREATE TRIGGER log_") + QLatin1String(table) + QLatin1Char('_') +
                    QLatin1String(event) + QLatin1String(" AFTER ") + QLatin1String(event) +
                    QLatin1String(" ON ") + QLatin1String(table) +
                    QLatin1String(" BEGIN INSERT INTO writes VALUES('") + QLatin1String(table) +
                    QLatin1String("'); END");
                QCOMPARE(inspector.exec(trigger), QString());
            }
        }
    }
    QList<ReuseCandidate> items;
    for (const qint64 uid : range(1, 20))
        items.append({uid, !unreadOnServer.contains(uid), false});
    Steps steps;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> reused;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, {}));
        steps.check("reuse", store.reuseMessages({}, items, reused));
        steps.check("retain", store.retainUids(accountId, range(1, 20)));
        steps.check("commit", store.commitSync({}, 20, {folder(inbox)}, false, false));
        store.abortSync({});
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    // Marking 7 unread must write to the message, index and folder tables, and nothing must be
    // written when the server changed nothing.
    QCOMPARE(rows(QStringLiteral("SELECT target FROM writes ORDER BY target")), expectedWrites);
    QCOMPARE(rows(QStringLiteral("SELECT unread FROM cache_folders")),
             QStringList{QString::number(unreadOnServer.size())});
}

void SyncStagingTest::folderListOnlyCommit()
{
    seedScenario();
    Steps steps;
    onWorker([&] {
        AccountRepository& store = *repository;
        // An empty folder name with validity 0 opens a session that commits only the folder list,
        // and count -1 skips the check.
        steps.check("begin", store.beginSync(accountId, QString(), 0, 0, {}, {}));
        steps.check("commit", store.commitSync({}, -1,
                                               folderList({inbox, QStringLiteral("Archive"),
                                                           QStringLiteral("New")}),
                                               false, false));
        store.abortSync({});
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(
        rows(QStringLiteral("SELECT name FROM cache_folders ORDER BY name")),
        (QStringList{QStringLiteral("Archive"), QStringLiteral("INBOX"), QStringLiteral("New")}));
    // Messages of folders still listed stay; those of removed folders go.
    QCOMPARE(rows(QStringLiteral("SELECT DISTINCT folder FROM cache_messages ORDER BY folder")),
             QStringList{inbox});
    // All five INBOX rows stay, UID 9 of validity 6 included, since no message sync ran for INBOX.
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox).size(), 5);
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM folder_state")),
             QStringList{QStringLiteral("0")});
}

void SyncStagingTest::unchangedFolderKeepsItsMessages_data()
{
    QTest::addColumn<qint64>("serverCount");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedState");

    // 4 matches cached UIDs 1–4 at validity 7. The remembered state is validity 7, UIDNEXT 41, 4
    // messages, mod-sequence 9 and 4 cached.
    QTest::newRow("the cache holds what the server has")
        << qint64(4) << QString() << QStringLiteral("7|41|4|9|4");
    // 5 exceeds the four kept messages, so the commit is refused and no state is remembered.
    QTest::newRow("the cache lost a message meanwhile")
        << qint64(5) << QStringLiteral("同期中にメール件数が変化しました。再試行してください。")
        << QString();
}

void SyncStagingTest::unchangedFolderKeepsItsMessages()
{
    QFETCH(qint64, serverCount);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedState);

    seedScenario();
    const QStringList before = folderRows(QStringLiteral("cache_messages"), inbox);
    Steps steps;
    QString commitError;
    quillbrook::FolderModSeq state;
    qint64 cachedNow = -1;
    onWorker([&] {
        AccountRepository& store = *repository;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, {}));
        // Judged unchanged, with nothing reused, staged or retained, so the commit must keep the
        // cached messages by itself.
        steps.check("note", store.noteOpenedFolder({}, {validity, 41, 4, 9, 0}, true));
        commitError = store.commitSync({}, serverCount, folderList({inbox}), false, true);
        store.abortSync({});
        steps.check("state", store.openedFolderState(accountId, inbox, state, cachedNow));
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(commitError, expectedError);
    // The messages of the current UIDVALIDITY stay as they were, the one
    // from before the change goes with a successful commit.
    QStringList kept = before;
    if (expectedError.isEmpty())
        kept.removeAll(QStringLiteral("9|1"));
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox), kept);
    // A zero highest mod-sequence stands for no stored state and reads as an empty string.
    const QString remembered = state.highestModSeq == 0 ? QString()
                                                        : QStringLiteral("%1|%2|%3|%4|%5")
                                                              .arg(state.uidValidity)
                                                              .arg(state.uidNext)
                                                              .arg(state.messages)
                                                              .arg(state.highestModSeq)
                                                              .arg(state.cached);
    QCOMPARE(remembered, expectedState);
    QCOMPARE(cachedNow, expectedState.isEmpty() ? qint64(0) : qint64(4));
}

void SyncStagingTest::stagedSourcesStayUnseenUntilCommit_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("committed") << true;
    QTest::newRow("aborted") << false;
}

void SyncStagingTest::stagedSourcesStayUnseenUntilCommit()
{
    QFETCH(bool, commit);
    seedScenario();
    const QString key = QStringLiteral("0c0c0c0c-0000-4000-8000-00000000000c");
    const QString accountRows =
        QStringLiteral("SELECT COUNT(*) FROM cache_messages WHERE account=?");
    const QString allRows = QStringLiteral("SELECT COUNT(*) FROM cache_messages");
    Steps steps;
    QStringList whileStaged;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> reused;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        steps.check("reuse", store.reuseMessages(key, reuseList({1, 2, 3}, 0), reused));
        steps.check("stage", store.stageMessages(key, messages(inbox, {3, 5, 6})));
        // Read through separate connections while the session is open, before any commit.
        whileStaged << rows(accountRows, {accountId}) << rows(allRows);
        if (commit)
            steps.check("commit", store.commitSync(key, 5, folderList({inbox}), false, true));
        store.abortSync(key);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    // Seven cached rows of the account and none beside them: the three
    // sources wait outside the cache. The commit takes the server's flags
    // (1 unread), keeps the pending local change (2 read) and drops what the
    // server lacks.
    QCOMPARE(whileStaged, (QStringList{QStringLiteral("7"), QStringLiteral("7")}));
    QCOMPARE(rows(allRows), rows(accountRows, {accountId}));
    // When aborted, INBOX keeps its five seeded rows, 4 and the validity-6 UID 9 included.
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox),
             commit
                 ? (QStringList{QStringLiteral("1|0"), QStringLiteral("2|1"), QStringLiteral("3|0"),
                                QStringLiteral("5|0"), QStringLiteral("6|0")})
                 : (QStringList{QStringLiteral("1|1"), QStringLiteral("2|1"), QStringLiteral("3|0"),
                                QStringLiteral("4|0"), QStringLiteral("9|1")}));
    // The committed source of 5 equals the staged bytes.
    if (commit)
        QCOMPARE(Inspector(path)
                     .value(QStringLiteral("SELECT raw FROM cache_messages WHERE account=? AND "
                                           "folder=? AND uid=5"),
                            {accountId, inbox})
                     .toByteArray(),
                 messages(inbox, {5}).first().raw);
}

void SyncStagingTest::laterStepsDecideTheFlags_data()
{
    // uid is the one message the session touches, and each flag column holds the server flags
    // given at that step.
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<int>("firstReuse");
    QTest::addColumn<int>("secondReuse"); // -1: none
    QTest::addColumn<int>("staged");      // -1: not downloaded
    QTest::addColumn<QString>("expected");

    // Cached before: 1 read, 3 unread.
    QTest::newRow("unchanged at first, flagged by a later attempt")
        << qint64(3) << 0 << int(quillbrook::FlagImportant) << -1 << QStringLiteral("3|2");
    // Important at first and plain later: the later reuse wins, so UID 3 ends with flags 0.
    QTest::newRow("flagged at first, back to unchanged by a later attempt")
        << qint64(3) << int(quillbrook::FlagImportant) << 0 << -1 << QStringLiteral("3|0");
    // UID 1, cached seen, is reused as important and then downloaded with no flags. The download
    // decides, giving 1|0.
    QTest::newRow("flagged, then downloaded afresh")
        << qint64(1) << int(quillbrook::FlagImportant) << -1 << 0 << QStringLiteral("1|0");
}

// Within one session the last word on a message's flags wins: a later reuse
// or a fresh download, whatever an earlier step noted.
void SyncStagingTest::laterStepsDecideTheFlags()
{
    QFETCH(qint64, uid);
    QFETCH(int, firstReuse);
    QFETCH(int, secondReuse);
    QFETCH(int, staged);
    QFETCH(QString, expected);

    seedScenario();
    const QString key = QStringLiteral("0d0d0d0d-0000-4000-8000-00000000000d");
    Steps steps;
    onWorker([&] {
        AccountRepository& store = *repository;
        QSet<qint64> reused;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, key));
        steps.check("first", store.reuseMessages(key, reuseList({uid}, firstReuse), reused));
        if (secondReuse >= 0)
            steps.check("second", store.reuseMessages(key, reuseList({uid}, secondReuse), reused));
        if (staged >= 0)
            steps.check("stage", store.stageMessages(key, messages(inbox, {uid}, staged)));
        // Count 1 is the one UID the session touched; the other cached INBOX messages go because
        // nothing kept them.
        steps.check("commit", store.commitSync(key, 1, folderList({inbox}), false, true));
        store.abortSync(key);
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    QCOMPARE(folderRows(QStringLiteral("cache_messages"), inbox), QStringList{expected});
    QCOMPARE(folderRows(QStringLiteral("cache_index"), inbox), QStringList{expected});
}

// Staging hands the metadata and search text over as UTF-8 bytes; they must
// arrive as the same text an index row written directly holds.
void SyncStagingTest::stagedIndexRowsMatchTheCachedForm()
{
    MailRecord record = message(accountId, inbox, validity, 1, 0, day(1));
    // Fullwidth letters and digits, mixed case, an accented capital and an emoji exercise the
    // UTF-8 hand-over.
    record.subject = QStringLiteral("Ｑ３の会議 Über MEETING 😀");
    record.fromName = QStringLiteral("山田 太郎");
    record.fromAddress = QStringLiteral("Taro@Example.JP");
    record.to = QStringList{QStringLiteral("Hanako <hanako@example.jp>")};
    record.bodyParts.append({QStringLiteral("text/plain"), QStringLiteral("本文 ÄÖÜ ß ΣΑΣ\n")});
    Steps steps;
    onWorker([&] {
        AccountRepository& store = *repository;
        steps.check("begin", store.beginSync(accountId, inbox, validity, 0, {}, {}));
        steps.check("stage", store.stageMessages({}, {record}));
        steps.check("retain", store.retainUids(accountId, {1}));
        steps.check("commit", store.commitSync({}, 1, folderList({inbox}), false, false));
        store.abortSync({});
    });
    QVERIFY2(steps.failures.isEmpty(), qPrintable(steps.failures.join(QLatin1Char('\n'))));
    // The values a directly written index row holds. Positions 5 and 6 are meta and search text,
    // as the comparison below uses them.
    const QVariantList direct = quillbrook::indexRowValues(record);
    // typeof must be text for both columns, so the staged values arrive as strings, not blobs, and
    // must match the direct form character for character.
    QCOMPARE(rows(QStringLiteral("SELECT typeof(meta),typeof(search_text),meta,search_text FROM "
                                 "cache_index WHERE uid=1")),
             QStringList{QStringLiteral("text|text|") + direct.at(5).toString() + QLatin1Char('|') +
                         direct.at(6).toString()});
    // Search text is lowercased, so Über MEETING becomes über meeting, and the emoji passes
    // through unchanged.
    QVERIFY(direct.at(6).toString().contains(QStringLiteral("über meeting 😀")));
}

QTEST_GUILESS_MAIN(SyncStagingTest)
#include "tst_sync_staging.moc"
