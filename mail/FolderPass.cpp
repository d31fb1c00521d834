#include "FolderPass.h"

#include "AccountRepository.h"
#include "BodyDownload.h"
#include "Diagnostics.h"
#include "FolderListing.h"
#include "MailLimits.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "MessageFetching.h"
#include "MessageParser.h"
#include "OperationReplay.h"

#include <KIMAP/Session>

#include <QDataStream>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>

#include <chrono>
#include <future>
#include <memory>
#include <system_error>

namespace quillbrook {

namespace {

constexpr int headerBatch = 1000;
constexpr int reuseGroup = 100;
constexpr int recentHeaderGroup = 100;
constexpr int bodyBatchMessages = 1000;
// While the ingestion has nothing to do, this many messages are enough for
// a batch: a download of a few dozen messages is then parsed while it
// arrives instead of after it.
constexpr int idleBatchMessages = 16;
constexpr qint64 bodyBatchBytes = 8388608;      // 8 MiB
constexpr qint64 receivedBatchLimit = 67108864; // 64 MiB
constexpr int stagingGroup = 100;
constexpr int idleStagingGroup = 16;
constexpr qint64 stagingGroupBytes = 8388607; // just under 8 MiB
constexpr int flagSearchThreshold = 256;
constexpr int backgroundIngestionFrom = 101;
constexpr qint64 storelessMessageLimit = 10000;
constexpr qint64 storelessByteLimit = 134217728; // 128 MiB
constexpr qint64 progressInterval = 2950;

const QString listChanged =
    QStringLiteral("同期中にメール一覧が変化しました。再試行してください。");
const QString messagesVanished =
    QStringLiteral("同期中にメールが削除されました。再試行してください。");
const QString storelessBytes = QStringLiteral("一括取得の安全上限（128 MiB）を超えています。");

using RawBatch = QMap<qint64, QByteArray>;
using HeaderRecords = QMap<qint64, HeaderRecord>;

MailRecord identity(const SyncContext& context, const FolderSeries& series, qint64 uid,
                    const QList<QByteArray>& flags)
{
    MailRecord record;
    record.accountId = context.account.id;
    record.folder = series.folder;
    record.uidValidity = series.uidValidity;
    record.uid = uid;
    record.seen = hasAttribute(flags, "\\Seen");
    record.important = hasAttribute(flags, "\\Flagged");
    return record;
}

// True when no background work is pending on `work`: none was started, or it
// has finished. Work deferred to whoever waits for it does not count as idle.
bool idle(const std::future<QString>& work)
{
    return !work.valid() || work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Parses one body batch and stages it in groups; runs beside the download
// of the next batch. Each group is written by the store while the next one
// is parsed.
QString ingest(const SyncContext& context, const FolderSeries& series, const RawBatch& raws,
               const QMap<qint64, QList<QByteArray>>& flags)
{
    diagnostics::Trace trace("sync-parse-and-stage", raws.size());
    QList<MailRecord> group;
    qint64 groupBytes = 0;
    std::future<QString> writing;
    const qint64 operation = diagnostics::currentOperationId();
    auto stage = [&] {
        QString error = writing.valid() ? writing.get() : QString();
        if (error.isEmpty() && !group.isEmpty()) {
            const QList<MailRecord> records = group; // shared, not copied
            try {
                writing = std::async(std::launch::async, [&context, &series, operation, records] {
                    diagnostics::OperationScope scope(operation);
                    return context.store->stageMessages(series.syncId, records);
                });
            } catch (const std::system_error&) {
                error = context.store->stageMessages(series.syncId, records);
            }
        }
        group = QList<MailRecord>();
        groupBytes = 0;
        return error;
    };
    const auto finished = [&](const QString& error) {
        const QString written = writing.valid() ? writing.get() : QString();
        return error.isEmpty() ? written : error;
    };
    for (auto it = raws.constBegin(); it != raws.constEnd(); ++it) {
        ParsedMessage parsed;
        {
            diagnostics::Trace parse("mime-parse");
            parsed = parseReceivedMessage(it.value());
        }
        if (!parsed.error.isEmpty()) {
            const QString error = finished(stage());
            return error.isEmpty() ? parsed.error : error;
        }
        MailRecord record = identity(context, series, it.key(), flags.value(it.key()));
        copyContentBlock(parsed, record);
        groupBytes += record.raw.size();
        group << record;
        // While the store has nothing to write, a smaller group keeps it
        // busy beside the parsing.
        if (group.size() >= stagingGroup || groupBytes > stagingGroupBytes ||
            (group.size() >= idleStagingGroup && idle(writing))) {
            const QString error = stage();
            if (!error.isEmpty())
                return finished(error);
        }
    }
    return finished(stage());
}

QDate windowStart(const QDateTime& boundary)
{
    return boundary.toUTC().date().addDays(-1);
}

} // namespace

QList<MailFolder> commitFolders(const QList<MailFolder>& folders, const FolderSeries& series)
{
    if (!series.folderScoped)
        return folders;
    QChar separator;
    for (const MailFolder& folder : folders) {
        if (folder.name == series.folder)
            separator = folder.separator;
    }
    QList<MailFolder> scoped;
    for (const MailFolder& folder : folders) {
        if (folder.name == series.folder ||
            (!separator.isNull() && folder.name.startsWith(series.folder + separator)))
            scoped << folder;
    }
    return scoped;
}

// The state of one attempt. Series state lives in FolderSeries; everything
// here is dropped when the attempt ends.
class FolderPass
{
public:
    FolderPass(const SyncContext& context, FolderSeries& series, KIMAP::Session& session)
        : context(context), series(series), session(session)
    {}
    ~FolderPass()
    {
        if (ingestion.valid()) {
            diagnostics::Trace wait("sync-ingestion-cleanup-wait");
            awaitIngestion();
        }
    }

    QString run();

private:
    bool recent() const { return series.boundary.isValid(); }
    QString openAndReplayFlags();
    QString judgeChanges();
    QString keepUnchanged();
    QString fetchChanges();
    QString reuseStep(const QList<qint64>& uids, QSet<qint64>& kept);
    QString searchAll(QList<qint64>& uids, const QString& oddAnswer, const QString& oddUids);
    QString recentPrePass();
    QString windowFlags(const QList<qint64>& window, QSet<qint64>& unseen, QSet<qint64>& flagged,
                        bool& useSearches);
    QString reuse(const QList<ReuseCandidate>& candidates, QSet<qint64>& reused);
    QString bodyPhase();
    QString fullHeaderStep(const QList<qint64>& uids, HeaderRecords& records, qint64& reused);
    QString spooledHeaderStep(HeaderRecords& records);
    QString takeRecords(const HeaderRecords& records);
    QString fetchBatch();
    BodyDownload* bodyDownload();
    void connectBodyDownload();
    QString streamBodies(BodyDownload& download, const QList<qint64>& uids);
    QString awaitIngestion();
    void startIngestion(RawBatch raws, const QMap<qint64, QList<QByteArray>>& flags);
    QString finish();
    void reportProgress() { context.progress(series.folder, completed, total); }

    const SyncContext& context;
    FolderSeries& series;
    KIMAP::Session& session;

    QList<qint64> window; // recent pass: the UIDs of the date window
    QList<qint64> batch;  // pending body batch
    qint64 batchBytes = 0;
    QMap<qint64, QList<QByteArray>> batchFlags;
    QMap<qint64, QByteArray> batchHeads; // headers already fetched
    qint64 completed = 0;
    qint64 total = 0;
    qint64 bodyBytes = 0; // without a store
    std::future<QString> ingestion;
    std::unique_ptr<QTemporaryFile> spool;
    QDataStream spoolStream;
    QElapsedTimer progressClock;
    bool replayedFlags = false;
    std::unique_ptr<BodyDownload> download;
    bool downloadAsked = false;
    // With CONDSTORE: the UIDs the cache held when the pass began.
    QSet<qint64> cached;
    bool cachedKnown = false;
    // Full pass: the next header position and the reused count once the
    // steps handed over so far are staged.
    std::pair<int, qint64> settledStep{0, 0};
};

QString FolderPass::run()
{
    context.progress(series.folder, 0, -1);
    QString error = openAndReplayFlags();
    if (!error.isEmpty())
        return error;
    if (!series.begun && context.store && isRecentMode(context.mode) && !context.forceFull) {
        error = context.store->recentBoundary(context.account.id, series.folder, series.uidValidity,
                                              series.boundary);
        if (!error.isEmpty())
            return error;
    }
    series.begun = true;
    if (!series.resumed) {
        error = judgeChanges();
        if (!error.isEmpty())
            return error;
        if (series.unchanged)
            return keepUnchanged();
    }
    if (!series.resumed && !recent()) {
        error = searchAll(series.uids, texts::invalidUidSearch, texts::invalidUidSearch);
        if (!error.isEmpty())
            return error;
    }
    series.resumed = true;
    if (recent()) {
        error = searchAll(window, QStringLiteral("差分検索の応答が不正です。"),
                          QStringLiteral("差分検索のUID応答が不正です。"));
        if (!error.isEmpty())
            return error;
    }
    if (context.store && !series.stagingBegun) {
        error = context.store->beginSync(context.account.id, series.folder, series.uidValidity,
                                         context.traceId, series.boundary, series.syncId);
        if (error.isEmpty() && series.opened.highestModSeq > 0)
            error = context.store->noteOpenedFolder(series.syncId, series.opened, false);
        if (!error.isEmpty())
            return error;
        series.stagingBegun = true;
    }
    if (series.changedSince > 0 && !series.changesFetched) {
        error = fetchChanges();
        if (!error.isEmpty())
            return error;
    }
    if (recent()) {
        error = recentPrePass();
        if (!error.isEmpty())
            return error;
    }
    error = bodyPhase();
    if (!error.isEmpty())
        return error;
    return finish();
}

QString FolderPass::openAndReplayFlags()
{
    qint64 revision = 0;
    QList<PendingFlagChange> changes;
    if (context.store) {
        QString error = context.store->flagRevision(revision);
        if (error.isEmpty())
            error = context.store->pendingFlags(context.account.id, series.folder, 0, revision,
                                                changes);
        if (!error.isEmpty())
            return error;
    }
    bool condstore = false;
    if (context.store) {
        const QString error = serverSupports(session, QStringLiteral("CONDSTORE"), condstore);
        if (!error.isEmpty())
            return error;
    }
    // Only a folder with flag changes to send is opened read-write.
    const OpenedFolder opened = openFolder(session, series.folder, changes.isEmpty(), condstore);
    if (!opened.error.isEmpty())
        return opened.error;
    if (opened.uidValidity <= 0)
        return QStringLiteral("UIDVALIDITYが不正です。");
    if (series.resumed && opened.uidValidity != series.uidValidity)
        return texts::uidValidityChanged;
    if (!series.resumed) {
        series.uidValidity = opened.uidValidity;
        series.uidNext = opened.uidNext;
        series.opened = {opened.uidValidity, opened.uidNext, opened.messageCount,
                         opened.highestModSeq, 0};
    }
    replayedFlags = !changes.isEmpty();
    if (!changes.isEmpty()) {
        const QString error =
            replayFlagChanges(*context.store, session, context.account.id, series.folder,
                              series.uidValidity, revision, changes);
        if (!error.isEmpty())
            return error;
    }
    if (!context.store && opened.messageCount > storelessMessageLimit)
        return QStringLiteral(
            "一括取得の上限（10000件）を超えています。分割同期を使用してください。");
    if (context.store && series.uidNext <= 0)
        return QStringLiteral("安全な分割同期に必要なUIDNEXTを取得できません。");
    return {};
}

// Compares the folder as opened with the state the last full commit
// remembered (CONDSTORE servers only).
QString FolderPass::judgeChanges()
{
    // An attempt that failed before it searched judges again.
    series.unchanged = false;
    series.changedSince = 0;
    if (!context.store || series.opened.highestModSeq == 0)
        return {};
    FolderModSeq known;
    qint64 cachedNow = 0;
    const QString error =
        context.store->openedFolderState(context.account.id, series.folder, known, cachedNow);
    if (!error.isEmpty() || known.highestModSeq == 0 || known.uidValidity != series.uidValidity)
        return error;
    if (series.opened.highestModSeq < known.highestModSeq) {
        // RFC 7162 §3.1.1: mod-sequences only grow while UIDVALIDITY stays.
        // A server that went back (a mailbox recreated under the same
        // UIDVALIDITY) no longer vouches for what its UIDs name: the folder
        // is fetched anew, as after a UIDVALIDITY change.
        diagnostics::record("sync-modseq-reset");
        series.discardCached = true;
        series.boundary = QDateTime();
        return {};
    }
    // Anything else that changed the cache (a local delete or move) makes
    // the full comparison necessary.
    if (cachedNow != known.cached)
        return {};
    if (!replayedFlags && series.opened.uidNext == known.uidNext &&
        series.opened.messages == known.messages &&
        series.opened.highestModSeq == known.highestModSeq) {
        series.unchanged = true;
        series.opened.cached = known.cached;
        return {};
    }
    if (!recent()) {
        series.changedSince = known.highestModSeq;
        if (series.opened.uidNext > known.uidNext)
            connectBodyDownload();
    }
    return {};
}

// Nothing changed since the last full commit: no search, no fetch. The
// commit still carries the folder list, and checks that the cache holds as
// many messages as it did then.
QString FolderPass::keepUnchanged()
{
    diagnostics::record("sync-folder-unchanged");
    QString error = context.store->beginSync(context.account.id, series.folder, series.uidValidity,
                                             context.traceId, series.boundary, series.syncId);
    if (error.isEmpty())
        error = context.store->noteOpenedFolder(series.syncId, series.opened, true);
    if (!error.isEmpty())
        return error;
    series.stagingBegun = true;
    completed = total = series.opened.cached;
    reportProgress();
    return context.store->commitSync(series.syncId, series.opened.cached,
                                     commitFolders(context.folders, series), false,
                                     series.folderScoped);
}

// The flags that changed since the last full commit, once per series
// (RFC 7162 §3.1.4). Changes after the first attempt opened the folder come
// with the next run, which asks from that attempt's mod-sequence on.
QString FolderPass::fetchChanges()
{
    const MessageFlagsResult changed =
        fetchChangedFlags(session, series.uidNext - 1, series.changedSince);
    if (!changed.error.isEmpty())
        return changed.error;
    series.changedFlags = changed.flags;
    series.changesFetched = true;
    diagnostics::record("sync-changed-flags", changed.flags.size());
    return {};
}

// UID SEARCH of the whole folder (full pass) or of the date window.
QString FolderPass::searchAll(QList<qint64>& uids, const QString& oddAnswer, const QString& oddUids)
{
    const UidSearchResult found =
        searchUids(session, recent() ? windowTerm(windowStart(series.boundary)) : undeletedTerm());
    if (!found.error.isEmpty())
        return found.error;
    if (found.oddAnswer)
        return oddAnswer;
    if (!uidsWellFormed(found.uids))
        return oddUids;
    uids = belowUidNext(found.uids, series.uidNext);
    return {};
}

QString FolderPass::reuse(const QList<ReuseCandidate>& candidates, QSet<qint64>& reused)
{
    for (int start = 0; start < candidates.size(); start += reuseGroup) {
        QSet<qint64> group;
        const QString error =
            context.store->reuseMessages(series.syncId, candidates.mid(start, reuseGroup), group);
        if (!error.isEmpty())
            return error;
        reused.unite(group);
    }
    return {};
}

QString FolderPass::finish()
{
    QString error = awaitIngestion();
    // The body connection's slot is free again before the commit.
    download.reset();
    if (!error.isEmpty())
        return error;
    reportProgress();
    const bool condstore = series.opened.highestModSeq > 0;
    const OpenedFolder again = openFolder(session, series.folder, true, condstore);
    if (!again.error.isEmpty())
        return again.error;
    if (again.uidValidity != series.uidValidity)
        return texts::uidValidityChanged;
    if (!context.store)
        return {};
    if (isCancelled())
        return texts::cancelled;
    // The server's list is read once more so that messages deleted during
    // the run are dropped and the count check below means something. On a
    // CONDSTORE server, a folder whose UIDNEXT, message count and highest
    // mod-sequence are what they were when the series began has not changed
    // at all (a new \Deleted flag raises the mod-sequence), so the first
    // list still holds.
    const bool untouched = condstore && !recent() && again.uidNext == series.opened.uidNext &&
                           again.messageCount == series.opened.messages &&
                           again.highestModSeq == series.opened.highestModSeq;
    QList<qint64> live = untouched ? series.uids : QList<qint64>();
    if (!untouched)
        error = searchAll(live, texts::invalidUidSearch, texts::invalidUidSearch);
    if (error.isEmpty())
        error = context.store->retainUids(series.syncId, live,
                                          series.changedSince > 0 && !series.discardCached);
    if (error.isEmpty())
        error = context.store->commitSync(series.syncId, recent() ? -1 : live.size(),
                                          commitFolders(context.folders, series), false,
                                          series.folderScoped);
    return error;
}

// Recent pass: flags of the whole window refreshed through the store, and
// the candidates dated after the boundary spooled to a temporary file so
// that memory stays bounded however large the window is.
QString FolderPass::recentPrePass()
{
    spool = std::make_unique<QTemporaryFile>();
    if (!spool->open())
        return QStringLiteral("差分取得の一時ファイルを作成できません。");
    spoolStream.setDevice(spool.get());
    QSet<qint64> unseen;
    QSet<qint64> flagged;
    bool useSearches = false;
    QString error = windowFlags(window, unseen, flagged, useSearches);
    if (!error.isEmpty())
        return error;
    qint64 written = 0;
    for (int start = 0; start < window.size(); start += headerBatch) {
        if (isCancelled())
            return texts::cancelled;
        const QList<qint64> slice = window.mid(start, headerBatch);
        QMap<qint64, QList<QByteArray>> flags;
        if (useSearches) {
            for (qint64 uid : slice) {
                QList<QByteArray>& list = flags[uid];
                if (!unseen.contains(uid))
                    list << QByteArrayLiteral("\\Seen");
                if (flagged.contains(uid))
                    list << QByteArrayLiteral("\\Flagged");
            }
        } else {
            const MessageFlagsResult fetched = fetchFlags(session, slice);
            if (!fetched.error.isEmpty())
                return fetched.error;
            if (fetched.flags.size() != slice.size())
                return listChanged;
            flags = fetched.flags;
        }
        QList<ReuseCandidate> candidates;
        for (auto it = flags.constBegin(); it != flags.constEnd(); ++it)
            candidates.append(
                {it.key(), hasAttribute(*it, "\\Seen"), hasAttribute(*it, "\\Flagged")});
        QSet<qint64> reused;
        error = reuse(candidates, reused);
        if (!error.isEmpty())
            return error;
        completed += reused.size();
        QList<qint64> missing;
        for (qint64 uid : slice) {
            if (!reused.contains(uid))
                missing << uid;
        }
        for (int at = 0; at < missing.size(); at += recentHeaderGroup) {
            const QList<qint64> group = missing.mid(at, recentHeaderGroup);
            const HeaderFetchResult headers = fetchHeaders(session, group);
            if (!headers.error.isEmpty())
                return headers.error;
            if (headers.records.size() != group.size())
                return listChanged;
            for (auto it = headers.records.constBegin(); it != headers.records.constEnd(); ++it) {
                // A message without a usable Date cannot be placed in the
                // window; it is left to full passes.
                if (!it->date.isValid() || it->date <= series.boundary)
                    continue;
                if (it->size > limits::maxMessageBytes)
                    return texts::messageTooLarge;
                spoolStream << it.key() << it->size << it->flags;
                ++written;
            }
        }
    }
    if (spoolStream.status() != QDataStream::Ok || !spool->seek(0))
        return QStringLiteral("差分取得の一時ファイルを読み書きできません。");
    total = written;
    return {};
}

// Above 256 window messages, two searches give every flag at once instead
// of a FETCH FLAGS per slice.
QString FolderPass::windowFlags(const QList<qint64>& uids, QSet<qint64>& unseen,
                                QSet<qint64>& flagged, bool& useSearches)
{
    useSearches = false;
    if (uids.size() <= flagSearchThreshold)
        return {};
    const QSet<qint64> inWindow(uids.cbegin(), uids.cend());
    const QDate since = windowStart(series.boundary);
    for (const auto& [term, target] : {std::make_pair(unseenWindowTerm(since), &unseen),
                                       std::make_pair(flaggedWindowTerm(since), &flagged)}) {
        const UidSearchResult found = searchUids(session, term);
        if (!found.error.isEmpty()) {
            const auto state = session.state();
            if ((state == KIMAP::Session::Authenticated || state == KIMAP::Session::Selected) &&
                !isCancelled()) {
                // Some servers reject flag keys combined with dates; the
                // per-slice FETCH FLAGS still works there.
                diagnostics::record("sync-flag-search-fallback");
                unseen.clear();
                flagged.clear();
                return {};
            }
            return found.error;
        }
        if (found.oddAnswer)
            return QStringLiteral("フラグ検索の応答が不正です。");
        const QList<qint64> kept = belowUidNext(found.uids, series.uidNext);
        for (qint64 uid : kept) {
            if (!inWindow.contains(uid))
                return texts::invalidFlagSearch;
        }
        if (!uidsWellFormed(kept))
            return texts::invalidFlagSearch;
        *target = QSet<qint64>(kept.cbegin(), kept.cend());
    }
    useSearches = true;
    return {};
}

QString FolderPass::bodyPhase()
{
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(int(progressInterval));
    QObject::connect(&ticker, &QTimer::timeout, [this] { reportProgress(); });
    ticker.start();
    if (recent()) {
        completed = 0;
    } else {
        total = series.uids.size();
        completed = series.reusedBase;
    }
    reportProgress();
    const int positions = recent() ? int(total) : series.uids.size();
    const int first = recent() ? 1 : series.nextPosition;
    qint64 reusedSoFar = series.reusedBase;
    for (int position = first; position <= positions; position += headerBatch) {
        if (isCancelled())
            return texts::cancelled;
        HeaderRecords records;
        qint64 reused = 0;
        QString error =
            recent() ? spooledHeaderStep(records)
                     : fullHeaderStep(series.uids.mid(position - 1, headerBatch), records, reused);
        if (error.isEmpty())
            error = takeRecords(records);
        if (error.isEmpty() && !batch.isEmpty())
            error = fetchBatch();
        if (error.isEmpty() && !recent()) {
            reusedSoFar += reused;
            settledStep = {position + headerBatch, reusedSoFar};
        }
        // Over the body connection the step's last batch is still parsed
        // while the next step starts; the step counts as done once it is
        // staged (see awaitIngestion).
        if (error.isEmpty() && !download)
            error = awaitIngestion();
        if (!error.isEmpty())
            return error;
        reportProgress();
    }
    return {};
}

// Full pass: the flags of the step's UIDs go to the store, which keeps what
// it caches; only the others need their sizes fetched (and their bodies
// downloaded), so an unchanged folder costs one FETCH FLAGS per step.
QString FolderPass::fullHeaderStep(const QList<qint64>& uids, HeaderRecords& records,
                                   qint64& reused)
{
    QList<qint64> missing = uids;
    if (context.store && !series.discardCached) {
        QSet<qint64> kept;
        const QString error = reuseStep(uids, kept);
        if (!error.isEmpty())
            return error;
        reused = kept.size();
        completed += reused;
        missing.clear();
        for (qint64 uid : uids) {
            if (!kept.contains(uid))
                missing << uid;
        }
    }
    if (missing.isEmpty())
        return {};
    if (BodyDownload* raw = bodyDownload())
        return streamBodies(*raw, missing);
    const QSet<qint64> wanted(missing.cbegin(), missing.cend());
    // The whole header comes now, with the size the batches need, so that
    // the body batches only fetch the text.
    const HeaderFetchResult headers =
        fetchWholeHeaders(session, missing, [&](qint64 uid, const HeaderRecord& record) {
            if (wanted.contains(uid) && record.size > limits::maxMessageBytes)
                return texts::messageTooLarge;
            return QString();
        });
    if (!headers.error.isEmpty())
        return headers.error;
    for (auto it = headers.records.constBegin(); it != headers.records.constEnd(); ++it) {
        if (wanted.contains(it.key()))
            records.insert(it.key(), *it);
    }
    return {};
}

// Which of the step's UIDs the store keeps, with their server flags: all of
// them fetched, or with CONDSTORE only those that changed, the others
// keeping their cached flags.
QString FolderPass::reuseStep(const QList<qint64>& uids, QSet<qint64>& kept)
{
    QList<ReuseCandidate> candidates;
    if (series.changedSince == 0) {
        const MessageFlagsResult fetched = fetchFlags(session, uids);
        if (!fetched.error.isEmpty())
            return fetched.error;
        const QSet<qint64> step(uids.cbegin(), uids.cend());
        for (auto it = fetched.flags.constBegin(); it != fetched.flags.constEnd(); ++it) {
            if (step.contains(it.key()))
                candidates.append(
                    {it.key(), hasAttribute(*it, "\\Seen"), hasAttribute(*it, "\\Flagged")});
        }
        return reuse(candidates, kept);
    }
    // The unchanged messages the cache holds are kept as they are; the
    // commit's last check of the server's list decides which of them stay.
    if (!cachedKnown) {
        const QString error = context.store->cachedUids(series.syncId, cached);
        if (!error.isEmpty())
            return error;
        cachedKnown = true;
    }
    for (qint64 uid : uids) {
        const auto changed = series.changedFlags.constFind(uid);
        if (changed != series.changedFlags.constEnd())
            candidates.append(ReuseCandidate{uid, hasAttribute(*changed, "\\Seen"),
                                             hasAttribute(*changed, "\\Flagged")});
        else if (cached.contains(uid))
            kept.insert(uid);
    }
    QSet<qint64> changedKept;
    const QString error = reuse(candidates, changedKept);
    kept.unite(changedKept);
    return error;
}

QString FolderPass::spooledHeaderStep(HeaderRecords& records)
{
    for (int i = 0; i < headerBatch && !spoolStream.atEnd(); ++i) {
        qint64 uid = 0;
        HeaderRecord record;
        spoolStream >> uid >> record.size >> record.flags;
        if (spoolStream.status() != QDataStream::Ok)
            return QStringLiteral("差分取得の一時ファイルを読み込めません。");
        records.insert(uid, record);
    }
    return {};
}

// Fills body batches in UID order: at most 1000 messages and 8 MiB each, a
// message of unknown size alone.
QString FolderPass::takeRecords(const HeaderRecords& records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (isCancelled())
            return texts::cancelled;
        const qint64 size = it->size;
        if (size > limits::maxMessageBytes)
            return texts::messageTooLarge;
        if (!context.store && bodyBytes + size > storelessByteLimit)
            return storelessBytes;
        if (!batch.isEmpty() && (size < 1 || batchBytes + size > bodyBatchBytes)) {
            const QString error = fetchBatch();
            if (!error.isEmpty())
                return error;
        }
        batch << it.key();
        batchFlags.insert(it.key(), it->flags);
        if (!it->head.isEmpty())
            batchHeads.insert(it.key(), it->head);
        batchBytes += qMax<qint64>(size, 1);
        if (size < 1 || batchBytes >= bodyBatchBytes || batch.size() >= bodyBatchMessages) {
            const QString error = fetchBatch();
            if (!error.isEmpty())
                return error;
        }
    }
    return {};
}

QString FolderPass::fetchBatch()
{
    const QList<qint64> uids = batch;
    const QMap<qint64, QList<QByteArray>> flags = batchFlags;
    QMap<qint64, QByteArray> heads;
    heads.swap(batchHeads);
    batch.clear();
    batchFlags.clear();
    batchBytes = 0;
    if (BodyDownload* raw = bodyDownload())
        return streamBodies(*raw, uids);
    const QSet<qint64> wanted(uids.cbegin(), uids.cend());
    RawBatch raws;
    qint64 received = 0;
    QString handlerError;
    const QString fetchError =
        fetchBodies(session, uids, std::move(heads), [&](qint64 uid, QByteArray raw) {
            if (!wanted.contains(uid))
                return QString();
            received += raw.size();
            if (raw.size() > limits::maxMessageBytes || received > receivedBatchLimit) {
                handlerError = QStringLiteral("受信バッチが安全サイズを超えています。");
                return handlerError;
            }
            if (!raws.contains(uid))
                ++completed;
            raws.insert(uid, std::move(raw));
            return QString();
        });
    QString error = handlerError.isEmpty() ? fetchError : handlerError;
    if (error.isEmpty() && raws.size() < uids.size())
        error = messagesVanished;
    if (!context.store) {
        if (!error.isEmpty())
            return error;
        for (auto it = raws.constBegin(); it != raws.constEnd(); ++it) {
            if (isCancelled())
                return texts::cancelled;
            bodyBytes += it->size();
            if (bodyBytes > storelessByteLimit)
                return storelessBytes;
            diagnostics::Trace parse("mime-parse");
            const ParsedMessage parsed = parseReceivedMessage(*it);
            if (!parsed.error.isEmpty())
                return parsed.error;
            MailRecord record = identity(context, series, it.key(), flags.value(it.key()));
            copyContentBlock(parsed, record);
            context.messages->append(record);
        }
        return {};
    }
    // What arrived before a failure is staged all the same: the retry then
    // starts with it and counts it as progress.
    const QString previous = awaitIngestion();
    if (!raws.isEmpty())
        startIngestion(std::move(raws), flags);
    reportProgress();
    if (!previous.isEmpty())
        return previous;
    if (!error.isEmpty()) {
        const QString staged = awaitIngestion();
        return staged.isEmpty() ? error : staged;
    }
    return {};
}

// The body connection, opened on first use for passes that keep what they
// download; null when there is none, and after it failed.
BodyDownload* FolderPass::bodyDownload()
{
    if (!downloadAsked && context.store && context.connectBodyDownload) {
        connectBodyDownload();
        downloadAsked = true;
        if (download) {
            QString error = context.logInBodyDownload(*download);
            if (error.isEmpty())
                error = download->examine(series.folder, series.uidValidity);
            if (!error.isEmpty()) {
                diagnostics::record("body-download-unavailable");
                download.reset();
            }
        }
    }
    return download && download->isOpen() ? download.get() : nullptr;
}

// Begins the body connection unless it was asked for already. Called early
// when new messages are waiting, so that it connects while the folder is
// searched and compared instead of after.
void FolderPass::connectBodyDownload()
{
    if (!download && !downloadAsked && context.store && context.connectBodyDownload)
        download = context.connectBodyDownload();
}

// Downloads `uids` over the body connection and hands the messages to the
// ingestion as they arrive, in batches of at most 1000 messages or 8 MiB.
// While the ingestion is busy, the server waits on a full socket.
QString FolderPass::streamBodies(BodyDownload& raw, const QList<qint64>& uids)
{
    const QSet<qint64> wanted(uids.cbegin(), uids.cend());
    QSet<qint64> arrived;
    RawBatch raws;
    QMap<qint64, QList<QByteArray>> flags;
    qint64 rawBytes = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const auto handOver = [&] {
        const QString previous = awaitIngestion();
        if (!raws.isEmpty())
            startIngestion(std::move(raws), flags);
        raws = RawBatch();
        flags.clear();
        rawBytes = 0;
        return previous;
    };
    QString handlerError;
    const QString fetchError =
        raw.fetch(uids, [&](qint64 uid, const QList<QByteArray>& messageFlags, QByteArray bytes) {
            if (!wanted.contains(uid) || arrived.contains(uid))
                return QString();
            // The connection itself refuses messages above the size limit.
            if (isCancelled()) {
                handlerError = texts::cancelled;
                return handlerError;
            }
            arrived.insert(uid);
            ++completed;
            rawBytes += bytes.size();
            raws.insert(uid, std::move(bytes));
            flags.insert(uid, messageFlags);
            if (raws.size() >= bodyBatchMessages || rawBytes >= bodyBatchBytes ||
                (raws.size() >= idleBatchMessages && idle(ingestion)))
                handlerError = handOver();
            if (sinceProgress.elapsed() >= progressInterval) {
                reportProgress();
                sinceProgress.restart();
            }
            return handlerError;
        });
    // What arrived before a failure is staged all the same (the pass waits
    // for it before it ends): the retry then starts with it and counts it
    // as progress.
    QString error = handOver();
    if (error.isEmpty())
        error = handlerError.isEmpty() ? fetchError : handlerError;
    if (error.isEmpty() && arrived.size() < uids.size())
        error = messagesVanished;
    return error;
}

// Waits for the ingestion in flight; once everything handed over is staged,
// the last finished step becomes the point a retry resumes from.
QString FolderPass::awaitIngestion()
{
    QString error;
    if (ingestion.valid()) {
        diagnostics::Trace wait("sync-ingestion-wait");
        error = ingestion.get();
    }
    // A step whose last batch failed is not settled, even when a later
    // batch is staged: the retry must start with it again.
    if (!error.isEmpty())
        settledStep = {};
    if (error.isEmpty() && settledStep.first > 0) {
        series.nextPosition = settledStep.first;
        series.reusedBase = settledStep.second;
        settledStep = {};
    }
    return error;
}

// Small passes parse on this thread when the result is awaited; larger ones
// parse and stage beside the next download.
void FolderPass::startIngestion(RawBatch raws, const QMap<qint64, QList<QByteArray>>& flags)
{
    const qint64 operation = diagnostics::currentOperationId();
    auto task = [this, operation, raws = std::move(raws), flags]() {
        diagnostics::OperationScope scope(operation);
        return ingest(context, series, raws, flags);
    };
    if (total < backgroundIngestionFrom) {
        ingestion = std::async(std::launch::deferred, std::move(task));
        return;
    }
    try {
        ingestion = std::async(std::launch::async, task);
    } catch (const std::system_error&) {
        // No thread to be had: parse on this one when awaited.
        ingestion = std::async(std::launch::deferred, std::move(task));
    }
}

QString syncFolderOnce(const SyncContext& context, FolderSeries& series, KIMAP::Session& session)
{
    FolderPass pass(context, series, session);
    return pass.run();
}

} // namespace quillbrook
