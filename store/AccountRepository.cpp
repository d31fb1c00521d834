/*
 * Implements the repository that funnels every database access through one request queue, whose
 * work runs on the store thread. The constructor posts the open first. Asynchronous GUI operations
 * go through post or postLatest and answer only through signals passed to deliver; blocking
 * mail-service calls go through wait, which returns the work's error text. After each request,
 * scheduleIndexing decides whether to queue background search indexing, which runs in short
 * batches after an idle gap and never during a synchronization session or run. Page and message
 * loads carry tickets from their RequestGeneration, and shutdown drains the queue with an empty
 * blocking call before the connection is deleted on the store thread.
 */
#include "AccountRepository.h"

#include "AccountDocument.h"
#include "AccountRows.h"
#include "Diagnostics.h"
#include "DownloadHistory.h"
#include "FolderCache.h"
#include "FolderOperations.h"
#include "MessageHandles.h"
#include "MessagePages.h"
#include "MessageParser.h"
#include "MessageReading.h"
#include "PendingFlags.h"
#include "PendingMoves.h"
#include "SearchIndex.h"
#include "StoreConnection.h"
#include "SyncCommit.h"
#include "SyncStaging.h"

#include <QTimer>

namespace quillbrook {

namespace {

// What a blocking caller gets when its request is never run because the
// store was already closed.
// A batch ends after this long, or as soon as a request is posted, so that
// indexing never keeps a page waiting for more than one message and the
// commit; long batches when idle keep the commits few.
constexpr int indexingBatchMs = 250;
// Counts failed indexing batches in a row. Failures one to four re-post the batch at once; the
// fifth stops the chain. The counter is reset only by a successful batch, so after that each later
// request that reaches scheduleIndexing buys exactly one more attempt.
constexpr int maxIndexingAttempts = 5;
// Indexing starts once the store has had no request for this long: the
// requests of a start-up, a page burst or a synchronization about to begin
// then never wait for a batch's commit.
constexpr int indexingIdleMs = 300;

// Serves both as the fallback result of queue.call when the request never runs, and as the answer
// when the work does run but the connection is already gone.
QString closedStoreMessage()
{
    return QStringLiteral("データベースは閉じられています。");
}

} // namespace

// registerMetaTypes runs before anything is posted, so the types are registered before the first
// signal carrying them is emitted.
AccountRepository::AccountRepository(const QString& databasePath, QObject* parent) : QObject(parent)
{
    registerMetaTypes();
    // The open is the first request, so every later request finds it done.
    queue.post([this, databasePath] {
        // The connection is created on the store thread and later deleted there by close(). Open
        // failures are kept in openError rather than leaving the pointer null, so each operation
        // can report them itself.
        connection = new StoreConnection(databasePath);
        // Starts the idle clock and, if indexing applies to this store, queues the first sweep and
        // batch.
        scheduleIndexing(*connection);
    });
    // Loads the account list on the next turn of this object's event loop, not inside the
    // constructor. Using this as the context means the call is dropped if the repository is
    // destroyed first, and the interrupted check skips it after a shutdown.
    QTimer::singleShot(0, this, [this] {
        if (!queue.isInterrupted())
            loadAccounts();
    });
}

AccountRepository::~AccountRepository()
{
    // After shutdown() the queue is already closed, so the destructor only releases the members.
    if (queue.isShutDown())
        return;
    // Advancing both generations makes any queued page or message load stale, so those loads emit
    // nothing while the store closes.
    pageGeneration.advance();
    messageGeneration.advance();
    close();
}

void AccountRepository::shutdown()
{
    if (queue.isShutDown())
        return;
    pageGeneration.advance();
    messageGeneration.advance();
    // Requests run in posting order: once this empty one has run, so has
    // every request posted before it.
    queue.call([] { return QString(); }, QString());
    close();
}

void AccountRepository::close()
{
    // The lambda is the last work run on the store thread. The connection is deleted there because
    // it is only ever touched on that thread.
    queue.shutdown([this] {
        delete connection;
        connection = nullptr;
    });
}

void AccountRepository::post(std::function<void(StoreConnection&)> work)
{
    // The work is moved into the queued closure and runs later on the store thread. Indexing is
    // rescheduled after every request, which also restarts the idle clock.
    queue.post([this, work = std::move(work)] {
        if (!connection)
            return;
        work(*connection);
        scheduleIndexing(*connection);
    });
}

void AccountRepository::postLatest(RequestGeneration& generation,
                                   std::function<void(StoreConnection&, qint64 ticket)> work)
{
    // The queue hands the request's ticket to the work. The work can then check it again mid-way,
    // as loadPage and loadMessage do, instead of relying only on the check made before it starts.
    queue.postLatest(generation, [this, work = std::move(work)](qint64 ticket) {
        if (!connection)
            return;
        work(*connection, ticket);
        scheduleIndexing(*connection);
    });
}

void AccountRepository::scheduleIndexing(StoreConnection& store)
{
    // Every request restarts this timer, and runIndexing measures its idle gap from it. For that
    // reason the restart comes before the early returns.
    store.sinceRequest.start();
    // A synchronization in progress comes first: its many short blocking
    // calls would each wait for a batch to end.
    if (store.indexingQueued || !store.openError.isEmpty() || !store.syncSessions.isEmpty() ||
        store.syncRuns > 0 || store.lists.search != messagepages::SearchSupport::Index)
        return;
    // Before the first sweep of this connection, indexing is always queued, because the sweep runs
    // ahead of the first batch.
    bool queued = !store.searchSwept;
    // After the sweep, `queued` is reused as an output: it is overwritten with whether rows wait
    // for the index. A failed query or no waiting rows queues nothing; the next request asks
    // again.
    if (!queued && (!searchindex::hasWaitingRows(store.database, queued).isEmpty() || !queued))
        return;
    store.indexingQueued = true;
    // Delayed by the idle time, so a burst of requests finishes before the first batch starts.
    queue.postAfter(indexingIdleMs, [this] {
        if (connection)
            runIndexing(*connection);
    });
}

// One short batch per turn: requests posted meanwhile run between batches,
// so indexing never holds up a page for longer than one batch.
void AccountRepository::runIndexing(StoreConnection& store)
{
    // Cleared first so that every return path leaves the flag clear, unless a branch below queues
    // another step. Without this, later requests could never queue indexing again.
    store.indexingQueued = false;
    if (!store.syncSessions.isEmpty() || store.syncRuns > 0)
        return;
    // A timer that was never started counts as fully idle. Example: the last request came 120 ms
    // ago, so idle is 120 and the step is re-queued after 300 − 120 = 180 ms.
    const qint64 idle =
        store.sinceRequest.isValid() ? store.sinceRequest.elapsed() : indexingIdleMs;
    if (idle < indexingIdleMs) {
        store.indexingQueued = true;
        queue.postAfter(int(indexingIdleMs - idle), [this] {
            if (connection)
                runIndexing(*connection);
        });
        return;
    }
    // The flag is set before the sweep, so a failed sweep is only recorded and is not retried on
    // this connection.
    if (!store.searchSwept) {
        store.searchSwept = true;
        if (!searchindex::sweep(store.database).isEmpty())
            diagnostics::record("search-index-sweep-failed");
    }
    bool more = false;
    // Any request waiting ends the batch, also one posted before it began.
    const searchindex::Interrupted requestWaits = [this] {
        return queue.hasWaiting() || queue.isInterrupted();
    };
    // The batch writes only the search index: the folders known to be fully
    // indexed for listing stay known.
    qint64 before = 0;
    qint64 after = 0;
    // The change count is read around the batch, and its delta is added to ignoredChanges, so the
    // page cache does not take index writes as data changes. Example: 40 before and 52 after adds
    // 12. A negative count is treated as a failed read and adds nothing.
    messagepages::countChanges(store.database, before);
    const QString error =
        searchindex::indexBatch(store.database, indexingBatchMs, more, requestWaits);
    messagepages::countChanges(store.database, after);
    if (before >= 0 && after >= 0)
        store.lists.ignoredChanges += after - before;
    if (!error.isEmpty()) {
        // Usually another connection held the file for longer than the busy
        // time-out; after a few attempts in a row the next request tries
        // again. Until then searches scan.
        diagnostics::record("search-index-batch-failed");
        // A retry is posted right away rather than after the idle delay. Once the limit is
        // reached, indexing stays stopped until scheduleIndexing runs again after some request.
        if (++store.indexingFailures < maxIndexingAttempts) {
            store.indexingQueued = true;
            queue.post([this] {
                if (connection)
                    runIndexing(*connection);
            });
        }
        return;
    }
    store.indexingFailures = 0;
    // The next batch is posted without delay, but it runs behind any requests already queued. If
    // one of them ran, it restarted the idle clock, so that batch re-queues itself for the rest of
    // the idle gap.
    if (more) {
        store.indexingQueued = true;
        queue.post([this] {
            if (connection)
                runIndexing(*connection);
        });
    }
}

// The trace label is presumably used only for diagnostics of the wait. Capturing `work` by
// reference relies on queue.call blocking until the closure has run or been dropped.
QString AccountRepository::wait(const char* label,
                                const std::function<QString(StoreConnection&)>& work)
{
    const diagnostics::Trace trace(label);
    return queue.call(
        [this, &work]() -> QString {
            // A null connection means the store was closed; the open error is returned without
            // running the work.
            if (!connection)
                return closedStoreMessage();
            if (!connection->openError.isEmpty())
                return connection->openError;
            const QString error = work(*connection);
            // Indexing is rescheduled even when the work failed. This is what lets endSyncRun's
            // last decrement start indexing again.
            scheduleIndexing(*connection);
            return error;
        },
        closedStoreMessage());
}

void AccountRepository::deliver(const std::function<void()>& emitter)
{
    queue.deliver(emitter);
}

void AccountRepository::fail(StoreOperation operation, const QString& accountId,
                             const QString& error)
{
    // Captured by reference: the arguments must stay valid for as long as the emitter can be
    // called.
    deliver([&] { emit failed(operation, accountId, error); });
}

void AccountRepository::loadAccounts()
{
    post([this](StoreConnection& store) { runLoadAccounts(store); });
}

void AccountRepository::runLoadAccounts(StoreConnection& store)
{
    // The open error is reported through the LoadAccounts failure, so the GUI learns why the list
    // is missing.
    if (!store.openError.isEmpty())
        return fail(StoreOperation::LoadAccounts, {}, store.openError);
    QList<Account> accounts;
    const QString error = accountrows::load(store.database, accounts);
    if (!error.isEmpty())
        return fail(StoreOperation::LoadAccounts, {}, error);
    deliver([&] { emit loaded(accounts); });
}

void AccountRepository::insertAccount(const Account& account)
{
    post([this, account](StoreConnection& store) {
        // Validation comes before the open error, so an invalid account is reported as such even
        // on a store that failed to open. Every failure is reported as SaveAccount with the
        // account's id.
        QString error = validateAccount(account, true);
        if (error.isEmpty())
            error = store.openError;
        if (error.isEmpty())
            error = accountrows::insert(store.database, account);
        if (!error.isEmpty())
            return fail(StoreOperation::SaveAccount, account.id, error);
        // On success, inserted is emitted and then the full list is reloaded, so `loaded` follows
        // with the new row.
        deliver([&] { emit inserted(account.id); });
        runLoadAccounts(store);
    });
}

void AccountRepository::updateAccountConfig(const Account& account)
{
    post([this, account](StoreConnection& store) {
        QString error = validateAccount(account, true);
        if (error.isEmpty())
            error = store.openError;
        if (error.isEmpty())
            error = accountrows::updateConfig(store.database, account);
        if (!error.isEmpty())
            return fail(StoreOperation::SaveAccount, account.id, error);
        // Emits the same inserted signal as insertAccount, followed by a reload of the list.
        deliver([&] { emit inserted(account.id); });
        runLoadAccounts(store);
    });
}

void AccountRepository::removeAccount(const QString& id)
{
    post([this, id](StoreConnection& store) {
        QString error = store.openError;
        if (error.isEmpty())
            error = accountrows::remove(store.database, id);
        if (!error.isEmpty())
            return fail(StoreOperation::RemoveAccount, id, error);
        // removed is emitted before the reloaded list, which no longer contains the account.
        deliver([&] { emit removed(id); });
        runLoadAccounts(store);
    });
}

void AccountRepository::reorderAccounts(const QStringList& ids)
{
    post([this, ids](StoreConnection& store) {
        QString error = store.openError;
        if (error.isEmpty())
            error = accountrows::reorder(store.database, ids);
        if (!error.isEmpty())
            return fail(StoreOperation::ReorderAccounts, {}, error);
        // Reordering has no signal of its own; the reloaded list carries the new order.
        runLoadAccounts(store);
    });
}

// Synchronization sessions (blocking).

QString AccountRepository::prepareSync(const Account& account)
{
    return wait("db-prepare-sync-wait", [&account](StoreConnection& store) {
        return syncstaging::prepare(store.database, account);
    });
}

void AccountRepository::beginSyncRun()
{
    wait("db-begin-sync-run-wait", [](StoreConnection& store) {
        // While this counter is above zero, scheduleIndexing and runIndexing do nothing, so sync
        // calls never wait for a batch.
        ++store.syncRuns;
        return QString();
    });
}

void AccountRepository::endSyncRun()
{
    wait("db-end-sync-run-wait", [](StoreConnection& store) {
        // Clamped at zero, so an unmatched end cannot leave the counter negative and block
        // indexing for good.
        store.syncRuns = qMax(0, store.syncRuns - 1);
        return QString();
    });
}

QString AccountRepository::recentBoundary(const QString& accountId, const QString& folder,
                                          qint64 uidValidity, QDateTime& boundary)
{
    return wait("db-recent-boundary-wait", [&](StoreConnection& store) {
        return syncstaging::recentBoundary(store.database, accountId, folder, uidValidity,
                                           boundary);
    });
}

QString AccountRepository::beginSync(const QString& accountId, const QString& folder,
                                     qint64 uidValidity, qint64 traceId, const QDateTime& boundary,
                                     const QString& key)
{
    return wait("db-begin-sync-wait", [&](StoreConnection& store) {
        return syncstaging::begin(store, accountId, folder, uidValidity, traceId, boundary, key);
    });
}

QString AccountRepository::reuseMessages(const QString& key, const QList<ReuseCandidate>& items,
                                         QSet<qint64>& reused)
{
    return wait("db-reuse-messages-wait", [&](StoreConnection& store) {
        return syncstaging::reuse(store, key, items, reused);
    });
}

QString AccountRepository::cachedUids(const QString& key, QSet<qint64>& uids)
{
    return wait("db-cached-uids-wait",
                [&](StoreConnection& store) { return syncstaging::cachedUids(store, key, uids); });
}

QString AccountRepository::noteOpenedFolder(const QString& key, const FolderModSeq& opened,
                                            bool unchanged)
{
    return wait("db-note-opened-wait", [&](StoreConnection& store) {
        return syncstaging::noteOpened(store, key, opened, unchanged);
    });
}

QString AccountRepository::openedFolderState(const QString& accountId, const QString& folder,
                                             FolderModSeq& state, qint64& cachedNow)
{
    return wait("db-opened-state-wait", [&](StoreConnection& store) {
        return syncstaging::readOpened(store.database, accountId, folder, state, cachedNow);
    });
}

QString AccountRepository::stageMessages(const QString& key, const QList<MailRecord>& records)
{
    return wait("db-stage-messages-wait",
                [&](StoreConnection& store) { return syncstaging::stage(store, key, records); });
}

QString AccountRepository::retainUids(const QString& key, const QList<qint64>& uids,
                                      bool keepCached)
{
    return wait("db-retain-uids-wait", [&](StoreConnection& store) {
        return syncstaging::retain(store, key, uids, keepCached);
    });
}

QString AccountRepository::downloadedCount(const QString& key, qint64& count)
{
    return wait("db-downloaded-count-wait", [&](StoreConnection& store) {
        return syncstaging::downloadedCount(store, key, count);
    });
}

QString AccountRepository::commitSync(const QString& key, qint64 expectedCount,
                                      const QList<MailFolder>& folders, bool additive,
                                      bool targetOnly)
{
    return wait("db-commit-sync-wait", [&](StoreConnection& store) {
        return quillbrook::commitSync(store, key, expectedCount, folders, additive, targetOnly);
    });
}

void AccountRepository::abortSync(const QString& key)
{
    wait("db-abort-sync-wait", [&key](StoreConnection& store) {
        // Any error from the abort is discarded; the caller only learns that the store was closed
        // or failed to open.
        syncstaging::abort(store, key);
        return QString();
    });
}

// Local operations (asynchronous).

void AccountRepository::setFlag(const MailRecord& identity, bool importantFlag, bool enabled)
{
    post([this, identity, importantFlag, enabled](StoreConnection& store) {
        runSetFlag(store, identity, importantFlag, enabled);
    });
}

void AccountRepository::runSetFlag(StoreConnection& store, const MailRecord& identity,
                                   bool importantFlag, bool enabled)
{
    // flagsUpdated is emitted for success and failure alike, with the error text empty on success.
    QString error = store.openError;
    if (error.isEmpty())
        error = pendingflags::set(store, identity, importantFlag, enabled);
    deliver([&] { emit flagsUpdated(identity, error); });
}

void AccountRepository::setFlagByHandle(const QString& handle, const MailRecord& record,
                                        bool importantFlag, bool enabled)
{
    post([this, handle, record, importantFlag, enabled](StoreConnection& store) {
        // A handle that cannot be resolved is reported through localOperationFinished instead of
        // flagsUpdated, because no identity exists to put in that signal.
        MailRecord identity;
        QString error = store.openError;
        if (error.isEmpty())
            error = messagehandles::resolve(store.database, handle, record, identity);
        if (!error.isEmpty())
            return deliver([&] { emit localOperationFinished(record.accountId, error); });
        runSetFlag(store, identity, importantFlag, enabled);
    });
}

void AccountRepository::registerHandle(const QString& handle, const MailRecord& record)
{
    post([handle, record](StoreConnection& store) {
        if (!store.openError.isEmpty() || handle.isEmpty())
            return;
        // Pinning is best effort: a message that cannot be pinned is reported
        // by whichever later operation uses the handle.
        MailRecord identity;
        // The error and the resolved identity are both discarded. Only resolve's side effect on
        // the handle matters here.
        messagehandles::resolve(store.database, handle, record, identity);
    });
}

void AccountRepository::forgetHandle(const QString& handle)
{
    post([handle](StoreConnection& store) {
        if (store.openError.isEmpty())
            messagehandles::forget(store.database, handle);
    });
}

void AccountRepository::queueMove(const QString& handle, const MailRecord& record,
                                  const QString& destination)
{
    post([this, handle, record, destination](StoreConnection& store) {
        QString error = store.openError;
        if (error.isEmpty())
            error = pendingmoves::queue(store.database, handle, record, destination);
        // Reports through localOperationFinished under the record's account, whether the move was
        // queued or failed.
        deliver([&] { emit localOperationFinished(record.accountId, error); });
    });
}

void AccountRepository::queueFolderOperation(const QString& accountId, FolderOperation operation,
                                             const QString& source, const QString& destination)
{
    post([=](StoreConnection& store) {
        runQueueFolderOperation(store, accountId, operation, source, destination);
    });
}

void AccountRepository::runQueueFolderOperation(StoreConnection& store, const QString& accountId,
                                                FolderOperation operation, const QString& source,
                                                const QString& destination)
{
    // The shape of the operation is checked before the open error, so a malformed request is named
    // as such.
    QString error = folderops::checkShape(operation, source, destination);
    if (error.isEmpty())
        error = store.openError;
    if (error.isEmpty())
        error = folderops::queue(store.database, accountId, operation, source, destination);
    deliver([&] { emit folderQueued(accountId, error); });
}

void AccountRepository::revertFolderCreation(const QString& accountId, const QString& folder)
{
    post([this, accountId, folder](StoreConnection& store) {
        runRevertFolderCreation(store, accountId, folder);
    });
}

void AccountRepository::runRevertFolderCreation(StoreConnection& store, const QString& accountId,
                                                const QString& folder)
{
    QString error = store.openError;
    QString storage;
    // Filled by resolve but not used here; only the storage name is needed.
    bool existsOnServer = true;
    if (error.isEmpty())
        error = folderops::resolve(store.database, accountId, folder, storage, existsOnServer);
    bool holdsMessages = false;
    // A failed emptiness check is refused just like a folder holding messages, so a creation is
    // undone only when the folder is known to be empty.
    if (error.isEmpty() &&
        (!folderops::holdsMessages(store.database, accountId, storage, holdsMessages).isEmpty() ||
         holdsMessages))
        error = QStringLiteral("空でないフォルダの作成は元に戻せません。");
    if (!error.isEmpty())
        return deliver([&] { emit localOperationFinished(accountId, error); });
    // The creation is undone by queueing a DeleteEmpty of the folder with no destination. It
    // reuses the normal path, so folderQueued reports the result.
    runQueueFolderOperation(store, accountId, FolderOperation::DeleteEmpty, folder, QString());
}

void AccountRepository::checkInitialFetch(const QString& accountId, const QString& folder)
{
    post([this, accountId, folder](StoreConnection& store) {
        bool required = false;
        // Any error, or no fetch needed, ends silently: the signal is only a request to fetch, and
        // no failure is reported.
        if (!store.openError.isEmpty() ||
            !folderops::needsInitialFetch(store.database, accountId, folder, required).isEmpty() ||
            !required)
            return;
        deliver([&] { emit initialFetchRequired(accountId, folder); });
    });
}

// Reading the cache (asynchronous).

void AccountRepository::loadFolderCache(const QString& accountId, bool foldersOnly)
{
    post([this, accountId, foldersOnly](StoreConnection& store) {
        if (!store.openError.isEmpty())
            return fail(StoreOperation::LoadFolderCache, accountId, store.openError);
        QList<MailFolder> folders;
        QString error;
        // The folders-only form emits a single cacheLoaded with an empty message list and the
        // folder chosen to open.
        if (foldersOnly) {
            QString folderToOpen;
            error = foldercache::displayedFolders(store.database, accountId, folders, folderToOpen);
            if (error.isEmpty())
                deliver([&] { emit cacheLoaded(accountId, folderToOpen, folders, {}); });
        } else {
            error = foldercache::cachedFolders(store.database, accountId, folders);
            if (error.isEmpty())
                error = foldercache::preload(
                    store.database, accountId, folders,
                    [&](const QString& folder, const QList<MailRecord>& messages) {
                        deliver([&] { emit cacheLoaded(accountId, folder, folders, messages); });
                    });
        }
        if (!error.isEmpty())
            fail(StoreOperation::LoadFolderCache, accountId, error);
    });
}

void AccountRepository::loadPage(const MailQuery& query)
{
    postLatest(pageGeneration, [this, query](StoreConnection& store, qint64 ticket) {
        // Stale once a newer page request was posted, or once the queue is interrupted by
        // shutdown. load checks it while reading.
        const messagepages::StillCurrent stillCurrent = [this, ticket] {
            return pageGeneration.isCurrent(ticket) && !queue.isInterrupted();
        };
        // The page starts with the page-size check's error, so an invalid query is answered
        // without touching the database.
        MailPage page{query, 0, {}, messagepages::checkPageSize(query)};
        if (page.error.isEmpty())
            page.error = store.openError;
        // load returns false when it abandoned a stale request, and then nothing is emitted.
        if (page.error.isEmpty() &&
            !messagepages::load(store.database, query, store.lists, stillCurrent, page))
            return;
        // Checked again after loading, because a newer request may have been posted while this one
        // ran.
        if (stillCurrent())
            deliver([&] { emit pageLoaded(page); });
    });
}

void AccountRepository::loadMessage(const MailRecord& record)
{
    postLatest(messageGeneration, [this, record](StoreConnection& store, qint64 ticket) {
        MailRecord message = record;
        // Stays false when the error came before the source was read, so that answer is delivered
        // even if it is stale.
        bool reachedSource = false;
        QString error = store.openError;
        if (error.isEmpty())
            error = messagereading::loadMessage(store.database, record, message, reachedSource);
        // Answers that end before the source is read go out at once; a parsed
        // message only while no newer request was posted.
        if (reachedSource && !messageGeneration.isCurrent(ticket))
            return;
        deliver([&] { emit messageLoaded(message, error); });
    });
}

void AccountRepository::locateMessage(const QString& handle)
{
    post([this, handle](StoreConnection& store) {
        MailRecord message;
        QString error = store.openError;
        if (error.isEmpty())
            error = messagereading::locate(store.database, handle, message);
        deliver([&] { emit messageLocated(handle, message, error); });
    });
}

void AccountRepository::loadComposeSource(qulonglong request, const MailRecord& record,
                                          bool wantParent)
{
    post([this, request, record, wantParent](StoreConnection& store) {
        MailRecord message = record;
        // Stays empty unless wantParent asked for the parent and it was found.
        MailRecord parent;
        QString error = store.openError;
        if (error.isEmpty())
            error = messagereading::loadComposeSource(store.database, record, wantParent, message,
                                                      parent);
        // `request` is echoed back so the caller can match the answer to its compose window.
        deliver([&] { emit composeMessageLoaded(request, message, parent, error); });
    });
}

// Attachments (asynchronous).

void AccountRepository::saveAttachment(const MailRecord& record, const QString& partId,
                                       const QString& folder)
{
    post([this, record, partId, folder](StoreConnection& store) {
        // On a store that failed to open, the open error is put in place of the extracted
        // attachment, so one check below covers both failures.
        const AttachmentData attachment = store.openError.isEmpty()
                                              ? attachmentData(record.raw, partId)
                                              : AttachmentData{{}, {}, store.openError};
        if (!attachment.error.isEmpty())
            return deliver([&] { emit attachmentSaved(DownloadEntry(), attachment.error); });
        QString mediaType;
        // The media type is taken from the first attachment whose part id matches. If none matches
        // it stays empty.
        for (const MailAttachment& candidate : record.attachments) {
            if (candidate.part == partId) {
                mediaType = candidate.type;
                break;
            }
        }
        runSaveAttachmentData(store, record, attachment.name, mediaType, attachment.data, folder);
    });
}

void AccountRepository::saveAttachmentData(const MailRecord& record, const QString& fileName,
                                           const QString& mediaType, const QByteArray& data,
                                           const QString& folder)
{
    post([=](StoreConnection& store) {
        runSaveAttachmentData(store, record, fileName, mediaType, data, folder);
    });
}

void AccountRepository::runSaveAttachmentData(StoreConnection& store, const MailRecord& record,
                                              const QString& fileName, const QString& mediaType,
                                              const QByteArray& data, const QString& folder)
{
    if (!store.openError.isEmpty())
        return deliver([&] { emit attachmentSaved(DownloadEntry(), store.openError); });
    // The announcement falls back to the shared unnamed-attachment text. The history entry is
    // still saved with the original file name, which may be empty.
    const QString announced = fileName.isEmpty() ? texts::unnamedAttachment : fileName;
    // attachmentStarted goes out before the write, so a failed save still produces a start
    // followed by attachmentSaved carrying the error.
    deliver([&] { emit attachmentStarted(announced); });
    DownloadEntry entry;
    const QString error =
        downloadhistory::save(store.database, record, fileName, mediaType, data, folder, entry);
    deliver([&] { emit attachmentSaved(entry, error); });
}

void AccountRepository::loadHistory()
{
    post([this](StoreConnection& store) {
        if (!store.openError.isEmpty())
            return fail(StoreOperation::LoadHistory, {}, store.openError);
        QList<DownloadEntry> entries;
        const QString error = downloadhistory::load(store.database, entries);
        if (!error.isEmpty())
            return fail(StoreOperation::LoadHistory, {}, error);
        // historyLoaded is emitted only on success; both the open error and a read error go
        // through the LoadHistory failure.
        deliver([&] { emit historyLoaded(entries); });
    });
}

// Replay of local operations (blocking).

QString AccountRepository::resolveFolder(const QString& accountId, const QString& folder,
                                         QString& storageFolder, bool& existsOnServer)
{
    return wait("db-resolve-folder-wait", [&](StoreConnection& store) {
        return folderops::resolve(store.database, accountId, folder, storageFolder, existsOnServer);
    });
}

QString AccountRepository::flagRevision(qint64& revision)
{
    return wait("db-flag-revision-wait", [&revision](StoreConnection& store) {
        // Reads the counter kept on the connection; the database is not queried, so only a closed
        // or failed store yields an error.
        revision = store.lastFlagRevision;
        return QString();
    });
}

QString AccountRepository::pendingFlags(const QString& accountId, const QString& folder,
                                        qint64 after, qint64 upTo,
                                        QList<PendingFlagChange>& changes)
{
    return wait("db-pending-flags-wait", [&](StoreConnection& store) {
        return pendingflags::pending(store.database, accountId, folder, after, upTo, changes);
    });
}

QString AccountRepository::acknowledgeFlag(const PendingFlagChange& change, bool exists, bool seen,
                                           bool important)
{
    return wait("db-acknowledge-flag-wait", [&](StoreConnection& store) {
        return pendingflags::acknowledge(store.database, change, exists, seen, important);
    });
}

QString AccountRepository::moveRevision(const QString& accountId, qint64& revision)
{
    return wait("db-move-revision-wait", [&](StoreConnection& store) {
        return pendingmoves::revision(store.database, accountId, revision);
    });
}

QString AccountRepository::pendingMoves(const QString& accountId, qint64 after, qint64 upTo,
                                        QList<PendingMove>& moves)
{
    return wait("db-pending-moves-wait", [&](StoreConnection& store) {
        return pendingmoves::pending(store.database, accountId, after, upTo, moves);
    });
}

QString AccountRepository::markMove(qint64 revision)
{
    return wait("db-mark-move-wait", [revision](StoreConnection& store) {
        // Only the revision is passed: the move is looked up by it on the store thread.
        return pendingmoves::mark(store.database, revision);
    });
}

QString AccountRepository::finishMove(const PendingMove& move, qint64 newUidValidity, qint64 newUid)
{
    return wait("db-finish-move-wait", [&](StoreConnection& store) {
        return pendingmoves::finish(store.database, move, newUidValidity, newUid);
    });
}

QString AccountRepository::abandonMove(qint64 revision)
{
    return wait("db-abandon-move-wait", [revision](StoreConnection& store) {
        return pendingmoves::abandon(store.database, revision);
    });
}

QString AccountRepository::folderRevision(const QString& accountId, qint64& revision)
{
    return wait("db-folder-revision-wait", [&](StoreConnection& store) {
        return folderops::revision(store.database, accountId, revision);
    });
}

QString AccountRepository::pendingFolders(const QString& accountId, qint64 after, qint64 upTo,
                                          QList<PendingFolderOperation>& operations)
{
    return wait("db-pending-folders-wait", [&](StoreConnection& store) {
        // The batch size comes from folderops::replayBatchLimit, not from the caller. A caller
        // with more to replay asks again from the last revision it received.
        return folderops::pending(store.database, accountId, after, upTo,
                                  folderops::replayBatchLimit, operations);
    });
}

QString AccountRepository::finishFolder(const PendingFolderOperation& operation, bool renamed,
                                        const QList<MailFolder>& folders)
{
    return wait("db-finish-folder-wait", [&](StoreConnection& store) {
        // `folders` is the folder list passed through to folderops::finish along with the
        // operation and whether the rename was confirmed.
        return folderops::finish(store.database, operation, renamed, folders);
    });
}

} // namespace quillbrook
