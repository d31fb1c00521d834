// Synchronization runs against a real Dovecot, with a fault-injecting proxy
// in front of it for dropped connections, stalls and missing capabilities.

#include "AccountRepository.h"
#include "FaultProxy.h"
#include "MailService.h"
#include "MailSessions.h"
#include "SignalLog.h"
#include "SqlInspector.h"
#include "TestServers.h"

#include <KIMAP/AppendJob>
#include <KIMAP/CreateJob>
#include <KIMAP/DeleteJob>
#include <KIMAP/ExpungeJob>
#include <KIMAP/FetchJob>
#include <KIMAP/ImapSet>
#include <KIMAP/ListJob>
#include <KIMAP/RFCCodecs>
#include <KIMAP/SelectJob>
#include <KIMAP/Session>
#include <KIMAP/StoreJob>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <unistd.h>

#include <memory>

using namespace quillbrook;
using namespace quillbrook::test;

namespace {

const QString saslDirectory = QStringLiteral(QUILLBROOK_SASL_DIR);
const QString user = QStringLiteral("taro");
const QString password = QStringLiteral("taro-sync-7781");
const QDeadlineTimer noDeadline(QDeadlineTimer::Forever);

struct RunResult
{
    QString error;
    QString folder;
    QList<MailFolder> folders;
    QList<MailRecord> messages;
};

// A message with CRLF line ends, as the server hands it out, so that the
// cached raw bytes can be compared with the file.
QByteArray makeMessage(int number, const QDateTime& date, int bodyBytes)
{
    const bool japanese = number % 3 == 0;
    QByteArray body;
    const QByteArray line = japanese ? QStringLiteral("日本語の本文です。同期の試験。").toUtf8()
                                     : QByteArray("The quick brown fox jumps over the lazy dog.");
    // Piece by piece: `+=` of a concatenation reserves exactly the new size,
    // so each line would copy the whole body wherever realloc cannot grow it
    // in place (always under AddressSanitizer).
    while (body.size() < bodyBytes) {
        body += line;
        body += "\r\n";
    }
    return "From: Sender " + QByteArray::number(number) + " <sender@example.jp>\r\n" +
           "To: taro@example.jp\r\n" + "Subject: " +
           (japanese ? QByteArray("=?UTF-8?B?") + QStringLiteral("件名").toUtf8().toBase64() + "?="
                     : QByteArray("Message")) +
           " " + QByteArray::number(number) + "\r\n" +
           "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n" + "Message-ID: <m" +
           QByteArray::number(number) + "@example.jp>\r\n" + "MIME-Version: 1.0\r\n" +
           "Content-Type: text/plain; charset=UTF-8\r\n" +
           "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

QByteArray fetchedFlags(KIMAP::Session& session, qint64 uid)
{
    auto* job = new KIMAP::FetchJob(&session);
    OwnedJob owned(job);
    job->setUidBased(true);
    job->setSequenceSet(KIMAP::ImapSet(uid));
    KIMAP::FetchJob::FetchScope scope;
    scope.mode = KIMAP::FetchJob::FetchScope::Flags;
    job->setScope(scope);
    QByteArray flags = "missing";
    QObject::connect(job, &KIMAP::FetchJob::messagesAvailable, job,
                     [&](const QMap<qint64, KIMAP::Message>& messages) {
                         for (const KIMAP::Message& message : messages)
                             flags = message.flags.join(' ');
                     });
    runJob(job, "imap-fetch", noDeadline);
    return flags;
}

} // namespace

class SynchronizationTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DovecotServer> dovecot;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<AccountRepository> store;
    std::unique_ptr<MailService> service;
    Account account;
    int delivered = 0;

    // A separate connection straight to Dovecot, for setting up and for
    // reading back what the server holds.
    // A separate session straight to Dovecot, for setting up and checking the
    // server. KIMAP occasionally never sends a job queued while the greeting
    // is still being processed; a deadline and one more try keep such a
    // stuck setup session from hanging the test.
    QString direct(const std::function<QString(KIMAP::Session&)>& body)
    {
        ServerSettings server = account.imap;
        server.port = dovecot->plainPort();
        QString error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool bodyRan = false;
            error = withImapSession(
                server, password,
                [&](KIMAP::Session& session) {
                    bodyRan = true;
                    return body ? body(session) : QString();
                },
                true);
            if (error.isEmpty() || bodyRan)
                return error;
        }
        return error;
    }

    QString folderDirectory(const QString& folder) const
    {
        const QString base = dovecot->mailDirectory(user);
        if (folder == QLatin1String("INBOX"))
            return base;
        // Maildir++ keeps folders as ".a.b" in modified UTF-7 (RFC 3501 §5.1.3).
        QString encoded = KIMAP::encodeImapFolderName(folder);
        encoded.replace(QLatin1Char('/'), QLatin1Char('.'));
        return base + QStringLiteral("/.") + encoded;
    }

    // Drops messages straight into the folder's Maildir; Dovecot picks them
    // up at the next SELECT. Returns the raw messages in UID order.
    QList<QByteArray> deliver(const QString& folder, int count, int bodyBytes,
                              const QDateTime& newest = QDateTime::currentDateTimeUtc())
    {
        QList<QByteArray> messages;
        for (int i = 0; i < count; ++i)
            messages << makeMessage(delivered + i + 1, newest.addSecs(-60 * (count - 1 - i)),
                                    bodyBytes);
        deliverRaw(folder, messages);
        return messages;
    }

    // Puts `messages` into the folder's Maildir as they are, in order.
    void deliverRaw(const QString& folder, const QList<QByteArray>& messages)
    {
        const QString cur = folderDirectory(folder) + QStringLiteral("/cur");
        QDir().mkpath(cur);
        for (const QByteArray& raw : messages) {
            const int number = ++delivered;
            QFile file(cur +
                       QStringLiteral("/%1.M%2P1.quillbrook:2,").arg(1000000 + number).arg(number));
            file.open(QIODevice::WriteOnly);
            file.write(raw);
        }
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                               dovecot->mailDirectory(user)});
    }

    QString createFolder(const QString& name)
    {
        return direct([&](KIMAP::Session& session) {
            auto* job = new KIMAP::CreateJob(&session);
            OwnedJob owned(job);
            job->setMailBox(name);
            return runJob(job, "imap-create", noDeadline);
        });
    }

    RunResult run(const QString& folder, SyncMode mode,
                  std::shared_ptr<SyncBudget> budget = nullptr, bool withStore = true)
    {
        SignalLog synchronized(*service, &MailService::synchronized);
        service->synchronize(account, password, folder, withStore ? store.get() : nullptr, mode,
                             budget);
        if (!synchronized.waitFor(1, 120000))
            return {QStringLiteral("no answer"), {}, {}, {}};
        const QVariantList arguments = synchronized.first();
        return {arguments.at(4).toString(), arguments.at(1).toString(),
                arguments.at(2).value<QList<MailFolder>>(),
                arguments.at(3).value<QList<MailRecord>>()};
    }

    // UID -> flag bits of the cached messages of a folder.
    QMap<qint64, int> cached(const QString& folder, qint64* uidValidity = nullptr)
    {
        QMap<qint64, int> result;
        const QStringList rows = inspector().rows(
            QStringLiteral("SELECT uid,flags,uidvalidity FROM cache_messages WHERE account=? AND "
                           "folder=?"),
            {account.id, folder});
        for (const QString& row : rows) {
            const QStringList columns = row.split(QLatin1Char('|'));
            result.insert(columns.value(0).toLongLong(), columns.value(1).toInt());
            if (uidValidity)
                *uidValidity = columns.value(2).toLongLong();
        }
        return result;
    }

    Inspector inspector() const
    {
        return Inspector(data->filePath(QStringLiteral("quillbrook.sqlite")));
    }

    QByteArray cachedRaw(const QString& folder, qint64 uid)
    {
        return inspector()
            .value(QStringLiteral(
                       "SELECT raw FROM cache_messages WHERE account=? AND folder=? AND uid=?"),
                   {account.id, folder, uid})
            .toByteArray();
    }

    // The two ways a pass downloads: over its own session, or over the body
    // connection (see budgetFor).
    static void addConnectionRows()
    {
        QTest::addColumn<bool>("bodyConnection");
        QTest::newRow("session") << false;
        QTest::newRow("body connection") << true;
    }

    // A budget with a slot free for the body connection, or none (a budget
    // of one: everything over the run's own session).
    static std::shared_ptr<SyncBudget> budgetFor(bool bodyConnection)
    {
        if (!bodyConnection)
            return nullptr;
        auto budget = std::make_shared<SyncBudget>(2);
        budget->tryTake();
        return budget;
    }

    int bodyFetchedUids() const
    {
        int count = 0;
        for (const QByteArray& set : proxy->bodyFetchSets) {
            for (const QByteArray& part : set.split(',')) {
                const QList<QByteArray> range = part.split(':');
                count += range.size() == 2
                             ? int(range.at(1).toLongLong() - range.at(0).toLongLong() + 1)
                             : 1;
            }
        }
        return count;
    }

    // The store's local operations, waited for.
    void queueFolder(FolderOperation operation, const QString& source, const QString& destination)
    {
        SignalLog queued(*store, &AccountRepository::folderQueued);
        store->queueFolderOperation(account.id, operation, source, destination);
        QVERIFY(queued.waitFor());
        QCOMPARE(queued.first().at(1).toString(), QString());
    }

    void queueMove(qint64 uid, qint64 uidValidity, const QString& destination)
    {
        MailRecord record;
        record.accountId = account.id;
        record.folder = QStringLiteral("INBOX");
        record.uidValidity = uidValidity;
        record.uid = uid;
        SignalLog finished(*store, &AccountRepository::localOperationFinished);
        store->queueMove(QUuid::createUuid().toString(QUuid::WithoutBraces), record, destination);
        QVERIFY(finished.waitFor());
        QCOMPARE(finished.first().at(1).toString(), QString());
    }

    qint64 pendingCount(const char* table)
    {
        const QVariant count =
            inspector().value(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table) +
                                  QStringLiteral(" WHERE account=?"),
                              {account.id});
        return count.isValid() ? count.toLongLong() : -1;
    }

    QStringList serverFolders()
    {
        QStringList names;
        direct([&](KIMAP::Session& session) {
            auto* job = new KIMAP::ListJob(&session);
            OwnedJob owned(job);
            job->setOption(KIMAP::ListJob::IncludeUnsubscribed);
            QObject::connect(job, &KIMAP::ListJob::mailBoxesReceived, job,
                             [&](const QList<KIMAP::MailBoxDescriptor>& descriptors,
                                 const QList<QList<QByteArray>>&) {
                                 for (const auto& descriptor : descriptors)
                                     names << descriptor.name;
                             });
            return runJob(job, "imap-list", noDeadline);
        });
        return names;
    }

    // Flags of one message as the server holds them ("missing" when gone).
    QByteArray serverFlags(const QString& folder, qint64 uid)
    {
        QByteArray flags;
        direct([&](KIMAP::Session& session) {
            auto* select = new KIMAP::SelectJob(&session);
            OwnedJob owned(select);
            select->setMailBox(folder);
            const QString error = runJob(select, "imap-select", noDeadline);
            flags = error.isEmpty() ? fetchedFlags(session, uid) : QByteArray("no folder");
            return error;
        });
        return flags;
    }

    qint64 inboxUidValidity()
    {
        qint64 uidValidity = 0;
        cached(QStringLiteral("INBOX"), &uidValidity);
        return uidValidity;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(ensureSaslPluginPath(saslDirectory), QString());
        registerMetaTypes();
    }

    void init()
    {
        dovecot = std::make_unique<DovecotServer>();
        dovecot->addUser(user, password);
        QCOMPARE(dovecot->start(), QString());
        proxy = std::make_unique<FaultProxy>(dovecot->plainPort());
        data = std::make_unique<QTemporaryDir>();
        store = std::make_unique<AccountRepository>(
            data->filePath(QStringLiteral("quillbrook.sqlite")));
        service = std::make_unique<MailService>(saslDirectory);
        account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        account.email = QStringLiteral("taro@example.jp");
        account.smtp = {
            QStringLiteral("127.0.0.1"), 25, user, Authentication::Plain, Encryption::Tls, {}, {}};
        account.imap = {QStringLiteral("127.0.0.1"),
                        proxy->serverPort(),
                        user,
                        Authentication::Plain,
                        Encryption::None,
                        {},
                        {}};
        SignalLog inserted(*store, &AccountRepository::inserted);
        store->insertAccount(account);
        QVERIFY(inserted.waitFor());
        // The first login creates the mail directory with Dovecot's owner.
        QCOMPARE(direct({}), QString());
        delivered = 0;
    }

    void cleanup()
    {
        service.reset();
        store.reset();
        proxy.reset();
        dovecot.reset();
    }

    // A folder of a few thousand messages: the first run downloads each once
    // with the exact bytes, the second downloads nothing, and a third after
    // server-side changes downloads only the new message and refreshes flags.
    void downloadsOnceAndFollowsChanges_data()
    {
        QTest::addColumn<SyncMode>("mode");
        // A recent pass only looks at messages dated after the newest one it
        // had; older ones keep their cached state until the next full pass.
        QTest::addColumn<bool>("seesOldChanges");
        QTest::addColumn<bool>("bodyConnection");
        QTest::newRow("full") << SyncMode::FullFolder << true << false;
        QTest::newRow("recent") << SyncMode::RecentFolder << false << false;
        QTest::newRow("full, body connection") << SyncMode::FullFolder << true << true;
        QTest::newRow("recent, body connection") << SyncMode::RecentFolder << false << true;
    }

    void downloadsOnceAndFollowsChanges()
    {
        QFETCH(SyncMode, mode);
        QFETCH(bool, seesOldChanges);
        QFETCH(bool, bodyConnection);
        const SyncMode syncMode = mode;
        const QList<QByteArray> messages = deliver(QStringLiteral("INBOX"), 2500, 600);

        RunResult result = run(QStringLiteral("INBOX"), syncMode, budgetFor(bodyConnection));
        QCOMPARE(result.error, QString());
        QCOMPARE(result.folder, QStringLiteral("INBOX"));
        QCOMPARE(cached(QStringLiteral("INBOX")).size(), 2500);
        QCOMPARE(bodyFetchedUids(), 2500);
        QCOMPARE(proxy->bodyConnections, bodyConnection ? 1 : 0);
        QCOMPARE(cachedRaw(QStringLiteral("INBOX"), 1), messages.first());
        QCOMPARE(cachedRaw(QStringLiteral("INBOX"), 2500), messages.last());

        proxy->bodyFetchSets.clear();
        proxy->bodyFetches = 0;
        result = run(QStringLiteral("INBOX"), syncMode, budgetFor(bodyConnection));
        QCOMPARE(result.error, QString());
        QCOMPARE(proxy->bodyFetches, 0);
        QCOMPARE(cached(QStringLiteral("INBOX")).size(), 2500);

        // On the server: flag one, read another, delete a third, add one.
        QCOMPARE(direct([](KIMAP::Session& session) {
                     auto* select = new KIMAP::SelectJob(&session);
                     OwnedJob ownedSelect(select);
                     select->setMailBox(QStringLiteral("INBOX"));
                     QString error = runJob(select, "imap-select", noDeadline);
                     const std::pair<qint64, const char*> changes[] = {
                         {2490, "\\Flagged"}, {2491, "\\Seen"}, {2492, "\\Deleted"}};
                     for (const auto& [uid, flag] : changes) {
                         auto* store = new KIMAP::StoreJob(&session);
                         OwnedJob owned(store);
                         store->setUidBased(true);
                         store->setSequenceSet(KIMAP::ImapSet(uid));
                         store->setMode(KIMAP::StoreJob::AppendFlags);
                         store->setFlags({QByteArray(flag)});
                         if (error.isEmpty())
                             error = runJob(store, "imap-store", noDeadline);
                     }
                     return error;
                 }),
                 QString());
        deliver(QStringLiteral("INBOX"), 1, 300, QDateTime::currentDateTimeUtc().addSecs(60));
        proxy->bodyFetchSets.clear();
        result = run(QStringLiteral("INBOX"), syncMode, budgetFor(bodyConnection));
        QCOMPARE(result.error, QString());
        QCOMPARE(bodyFetchedUids(), 1);
        const QMap<qint64, int> flags = cached(QStringLiteral("INBOX"));
        QVERIFY(flags.contains(2501));
        QCOMPARE(flags.size(), seesOldChanges ? 2500 : 2501);
        QCOMPARE(flags.value(2490), seesOldChanges ? int(FlagImportant) : 0);
        QCOMPARE(flags.value(2491), seesOldChanges ? int(FlagSeen) : 0);
        QCOMPARE(flags.contains(2492), !seesOldChanges);
        QCOMPARE(cachedRaw(QStringLiteral("INBOX"), 2501).isEmpty(), false);
        QCOMPARE(proxy->bodyConnections, bodyConnection ? 2 : 0);
    }

    // On a CONDSTORE server (RFC 7162) an unchanged folder costs no search
    // and no fetch, and after changes by another client only the changed
    // flags travel; without the capability every flag is fetched as before.
    // Either way the cache ends up as the server holds the folder.
    void followsChangesByOtherClients_data()
    {
        QTest::addColumn<bool>("condstore");
        QTest::newRow("CONDSTORE") << true;
        QTest::newRow("CONDSTORE hidden") << false;
    }

    void followsChangesByOtherClients()
    {
        QFETCH(bool, condstore);
        if (!condstore)
            proxy->hiddenCapabilities = {"CONDSTORE", "QRESYNC"};
        const QString inbox = QStringLiteral("INBOX");
        deliver(inbox, 300, 400);
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        QCOMPARE(cached(inbox).size(), 300);

        proxy->commands.clear();
        proxy->bodyFetchSets.clear();
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        QCOMPARE(bodyFetchedUids(), 0);
        QCOMPARE(proxy->commandsContaining({"UID FETCH"}) == 0, condstore);
        QCOMPARE(proxy->commandsContaining({"UID SEARCH"}) == 0, condstore);

        // Another client reads one message, flags another, unflags a third
        // it flagged before, and deletes and expunges a fourth.
        QCOMPARE(direct([](KIMAP::Session& session) {
                     auto* select = new KIMAP::SelectJob(&session);
                     OwnedJob ownedSelect(select);
                     select->setMailBox(QStringLiteral("INBOX"));
                     QString error = runJob(select, "imap-select", noDeadline);
                     const std::tuple<qint64, const char*, bool> changes[] = {
                         {20, "\\Seen", true},
                         {30, "\\Flagged", true},
                         {31, "\\Flagged", true},
                         {31, "\\Flagged", false},
                         {40, "\\Deleted", true}};
                     for (const auto& [uid, flag, add] : changes) {
                         auto* store = new KIMAP::StoreJob(&session);
                         OwnedJob owned(store);
                         store->setUidBased(true);
                         store->setSequenceSet(KIMAP::ImapSet(uid));
                         store->setMode(add ? KIMAP::StoreJob::AppendFlags
                                            : KIMAP::StoreJob::RemoveFlags);
                         store->setFlags({QByteArray(flag)});
                         if (error.isEmpty())
                             error = runJob(store, "imap-store", noDeadline);
                     }
                     auto* expunge = new KIMAP::ExpungeJob(&session);
                     OwnedJob ownedExpunge(expunge);
                     if (error.isEmpty())
                         error = runJob(expunge, "imap-expunge", noDeadline);
                     return error;
                 }),
                 QString());
        deliver(inbox, 1, 300);
        proxy->commands.clear();
        proxy->bodyFetchSets.clear();
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        QCOMPARE(bodyFetchedUids(), 1);
        const QMap<qint64, int> flags = cached(inbox);
        QCOMPARE(flags.size(), 300);
        QCOMPARE(flags.value(20), int(FlagSeen));
        QCOMPARE(flags.value(30), int(FlagImportant));
        QCOMPARE(flags.value(31), 0);
        QVERIFY(!flags.contains(40));
        QVERIFY(flags.contains(301));
        // With CONDSTORE the only flag fetch asks for what changed.
        const int flagFetches = proxy->commandsContaining({"UID FETCH", "(FLAGS UID)"});
        const int changeFetches = proxy->commandsContaining({"UID FETCH", "CHANGEDSINCE"});
        QCOMPARE(changeFetches, condstore ? 1 : 0);
        QCOMPARE(flagFetches - changeFetches, condstore ? 0 : 1);
    }

    // Another client expunges a message the cache keeps while the new ones
    // download (its file goes from the Maildir): the last look at the folder
    // notices, and the message leaves the cache.
    void expungeDuringDownloadLeavesTheCache_data() { addConnectionRows(); }

    void expungeDuringDownloadLeavesTheCache()
    {
        QFETCH(bool, bodyConnection);
        const QString inbox = QStringLiteral("INBOX");
        const QList<QByteArray> kept = deliver(inbox, 30, 300);
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        deliver(inbox, 5, 300);
        const QString prefix = QStringLiteral("1000005.M5P1.");
        bool removed = false;
        proxy->refuse = [&](const QByteArray& line) {
            if (!removed && line.contains("BODY.PEEK[")) {
                QDir cur(folderDirectory(inbox) + QStringLiteral("/cur"));
                for (const QString& name : cur.entryList({prefix + QLatin1Char('*')}, QDir::Files))
                    removed = cur.remove(name) || removed;
            }
            return false;
        };
        const RunResult result = run(inbox, SyncMode::FullFolder, budgetFor(bodyConnection));
        proxy->refuse = nullptr;
        QVERIFY(removed);
        QCOMPARE(result.error, QString());
        QCOMPARE(cached(inbox).size(), 34);
        QCOMPARE(inspector().rows(QStringLiteral("SELECT COUNT(*) FROM cache_messages WHERE raw=?"),
                                  {kept.at(4)}),
                 QStringList{QStringLiteral("0")});
    }

    // A message nested deeper than the parser allows ends the last batch of
    // the first step. The pass has already gone on to the next step when
    // that batch fails, and stages some of it; every retry must still start
    // with the failed step, so the run ends with the parser's error and not
    // with a count that never matches.
    void failedBatchIsFetchedAgain_data() { addConnectionRows(); }

    void failedBatchIsFetchedAgain()
    {
        QFETCH(bool, bodyConnection);
        const QString inbox = QStringLiteral("INBOX");
        deliver(inbox, 999, 200);
        QByteArray nested = "From: sender@example.jp\r\nSubject: nested\r\nMIME-Version: 1.0\r\n";
        QByteArray closing;
        for (int depth = 0; depth < 40; ++depth) {
            const QByteArray boundary = "level" + QByteArray::number(depth) + "end";
            nested += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
                      boundary + "\r\n";
            closing.prepend("\r\n--" + boundary + "--\r\n");
        }
        nested += "Content-Type: text/plain\r\n\r\ntext" + closing;
        deliverRaw(inbox, {nested});
        deliver(inbox, 100, 200);

        const RunResult result = run(inbox, SyncMode::FullFolder, budgetFor(bodyConnection));
        QCOMPARE(result.error, QStringLiteral("メールのMIME構造が上限を超えています。"));
        QCOMPARE(inspector().rows(QStringLiteral("SELECT COUNT(*) FROM cache_messages WHERE raw=?"),
                                  {nested}),
                 QStringList{QStringLiteral("0")});
    }

    // A server whose HIGHESTMODSEQ went back under the same UIDVALIDITY (its
    // index rebuilt, as for a mailbox recreated in place) no longer vouches
    // for its UIDs: the folder is fetched anew, as after a UIDVALIDITY
    // change, and the next run is again a short one.
    void modSeqResetRefetchesFolder()
    {
        const QString inbox = QStringLiteral("INBOX");
        const QList<QByteArray> messages = deliver(inbox, 20, 300);
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        QCOMPARE(direct([&](KIMAP::Session& session) {
                     QString error;
                     for (int round = 0; round < 10 && error.isEmpty(); ++round) {
                         auto* store = new KIMAP::StoreJob(&session);
                         OwnedJob owned(store);
                         if (round == 0) {
                             auto* select = new KIMAP::SelectJob(&session);
                             OwnedJob ownedSelect(select);
                             select->setMailBox(QStringLiteral("INBOX"));
                             error = runJob(select, "imap-select", noDeadline);
                         }
                         store->setUidBased(true);
                         store->setSequenceSet(KIMAP::ImapSet(1, 20));
                         store->setMode(round % 2 == 0 ? KIMAP::StoreJob::AppendFlags
                                                       : KIMAP::StoreJob::RemoveFlags);
                         store->setFlags({QByteArray("\\Flagged")});
                         if (error.isEmpty())
                             error = runJob(store, "imap-store", noDeadline);
                     }
                     return error;
                 }),
                 QString());
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        const auto highestModSeq = [&] {
            quint64 value = 0;
            direct([&](KIMAP::Session& session) {
                auto* select = new KIMAP::SelectJob(&session);
                OwnedJob owned(select);
                select->setMailBox(QStringLiteral("INBOX"));
                select->setCondstoreEnabled(true);
                const QString error = runJob(select, "imap-select", noDeadline);
                value = select->highestModSequence();
                return error;
            });
            return value;
        };
        const quint64 before = highestModSeq();
        const qint64 uidValidity = inboxUidValidity();

        // Dovecot keeps UIDVALIDITY and UIDs in the Maildir's uidlist and
        // mod-sequences in its index: without the index they start again.
        QDir maildir(dovecot->mailDirectory(user));
        for (const QString& name :
             maildir.entryList({QStringLiteral("dovecot.index*")}, QDir::Files))
            QVERIFY(maildir.remove(name));
        QVERIFY2(highestModSeq() < before, qPrintable(QString::number(before)));

        proxy->bodyFetchSets.clear();
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        QCOMPARE(bodyFetchedUids(), 20);
        QCOMPARE(cached(inbox).size(), 20);
        QCOMPARE(inboxUidValidity(), uidValidity);
        QCOMPARE(cachedRaw(inbox, 20), messages.last());

        proxy->commands.clear();
        QCOMPARE(run(inbox, SyncMode::FullFolder).error, QString());
        QCOMPARE(proxy->commandsContaining({"UID FETCH"}), 0);
    }

    // Recreating a mailbox gives it a new UIDVALIDITY: the cached folder is
    // replaced, never mixed with the old UIDs.
    void uidValidityChangeReplacesFolder()
    {
        const QString folder = QStringLiteral("仕事/報告");
        QCOMPARE(createFolder(folder), QString());
        deliver(folder, 20, 200);
        RunResult result = run(folder, SyncMode::FullFolder);
        QCOMPARE(result.error, QString());
        qint64 before = 0;
        QCOMPARE(cached(folder, &before).size(), 20);

        QCOMPARE(direct([&](KIMAP::Session& session) {
                     auto* job = new KIMAP::DeleteJob(&session);
                     OwnedJob owned(job);
                     job->setMailBox(folder);
                     return runJob(job, "imap-delete", noDeadline);
                 }),
                 QString());
        QTest::qWait(1100); // UIDVALIDITY is a timestamp in Dovecot
        QCOMPARE(createFolder(folder), QString());
        deliver(folder, 5, 200);
        result = run(folder, SyncMode::FullFolder);
        QCOMPARE(result.error, QString());
        qint64 after = 0;
        QCOMPARE(cached(folder, &after).size(), 5);
        QVERIFY(after != before);
    }

    // The proxy cuts the connection in the middle of the download several
    // times; each later attempt continues, and no text arrives twice.
    void resumesAfterDroppedConnections_data() { addConnectionRows(); }

    void resumesAfterDroppedConnections()
    {
        QFETCH(bool, bodyConnection);
        deliver(QStringLiteral("INBOX"), 400, 8000);
        proxy->cutAfterBodyBytes = 700000;
        proxy->cuts = 3;
        const auto budget = budgetFor(bodyConnection);
        const RunResult result = run(QStringLiteral("INBOX"), SyncMode::FullFolder, budget);
        QCOMPARE(result.error, QString());
        QCOMPARE(proxy->cuts, 0);
        QCOMPARE(cached(QStringLiteral("INBOX")).size(), 400);
        // Each attempt asks only for the texts not staged before: the sets
        // start further on every time and always run to the folder's end.
        QCOMPARE(proxy->bodyFetchSets.size(), 4);
        qint64 previousStart = 0;
        for (const QByteArray& set : qAsConst(proxy->bodyFetchSets)) {
            const QList<QByteArray> range = set.split(':');
            QCOMPARE(range.size(), 2);
            QVERIFY2(range.at(0).toLongLong() > previousStart, set.constData());
            QCOMPARE(range.at(1), QByteArray("400"));
            previousStart = range.at(0).toLongLong();
        }
        QCOMPARE(proxy->bodyConnections, bodyConnection ? 4 : 0);
        if (budget)
            QTRY_COMPARE(budget->activeCount(), 0);
    }

    // A connection that goes silent in the middle of a body fetch, socket
    // open and no byte arriving, is given up and the folder goes on from
    // where it stopped; worker connections as well as the run's own.
    void silentConnectionsAreGivenUp_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("stalls");
        QTest::newRow("the run's connection") << SyncMode::FullFolder << 1 << 1;
        QTest::newRow("the run's body connection") << SyncMode::FullFolder << 2 << 1;
        QTest::newRow("worker connections") << SyncMode::FullAll << 3 << 2;
    }

    void silentConnectionsAreGivenUp()
    {
        QFETCH(SyncMode, mode);
        QFETCH(int, capacity);
        QFETCH(int, stalls);
        const QStringList folders{QStringLiteral("INBOX"), QStringLiteral("Work"),
                                  QStringLiteral("Home")};
        for (const QString& folder : folders) {
            if (folder != QLatin1String("INBOX"))
                QCOMPARE(createFolder(folder), QString());
            deliver(folder, 120, 6000);
        }
        proxy->stallAfterBodyBytes = 200000;
        proxy->stalls = stalls;
        auto budget = std::make_shared<SyncBudget>(capacity);
        QVERIFY(budget->tryTake());
        service->setConnectionAllowance(capacity);
        QElapsedTimer elapsed;
        elapsed.start();
        const RunResult result = run(QStringLiteral("INBOX"), mode, budget);
        const qint64 took = elapsed.elapsed();
        QCOMPARE(result.error, QString());
        QCOMPARE(proxy->stalls, 0);
        for (const QString& folder :
             mode == SyncMode::FullAll ? folders : QStringList{folders.first()})
            QCOMPARE(cached(folder).size(), 120);
        // KIMAP gives up on a response cut in the middle about 30 s after its
        // last byte; the run then goes on. Before, on worker connections,
        // the library's timers could not run at all.
        QVERIFY2(took < stalls * 35000 + 20000, qPrintable(QString::number(took)));
    }

    void stopsAfterThreeAttemptsWithoutProgress_data() { addConnectionRows(); }

    void stopsAfterThreeAttemptsWithoutProgress()
    {
        QFETCH(bool, bodyConnection);
        deliver(QStringLiteral("INBOX"), 50, 2000);
        proxy->cutAfterBodyBytes = 0;
        proxy->cuts = 100;
        const auto budget = budgetFor(bodyConnection);
        const RunResult result = run(QStringLiteral("INBOX"), SyncMode::FullFolder, budget);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(proxy->bodyFetches, 3);
        QCOMPARE(proxy->bodyConnections, bodyConnection ? 3 : 0);
        QVERIFY(cached(QStringLiteral("INBOX")).isEmpty());
        if (budget)
            QTRY_COMPARE(budget->activeCount(), 0);
    }

    // A body connection that cannot log in leaves the download to the run's
    // own session, and its slot goes back to the budget.
    void refusedBodyConnectionFallsBackToTheSession()
    {
        const QList<QByteArray> messages = deliver(QStringLiteral("INBOX"), 30, 1000);
        int logins = 0;
        proxy->refuse = [&logins](const QByteArray& line) {
            return line.contains(" AUTHENTICATE ") && ++logins == 2;
        };
        const auto budget = budgetFor(true);
        QCOMPARE(run(QStringLiteral("INBOX"), SyncMode::FullFolder, budget).error, QString());
        QCOMPARE(proxy->refusals, 1);
        QCOMPARE(proxy->bodyConnections, 0);
        QCOMPARE(bodyFetchedUids(), 30);
        QCOMPARE(cachedRaw(QStringLiteral("INBOX"), 30), messages.last());
        QTRY_COMPARE(budget->activeCount(), 0);
        proxy->refuse = nullptr;
    }
    // Local changes reach the server, each confirmed there and acknowledged
    // in the store; Japanese names survive CREATE, RENAME, MOVE and LIST.
    void replaysLocalOperations()
    {
        for (const char* name : {"仕事", "古い名前", "削除予定"})
            QCOMPARE(createFolder(QString::fromUtf8(name)), QString());
        deliver(QStringLiteral("INBOX"), 3, 200);
        QCOMPARE(run(QString(), SyncMode::FullAll).error, QString());

        MailRecord first;
        first.accountId = account.id;
        first.folder = QStringLiteral("INBOX");
        first.uidValidity = inboxUidValidity();
        first.uid = 1;
        SignalLog flagged(*store, &AccountRepository::flagsUpdated);
        store->setFlag(first, true, true);
        QVERIFY(flagged.waitFor());
        QCOMPARE(flagged.first().at(1).toString(), QString());
        queueMove(2, first.uidValidity, QStringLiteral("仕事"));
        queueFolder(FolderOperation::Create, QString(), QStringLiteral("新規"));
        queueFolder(FolderOperation::Rename, QStringLiteral("古い名前"),
                    QStringLiteral("新しい名前"));
        queueFolder(FolderOperation::Delete, QStringLiteral("削除予定"), QString());
        queueFolder(FolderOperation::Create, QString(), QStringLiteral("一時"));
        SignalLog reverted(*store, &AccountRepository::folderQueued);
        store->revertFolderCreation(account.id, QStringLiteral("一時"));
        QVERIFY(reverted.waitFor());
        QCOMPARE(reverted.first().at(1).toString(), QString());

        const RunResult result = run(QString(), SyncMode::FullAll);
        QCOMPARE(result.error, QString());
        const QStringList names = serverFolders();
        QVERIFY(names.contains(QStringLiteral("新規")));
        QVERIFY(names.contains(QStringLiteral("新しい名前")));
        QVERIFY(!names.contains(QStringLiteral("古い名前")));
        QVERIFY(!names.contains(QStringLiteral("削除予定")));
        QVERIFY(!names.contains(QStringLiteral("一時")));
        QVERIFY(serverFlags(QStringLiteral("INBOX"), 1).contains("\\Flagged"));
        QCOMPARE(serverFlags(QStringLiteral("INBOX"), 2), QByteArray("missing"));
        QVERIFY(serverFlags(QStringLiteral("仕事"), 1) != "missing");
        QCOMPARE(cached(QStringLiteral("仕事")).keys(), QList<qint64>{1});
        QCOMPARE(cached(QStringLiteral("INBOX")).value(1), int(FlagImportant));
        QVERIFY(!cached(QStringLiteral("INBOX")).contains(2));
        QCOMPARE(pendingCount("pending_flags"), 0);
        QCOMPARE(pendingCount("pending_moves"), 0);
        QCOMPARE(pendingCount("pending_folders"), 0);
    }

    void movesNeedMoveAndUidPlus_data()
    {
        QTest::addColumn<QByteArray>("hidden");
        QTest::newRow("no MOVE") << QByteArray("MOVE");
        QTest::newRow("no UIDPLUS") << QByteArray("UIDPLUS");
    }

    void movesNeedMoveAndUidPlus()
    {
        QFETCH(QByteArray, hidden);
        QCOMPARE(createFolder(QStringLiteral("仕事")), QString());
        deliver(QStringLiteral("INBOX"), 1, 200);
        QCOMPARE(run(QString(), SyncMode::FullAll).error, QString());
        queueMove(1, inboxUidValidity(), QStringLiteral("仕事"));
        proxy->hiddenCapabilities = {hidden};
        const RunResult result = run(QString(), SyncMode::FullAll);
        QCOMPARE(result.error,
                 QStringLiteral("安全なメール移動にはサーバのMOVEとUIDPLUS対応が必要です。"
                                "保留操作は元に戻せます。"));
        QVERIFY(serverFlags(QStringLiteral("INBOX"), 1) != "missing");
        QCOMPARE(serverFlags(QStringLiteral("仕事"), 1), QByteArray("missing"));
        QCOMPARE(pendingCount("pending_moves"), 1);
    }

    void moveOfVanishedMessageIsDropped()
    {
        QCOMPARE(createFolder(QStringLiteral("仕事")), QString());
        deliver(QStringLiteral("INBOX"), 2, 200);
        QCOMPARE(run(QString(), SyncMode::FullAll).error, QString());
        queueMove(1, inboxUidValidity(), QStringLiteral("仕事"));
        QCOMPARE(direct([](KIMAP::Session& session) {
                     auto* select = new KIMAP::SelectJob(&session);
                     OwnedJob ownedSelect(select);
                     select->setMailBox(QStringLiteral("INBOX"));
                     QString error = runJob(select, "imap-select", noDeadline);
                     auto* mark = new KIMAP::StoreJob(&session);
                     OwnedJob ownedMark(mark);
                     mark->setUidBased(true);
                     mark->setSequenceSet(KIMAP::ImapSet(1));
                     mark->setMode(KIMAP::StoreJob::AppendFlags);
                     mark->setFlags({QByteArrayLiteral("\\Deleted")});
                     if (error.isEmpty())
                         error = runJob(mark, "imap-store", noDeadline);
                     auto* expunge = new KIMAP::ExpungeJob(&session);
                     OwnedJob ownedExpunge(expunge);
                     if (error.isEmpty())
                         error = runJob(expunge, "imap-expunge", noDeadline);
                     return error;
                 }),
                 QString());
        const RunResult result = run(QString(), SyncMode::FullAll);
        QCOMPARE(result.error, QString());
        QCOMPARE(pendingCount("pending_moves"), 0);
        QVERIFY(cached(QStringLiteral("仕事")).isEmpty());
        QCOMPARE(cached(QStringLiteral("INBOX")).keys(), QList<qint64>{2});
    }

    // One connection with a budget of one; more, up to the allowance, when
    // the budget has room.
    void workerConnectionsFollowTheBudget()
    {
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            QCOMPARE(createFolder(QString::fromLatin1(name)), QString());
            deliver(QString::fromLatin1(name), 30, 2000);
        }
        auto single = std::make_shared<SyncBudget>(1);
        QVERIFY(single->tryTake());
        QCOMPARE(run(QString(), SyncMode::FullAll, single).error, QString());
        QCOMPARE(proxy->connections, 1);
        QTRY_COMPARE(single->activeCount(), 0);

        data = std::make_unique<QTemporaryDir>();
        store = std::make_unique<AccountRepository>(
            data->filePath(QStringLiteral("quillbrook.sqlite")));
        SignalLog inserted(*store, &AccountRepository::inserted);
        store->insertAccount(account);
        QVERIFY(inserted.waitFor());
        proxy->connections = 0;
        auto wide = std::make_shared<SyncBudget>(8);
        QVERIFY(wide->tryTake());
        service->setConnectionAllowance(3);
        QCOMPARE(run(QString(), SyncMode::FullAll, wide).error, QString());
        // Sessions up to the allowance, and never more connections open at
        // once than the budget has slots.
        const int sessions = proxy->connections - proxy->bodyConnections;
        QVERIFY2(sessions > 1 && sessions <= 4, qPrintable(QString::number(sessions)));
        QVERIFY2(proxy->mostOpen <= 8, qPrintable(QString::number(proxy->mostOpen)));
        for (const char* name : {"A", "B", "C", "D", "E"})
            QCOMPARE(cached(QString::fromLatin1(name)).size(), 30);
        QTRY_COMPARE(wide->activeCount(), 0);
    }

    // Another account waiting for a slot keeps this run on its own
    // connection, however much room the budget and the allowance leave.
    void noWorkersWhileOthersWait()
    {
        for (const char* name : {"A", "B", "C", "D"}) {
            QCOMPARE(createFolder(QString::fromLatin1(name)), QString());
            deliver(QString::fromLatin1(name), 20, 1000);
        }
        auto budget = std::make_shared<SyncBudget>(8);
        QVERIFY(budget->tryTake());
        budget->setOthersWaiting(true);
        service->setConnectionAllowance(3);
        proxy->connections = 0;
        QCOMPARE(run(QString(), SyncMode::FullAll, budget).error, QString());
        QCOMPARE(proxy->connections, 1);
        for (const char* name : {"A", "B", "C", "D"})
            QCOMPARE(cached(QString::fromLatin1(name)).size(), 20);
        QTRY_COMPARE(budget->activeCount(), 0);
    }

    // A recent pass over a window of more than 256 messages asks for the
    // flags with two searches; a server that rejects them gets one FETCH
    // FLAGS per slice instead, and the pass completes either way.
    void recentPassFlagSearches_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("searches answered") << false;
        QTest::newRow("searches refused") << true;
    }

    void recentPassFlagSearches()
    {
        QFETCH(bool, refused);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        deliver(QStringLiteral("INBOX"), 300, 200, now);
        QCOMPARE(run(QStringLiteral("INBOX"), SyncMode::RecentFolder).error, QString());
        QCOMPARE(cached(QStringLiteral("INBOX")).size(), 300);

        deliver(QStringLiteral("INBOX"), 5, 200, now.addSecs(600));
        const auto flagSearch = [](const QByteArray& line) {
            return line.contains(" SEARCH ") &&
                   (line.contains(" SEEN") || line.contains(" FLAGGED"));
        };
        if (refused)
            proxy->refuse = flagSearch;
        proxy->commands.clear();
        proxy->bodyFetchSets.clear();
        const RunResult result = run(QStringLiteral("INBOX"), SyncMode::RecentFolder);
        QCOMPARE(result.error, QString());
        QCOMPARE(proxy->refusals, refused ? 1 : 0);
        int searches = 0;
        for (const QByteArray& line : qAsConst(proxy->commands))
            searches += flagSearch(line) ? 1 : 0;
        QCOMPARE(searches, refused ? 1 : 2);
        QCOMPARE(proxy->commandsContaining({"UID FETCH", "(FLAGS UID)"}), refused ? 1 : 0);
        QCOMPARE(bodyFetchedUids(), 5);
        const QMap<qint64, int> flags = cached(QStringLiteral("INBOX"));
        QCOMPARE(flags.size(), 305);
        QVERIFY(flags.contains(305));
    }

    // Without a store every message travels in one answer, so the folder
    // size is capped: 10 000 small messages arrive, 10 001 fail before
    // anything is fetched.
    void storelessMessageLimit()
    {
        deliver(QStringLiteral("INBOX"), 10000, 40);
        RunResult result = run(QStringLiteral("INBOX"), SyncMode::FullFolder, nullptr, false);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.messages.size(), 10000);
        QCOMPARE(result.messages.first().uid, 1);
        QCOMPARE(result.messages.last().uid, 10000);
        QCOMPARE(result.messages.last().subject, QStringLiteral("Message 10000"));

        deliver(QStringLiteral("INBOX"), 1, 40);
        proxy->commands.clear();
        result = run(QStringLiteral("INBOX"), SyncMode::FullFolder, nullptr, false);
        QCOMPARE(result.error, QStringLiteral("一括取得の上限（10000件）を超えています。"
                                              "分割同期を使用してください。"));
        QVERIFY(result.messages.isEmpty());
        QVERIFY(proxy->commandsContaining({"SELECT"}) + proxy->commandsContaining({"EXAMINE"}) > 0);
        QCOMPARE(proxy->commandsContaining({"FETCH"}), 0);
    }

    // A MOVE answered without COPYUID cannot be confirmed: the run stops
    // with the message saying so, and the next run looks at the server
    // instead of sending the move again.
    void moveWithoutCopyUidIsNotResent()
    {
        QCOMPARE(createFolder(QStringLiteral("仕事")), QString());
        deliver(QStringLiteral("INBOX"), 2, 200);
        QCOMPARE(run(QString(), SyncMode::FullAll).error, QString());
        queueMove(1, inboxUidValidity(), QStringLiteral("仕事"));
        proxy->stripCopyUid = true;
        proxy->commands.clear();
        RunResult result = run(QString(), SyncMode::FullAll);
        QCOMPARE(result.error,
                 QStringLiteral("移動後のUIDを確認できません。次回取得でサーバ状態を確認します。"
                                "移動は盲目的に再送しません。"));
        QCOMPARE(proxy->commandsContaining({"UID MOVE"}), 1);
        QCOMPARE(serverFlags(QStringLiteral("INBOX"), 1), QByteArray("missing"));
        QVERIFY(serverFlags(QStringLiteral("仕事"), 1) != "missing");
        QCOMPARE(pendingCount("pending_moves"), 1);

        result = run(QString(), SyncMode::FullAll);
        QCOMPARE(result.error, QString());
        QCOMPARE(proxy->commandsContaining({"UID MOVE"}), 1);
        QCOMPARE(pendingCount("pending_moves"), 0);
        QCOMPARE(cached(QStringLiteral("INBOX")).keys(), QList<qint64>{2});
        QCOMPARE(cached(QStringLiteral("仕事")).keys(), QList<qint64>{1});
    }

    // A MOVE whose answer never confirmed anything (here: refused) is not
    // sent a second time, even though the message is still in its source.
    void unconfirmedMoveIsNotResent()
    {
        QCOMPARE(createFolder(QStringLiteral("仕事")), QString());
        deliver(QStringLiteral("INBOX"), 2, 200);
        QCOMPARE(run(QString(), SyncMode::FullAll).error, QString());
        queueMove(1, inboxUidValidity(), QStringLiteral("仕事"));
        proxy->refuse = [](const QByteArray& line) {
            return line.contains(" UID MOVE ");
        };
        proxy->commands.clear();
        RunResult result = run(QString(), SyncMode::FullAll);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(proxy->commandsContaining({"UID MOVE"}), 1);
        QVERIFY(serverFlags(QStringLiteral("INBOX"), 1) != "missing");
        QCOMPARE(pendingCount("pending_moves"), 1);

        proxy->refuse = nullptr;
        result = run(QString(), SyncMode::FullAll);
        QCOMPARE(result.error, QString());
        QCOMPARE(proxy->commandsContaining({"UID MOVE"}), 1);
        QCOMPARE(pendingCount("pending_moves"), 0);
        QCOMPARE(cached(QStringLiteral("INBOX")).keys(), (QList<qint64>{1, 2}));
        QVERIFY(cached(QStringLiteral("仕事")).isEmpty());
    }

    void cancelDuringBodyFetch_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::newRow("session") << 1;
        QTest::newRow("body connection") << 2;
    }

    void cancelDuringBodyFetch()
    {
        QFETCH(int, capacity);
        deliver(QStringLiteral("INBOX"), 20, 2000);
        proxy->stallBodyFetch = true;
        auto budget = std::make_shared<SyncBudget>(capacity);
        QVERIFY(budget->tryTake());
        SignalLog synchronized(*service, &MailService::synchronized);
        service->synchronize(account, password, QStringLiteral("INBOX"), store.get(),
                             SyncMode::FullFolder, budget);
        QTRY_VERIFY_WITH_TIMEOUT(proxy->stalled, 60000);
        service->cancel(account.id);
        QVERIFY(synchronized.waitFor(1, 20000));
        QCOMPARE(synchronized.first().at(4).toString(), QStringLiteral("中断しました。"));
        QCOMPARE(proxy->bodyConnections, capacity - 1);
        QTRY_COMPARE(budget->activeCount(), 0);
        QVERIFY(!service->isBusy());
    }

    void messageSizeLimits_data() { addConnectionRows(); }

    void messageSizeLimits()
    {
        QFETCH(bool, bodyConnection);
        deliver(QStringLiteral("INBOX"), 2, 200);
        const QByteArray large = deliver(QStringLiteral("INBOX"), 1, 9 * 1024 * 1024).first();
        deliver(QStringLiteral("INBOX"), 2, 200);
        RunResult result =
            run(QStringLiteral("INBOX"), SyncMode::FullFolder, budgetFor(bodyConnection));
        QCOMPARE(result.error, QString());
        // Over the session, a message larger than a batch travels alone.
        if (!bodyConnection)
            QVERIFY2(proxy->bodyFetchSets.contains("3"),
                     proxy->bodyFetchSets.join(" | ").constData());
        QCOMPARE(proxy->bodyConnections, bodyConnection ? 1 : 0);
        QCOMPARE(cached(QStringLiteral("INBOX")).size(), 5);
        QVERIFY(cachedRaw(QStringLiteral("INBOX"), 3) == large);

        deliver(QStringLiteral("INBOX"), 1, 65 * 1024 * 1024);
        result = run(QStringLiteral("INBOX"), SyncMode::FullFolder, budgetFor(bodyConnection));
        QCOMPARE(result.error,
                 QStringLiteral(
                     "メールがMIMEサイズ上限を超えているため、このフォルダを同期できません。"));
        QCOMPARE(cached(QStringLiteral("INBOX")).size(), 5);
    }
};

QTEST_GUILESS_MAIN(SynchronizationTest)
#include "tst_synchronization.moc"
