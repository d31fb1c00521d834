/*
 * Runs one synchronization of one account: it validates and prepares, lists folders, replays
 * pending folder operations and moves, counts unread mail, chooses folders and then synchronizes
 * them. The first chosen folder is synced on the main session. The rest are handed out from a
 * mutex-guarded queue, both to the main session and to worker threads with their own sessions, and
 * workers start only while the allowance, the remaining demand and the shared SyncBudget permit.
 * Only the first error recorded is kept. noRetry marks that the run has changed something, so the
 * whole listing pass is no longer repeated, and the store is told when the run begins and ends.
 */
#include "SyncRun.h"

#include "AccountDocument.h"
#include "AccountRepository.h"
#include "BodyDownload.h"
#include "Diagnostics.h"
#include "FolderListing.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "OperationReplay.h"

#include <KIMAP/Session>

#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <vector>

namespace quillbrook {

namespace {

// Passes over the listing phase that execute makes at most.
constexpr int sessionAttempts = 3;
// Consecutive folder attempts that stage no new messages before syncFolder gives up on that
// folder.
constexpr int failuresWithoutProgress = 3;
// Upper bound on closeAndWait's wait for the Disconnected state.
constexpr int disconnectWaitMilliseconds = 3000;

// An authenticated or selected session can take on a folder without a new login.
bool isOpen(const KIMAP::Session& session)
{
    return session.state() == KIMAP::Session::Authenticated ||
           session.state() == KIMAP::Session::Selected;
}

// Closes a session that failed and waits until it is really gone, so that a
// retry never runs beside a half-dead connection.
bool closeAndWait(KIMAP::Session& session)
{
    if (session.state() == KIMAP::Session::Disconnected)
        return true;
    // The local loop lets the session's state signals be delivered while this thread waits.
    QEventLoop loop;
    QObject::connect(&session, &KIMAP::Session::stateChanged, &loop,
                     [&loop](KIMAP::Session::State state, KIMAP::Session::State) {
                         if (state == KIMAP::Session::Disconnected)
                             loop.quit();
                     });
    // Ends the wait after 3000 ms even if no Disconnected state arrives; the function then returns
    // false.
    QTimer::singleShot(disconnectWaitMilliseconds, &loop, &QEventLoop::quit);
    session.close();
    // close() may disconnect at once; without this check that change would be missed and the loop
    // would wait the full 3000 ms.
    if (session.state() != KIMAP::Session::Disconnected)
        loop.exec();
    return session.state() == KIMAP::Session::Disconnected;
}

// Holds the request and hooks by reference, so it lives only inside runSynchronization. The queue
// members and firstError are guarded by queueMutex, while worker threads capture this.
class SyncRun
{
public:
    SyncRun(const SyncRequest& request, const SyncHooks& hooks) : request(request), hooks(hooks)
    {
        context.account = request.account;
        context.store = request.store;
        context.mode = request.mode;
        context.traceId = diagnostics::currentOperationId();
        context.messages = &messages;
        context.progress = hooks.progress;
        if (request.store) {
            // The body-download callbacks capture this and are installed only when there is a
            // store.
            context.connectBodyDownload = [this] {
                return connectBodyDownload();
            };
            context.logInBodyDownload = [this](BodyDownload& download) {
                return logInBodyDownload(download);
            };
        }
        // A targeted run skips the replays and never starts worker threads.
        targeted = isSingleFolderMode(request.mode) && !request.folder.isEmpty();
    }

    SyncOutcome execute();

private:
    QString prepare();
    QString body(KIMAP::Session& session);
    QString listPhase(KIMAP::Session& session, qint64& folderRevision);
    QString commitBareFolderList();
    QString synchronizeFolders(KIMAP::Session& session, const QStringList& folders);
    QString syncFolder(KIMAP::Session& session, const QString& folder, bool scoped);
    QString drainQueue(KIMAP::Session& session);
    void startWorkerIfAllowed();
    void worker();
    std::unique_ptr<BodyDownload> connectBodyDownload();
    QString logInBodyDownload(BodyDownload& download);
    bool takeFolder(QString& folder);
    void recordError(const QString& error);
    void folderDone();

    const SyncRequest& request;
    const SyncHooks& hooks;
    SyncContext context;
    QList<MailRecord> messages;
    QString folder; // the requested folder, as the server names it
    // The folder chooseFolders picked, returned as outcome.folder even when the run fails.
    QString reported;
    bool targeted = false;
    // Set once the run has changed server or store state; from then on execute does not repeat the
    // listing pass.
    bool noRetry = false;

    QMutex queueMutex;
    QStringList queue;
    // Index of the next folder to hand out; entry 0 is synced before the queue is filled, so this
    // starts at 1.
    int nextInQueue = 0;
    // The first nonempty error from any thread; once set, takeFolder and startWorkerIfAllowed hand
    // out nothing more.
    QString firstError;
    std::atomic<int> runningWorkers{0};
    // QThreads, not std::async: Qt timers run only on threads Qt started,
    // and the sessions' time-outs and the job loops' polling need them.
    std::vector<std::unique_ptr<QThread>> workers;
};

SyncOutcome SyncRun::execute()
{
    // Starts as the requested name; prepare may replace it with the server's name.
    folder = request.folder;
    // Search indexing would compete with this run for the processor and the
    // store thread while it waits for the server.
    if (request.store)
        request.store->beginSyncRun();
    QString error = prepare();
    if (error.isEmpty()) {
        // Only the listing phase is retried here: once the run changed
        // anything (noRetry), folders retry on their own.
        int attempts = 0;
        // With a store, a listing failure is retried up to 3 times, unless the run is cancelled or
        // noRetry was set. Without a store there is a single pass.
        do {
            noRetry = false;
            ++attempts;
            error = withImapSession(
                request.account.imap, request.secret,
                [this](KIMAP::Session& session) { return body(session); }, false);
        } while (!error.isEmpty() && !noRetry && request.store && !isCancelled() &&
                 attempts < sessionAttempts);
    }
    // abortSync is called on every path, success included, before the store ends the run.
    if (request.store) {
        request.store->abortSync(request.account.id);
        request.store->endSyncRun();
    }
    SyncOutcome outcome;
    outcome.error = error;
    outcome.folder = reported;
    outcome.folders = context.folders;
    // Messages are returned only on success, while the folder list is returned either way.
    if (error.isEmpty())
        outcome.messages = messages;
    if (error.isEmpty())
        diagnostics::record("sync-complete", outcome.messages.size());
    else
        diagnostics::record("sync-failed");
    return outcome;
}

QString SyncRun::prepare()
{
    // Each step runs only when the previous ones succeeded.
    QString error = validateAccount(request.account, true);
    if (error.isEmpty())
        error = ensureSaslPluginPath(request.saslPluginDirectory);
    if (error.isEmpty() && request.store)
        error = request.store->prepareSync(request.account);
    if (!error.isEmpty())
        return error;
    if (isCancelled())
        return texts::cancelled;
    // RecentFolder mode needs a folder name; without one nothing is contacted.
    if (request.mode == SyncMode::RecentFolder && request.folder.isEmpty())
        return QStringLiteral("更新対象のフォルダがありません。");
    // The stored folder name is resolved to the server's name; a folder that exists only locally
    // is refused before any session opens.
    if (targeted && request.store) {
        bool existsOnServer = true;
        error = request.store->resolveFolder(request.account.id, request.folder, folder,
                                             existsOnServer);
        if (!error.isEmpty())
            return error;
        if (!existsOnServer)
            return QStringLiteral("このフォルダはサーバに未作成です。アカウントを更新して保留操作を"
                                  "反映してください。");
    }
    return {};
}

QString SyncRun::listPhase(KIMAP::Session& session, qint64& folderRevision)
{
    if (request.store) {
        // The folder revision is read before the LIST and later passed to replayFolderOperations.
        const QString error = request.store->folderRevision(request.account.id, folderRevision);
        if (!error.isEmpty())
            return error;
    }
    // LIST-STATUS (RFC 5819) would bring every unread count with the LIST,
    // but KIMAP's ListJob cannot ask for extended LIST return options: the
    // counts come from one STATUS per folder, and the capability is not
    // asked for.
    return listFolders(session, context.folders);
}

QString SyncRun::body(KIMAP::Session& session)
{
    qint64 folderRevision = 0;
    QString error = listPhase(session, folderRevision);
    if (!error.isEmpty())
        return error;
    bool moveReplayed = false;
    // Pending folder operations and moves are replayed only on whole-account runs with a store;
    // the replays call markNoRetry to set noRetry.
    if (request.store && !targeted) {
        const auto markNoRetry = [this] {
            noRetry = true;
        };
        error = replayFolderOperations(*request.store, session, request.account.id, folderRevision,
                                       context.folders, markNoRetry);
        if (error.isEmpty())
            error =
                replayMoves(*request.store, session, request.account.id, moveReplayed, markNoRetry);
        if (!error.isEmpty())
            return error;
    }
    // A replayed move is passed on to the folder syncs as forceFull.
    context.forceFull = moveReplayed;
    // A targeted run counts only its own folder; otherwise every listed folder is counted.
    error = countUnread(session, context.folders, targeted ? folder : QString());
    if (!error.isEmpty())
        return error;
    const FolderChoice choice =
        chooseFolders(folder, selectableFolderNames(context.folders), request.mode, targeted,
                      moveReplayed || request.mode == SyncMode::FullAll, request.store != nullptr);
    reported = choice.target;
    if (!choice.error.isEmpty())
        return choice.error;
    // No target folder: with a store only the folder tree is committed, and without one the run
    // ends with no error.
    if (choice.target.isEmpty())
        return request.store ? commitBareFolderList() : QString();
    return synchronizeFolders(session, choice.folders);
}

// An account without a selectable folder still gets its folder tree
// replaced by what the server listed.
QString SyncRun::commitBareFolderList()
{
    // An empty folder name with zero values opens a sync that commits only the listed folder tree.
    QString error = request.store->beginSync(request.account.id, QString(), 0, context.traceId,
                                             QDateTime(), QString());
    if (error.isEmpty())
        error = request.store->commitSync(QString(), 0, context.folders, false, false);
    return error;
}

QString SyncRun::synchronizeFolders(KIMAP::Session& session, const QStringList& folders)
{
    *hooks.connectionDemand = folders.size();
    // Demand starts at the number of chosen folders; folderDone lowers it by one per folder.
    hooks.capacityChanged();
    // Set before the first folder, so execute's retry loop stops here and each folder retries
    // inside syncFolder.
    noRetry = true;
    // Example: for [A, B, C], A is synced here, then the queue gets all three with nextInQueue 1,
    // so only B and C are handed out.
    QString error = syncFolder(session, folders.first(), targeted);
    folderDone();
    if (isCancelled())
        return texts::cancelled;
    if (!error.isEmpty())
        return error;
    {
        QMutexLocker locker(&queueMutex);
        queue = folders;
        nextInQueue = 1;
    }
    // Its return value is always empty; errors arrive through firstError.
    drainQueue(session);
    // Every worker is joined before firstError is read and before this object, which the threads
    // capture, goes away.
    for (const std::unique_ptr<QThread>& running : workers)
        running->wait();
    if (isCancelled())
        return texts::cancelled;
    QMutexLocker locker(&queueMutex);
    return firstError;
}

// Takes folders from the shared queue on this thread's session, starting
// worker connections while the allowance, the remaining folders and the
// budget permit.
// One folder with resume: a failed attempt keeps what it staged, and a new
// session continues while attempts make progress.
QString SyncRun::syncFolder(KIMAP::Session& session, const QString& name, bool scoped)
{
    diagnostics::Trace trace("sync-folder");
    FolderSeries series;
    series.folder = name;
    // A fresh id for each folder, under which the store counts and commits what the attempts
    // staged.
    series.syncId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    series.folderScoped = scoped;
    const auto attempt = [&](KIMAP::Session& on) {
        return syncFolderOnce(context, series, on);
    };
    // The main session is reused while it is open; a worker's session or a closed one leads to a
    // new login.
    QString error = isOpen(session)
                        ? attempt(session)
                        : withImapSession(request.account.imap, request.secret, attempt, false);
    qint64 staged = 0;
    int failures = 0;
    while (!error.isEmpty()) {
        if (request.store) {
            // Reads how many messages are staged under this syncId so far.
            qint64 count = staged;
            QString saved = request.store->downloadedCount(series.syncId, count);
            // Commits what was staged before retrying, so a later attempt resumes rather than
            // starting over.
            if (saved.isEmpty() && series.stagingBegun)
                saved = request.store->commitSync(
                    series.syncId, -1, commitFolders(context.folders, series), true, scoped);
            if (!saved.isEmpty()) {
                error = saved;
                break;
            }
            // Progress resets the failure count. Example: staged counts 120, 120, 120, 120 after
            // four failures give failures 0, 1, 2, 3, so the loop stops.
            failures = count > staged ? 0 : failures + 1;
            staged = count;
        } else {
            // Without a store progress cannot be measured, so each failure counts.
            ++failures;
        }
        if (isCancelled() || failures >= failuresWithoutProgress)
            break;
        diagnostics::record("sync-folder-retry", failures);
        // If the old connection does not close within 3000 ms, no new session is opened and the
        // last error stands.
        if (!closeAndWait(session))
            break;
        if (isCancelled()) {
            error = texts::cancelled;
            break;
        }
        error = withImapSession(request.account.imap, request.secret, attempt, false);
    }
    // abortSync runs for this syncId whatever the outcome.
    if (request.store)
        request.store->abortSync(series.syncId);
    // Called once per folder, failed or not.
    hooks.folderFinished(name);
    return error;
}

QString SyncRun::drainQueue(KIMAP::Session& session)
{
    while (!isCancelled()) {
        // A worker may be started before each folder the main session takes.
        startWorkerIfAllowed();
        QString next;
        if (!takeFolder(next))
            break;
        const QString error = syncFolder(session, next, true);
        recordError(error);
        folderDone();
        // The main session stops at its first failing folder; the others stop through firstError.
        if (!error.isEmpty())
            break;
    }
    return {};
}

bool SyncRun::takeFolder(QString& next)
{
    QMutexLocker locker(&queueMutex);
    // Refuses after any recorded error or a cancellation, as well as at the end of the queue.
    if (!firstError.isEmpty() || isCancelled() || nextInQueue >= queue.size())
        return false;
    next = queue.at(nextInQueue++);
    return true;
}

void SyncRun::recordError(const QString& error)
{
    QMutexLocker locker(&queueMutex);
    // Only the first nonempty error is kept; an empty error leaves firstError empty.
    if (firstError.isEmpty())
        firstError = error;
}

void SyncRun::folderDone()
{
    --*hooks.connectionDemand;
    hooks.capacityChanged();
}

void SyncRun::startWorkerIfAllowed()
{
    if (!request.store || targeted)
        return;
    // Example: allowance 4 and 2 folders still in demand allow at most 2 workers.
    const int allowed = qMin(hooks.connectionAllowance->load(), hooks.connectionDemand->load());
    // runningWorkers counts worker threads only, not the main session.
    if (runningWorkers.load() >= allowed)
        return;
    {
        QMutexLocker locker(&queueMutex);
        if (!firstError.isEmpty() || nextInQueue >= queue.size())
            return;
    }
    // The shared budget refuses while its slots are full or another account is waiting.
    if (!request.budget->tryTakeForWorker())
        return;
    // Counted before the thread starts, so the next call already sees it.
    ++runningWorkers;
    // Every thread is kept in workers and joined by synchronizeFolders.
    workers.emplace_back(QThread::create([this] {
        // An exception must not leave the thread: it would end the program.
        try {
            worker();
        } catch (...) {
            recordError(QStringLiteral("並列フォルダ取得に失敗しました。"));
        }
    }));
    workers.back()->start();
}

void SyncRun::worker()
{
    // Installs the run's cancel flag and trace id on the new thread.
    CancellationScope cancellation(hooks.cancelFlag);
    diagnostics::OperationScope operation(context.traceId);
    const QString error = withImapSession(
        request.account.imap, request.secret,
        [this](KIMAP::Session& session) {
            while (!isCancelled()) {
                // Give the slot back early when another account waits or
                // the controller lowered this run's allowance.
                if (request.budget->isOthersWaiting() ||
                    hooks.connectionAllowance->load() < runningWorkers.load())
                    break;
                QString next;
                if (!takeFolder(next))
                    break;
                const QString failed = syncFolder(session, next, true);
                recordError(failed);
                folderDone();
                if (!failed.isEmpty())
                    break;
            }
            return QString();
        },
        false);
    // A login or session failure is recorded too, which stops further folder hand-outs.
    recordError(error);
    --runningWorkers;
    // The slot goes back to the shared budget only after runningWorkers is lowered, then the
    // controller is notified.
    request.budget->giveBack();
    hooks.capacityChanged();
}

// The body connection takes a slot like a worker connection and gives it
// back when it closes; a pass without one downloads over its own session.
std::unique_ptr<BodyDownload> SyncRun::connectBodyDownload()
{
    // Returns nullptr when there is no budget or no free slot.
    if (!request.budget || !request.budget->tryTakeForWorker())
        return nullptr;
    auto download = std::make_unique<BodyDownload>();
    // The slot taken above goes back when the download runs its release callback.
    download->setRelease([this] {
        request.budget->giveBack();
        hooks.capacityChanged();
    });
    download->connectTo(request.account.imap);
    return download;
}

QString SyncRun::logInBodyDownload(BodyDownload& download)
{
    // Logs in on the connection connectBodyDownload opened, with the run's account settings and
    // secret.
    return download.open(request.account.imap, request.secret);
}

} // namespace

SyncOutcome runSynchronization(const SyncRequest& request, const SyncHooks& hooks)
{
    // Installs the cancel flag for this thread; the SyncRun and its references last only for this
    // call.
    CancellationScope cancellation(hooks.cancelFlag);
    diagnostics::Trace trace("sync");
    diagnostics::record("sync-mode", static_cast<int>(request.mode));
    SyncRun run(request, hooks);
    return run.execute();
}

} // namespace quillbrook
