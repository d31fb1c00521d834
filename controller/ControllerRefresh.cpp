// Refresh scheduling: the scheduler decides which account refreshes when;
// here its decisions meet the credentials, the worker pool and the window.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "ControllerTexts.h"
#include "MailService.h"
#include "MainWindow.h"
#include "OAuthClient.h"
#include "RefreshScheduler.h"
#include "UiTexts.h"

#include <algorithm>

namespace quillbrook {

namespace {

SyncMode modeOf(bool targeted, bool full)
{
    // Example: targeted and full gives FullFolder, targeted only gives RecentFolder, full only
    // gives FullAll, and neither gives RecentAll.
    if (targeted)
        return full ? SyncMode::FullFolder : SyncMode::RecentFolder;
    return full ? SyncMode::FullAll : SyncMode::RecentAll;
}

} // namespace

void ApplicationController::createRefreshScheduler()
{
    refreshScheduler = new RefreshScheduler(settings.parallelUpdates, this);
    connect(refreshScheduler, &RefreshScheduler::startRequested, this,
            &ApplicationController::startRefresh);
    connect(
        refreshScheduler, &RefreshScheduler::cancelRequested, this,
        [this](const QString& accountId, int worker) { workers.at(worker)->cancel(accountId); });
    connect(refreshScheduler, &RefreshScheduler::runDropped, this,
            [this](const QString& accountId) {
                if (window)
                    window->setAccountBusy(accountId, false);
            });
    connect(refreshScheduler, &RefreshScheduler::queueChanged, this,
            &ApplicationController::refreshQueueChanged);
}

void ApplicationController::enqueueRefresh(const QString& accountId, const QString& folder,
                                           bool full, bool targeted)
{
    // Refreshes for accounts being removed are dropped. Note the argument order: full comes before
    // targeted.
    if (removingAccounts.contains(accountId))
        return;
    refreshScheduler->enqueue({accountId, folder, full, targeted});
}

void ApplicationController::refreshAll(bool full)
{
    // The shown account and folder are passed along, or empty strings when there is no window.
    refreshScheduler->enqueueAll(full, window ? window->currentAccountId() : QString(),
                                 window ? window->currentFolder() : QString());
}

QString ApplicationController::shownFolderOf(const QString& accountId) const
{
    return window && window->currentAccountId() == accountId ? window->currentFolder() : QString();
}

void ApplicationController::processNext()
{
    // The parallel setting may have changed since the last pass.
    refreshScheduler->setParallelLimit(settings.parallelUpdates);
    refreshScheduler->schedule();
}

void ApplicationController::refreshQueueChanged(bool refreshing)
{
    const auto demand = [this](int worker) {
        return workers.at(worker)->connectionDemand();
    };
    // Each worker's allowance comes from the scheduler's split of the current per-worker demands.
    for (const ConnectionShare& share : refreshScheduler->connectionShares(demand))
        workers.at(share.worker)->setConnectionAllowance(share.connections);
    if (window)
        window->setRefreshing(refreshing);
}

void ApplicationController::startRefresh(const RefreshRun& run)
{
    // Workers are created on demand. Example: a run for worker 2 with only one worker adds two
    // more.
    while (workers.size() <= run.worker)
        addWorker(new MailService(saslPluginDirectory, this));
    const QString& accountId = run.request.accountId;
    const auto listed = std::find_if(accounts.cbegin(), accounts.cend(),
                                     [&accountId](const Account& a) { return a.id == accountId; });
    // An account that has left the list since the run was queued is abandoned, and the queue moves
    // on.
    if (listed == accounts.cend()) {
        refreshScheduler->abandon(accountId);
        processNext();
        return;
    }
    // The account is copied, because the list may change before the credential arrives.
    const Account account = *listed;
    if (window)
        window->setAccountBusy(accountId, true);
    QPointer<ApplicationController> self(this);
    broker->acquire(account, ServerSide::Imap,
                    [self, account, run](const QString& secret, const QString& error) {
                        if (self)
                            self->credentialReady(account, run, secret, error);
                    });
}

void ApplicationController::credentialReady(const Account& account, const RefreshRun& run,
                                            const QString& secret, const QString& error)
{
    // Answers for a run that is no longer current are dropped.
    if (!refreshScheduler->isCurrent(account.id, run.serial))
        return;
    if (removingAccounts.contains(account.id)) {
        refreshScheduler->abandon(account.id);
        processNext();
        return;
    }
    // A run is marked as started only once its credential is ready, and it syncs with the mode
    // built from the request and the scheduler's current budget.
    if (error.isEmpty()) {
        refreshScheduler->markStarted(account.id);
        workers.at(run.worker)
            ->synchronize(account, secret, run.request.folder, repository,
                          modeOf(run.request.targeted, run.request.full),
                          refreshScheduler->budget());
        return;
    }
    if (window) {
        window->setAccountBusy(account.id, false);
        window->applySnapshot(account.id, QString(), {}, {},
                              texts::controller::secretUnreadablePrefix + error, true);
    }
    refreshScheduler->abandon(account.id);
    // A reauthorization is offered only for OAuth2 IMAP accounts, and only for errors the OAuth
    // client says call for one.
    if (account.imap.authentication == Authentication::OAuth2 &&
        OAuthClient::asksForReauthorization(error))
        offerReauthorization(account.id, ServerSide::Imap, error);
    processNext();
}

void ApplicationController::addWorker(MailService* worker)
{
    workers.append(worker);
    // Queued, so processNext runs from the event loop after the worker's current call returns, not
    // inside that call.
    connect(worker, &MailService::syncCapacityChanged, this, &ApplicationController::processNext,
            Qt::QueuedConnection);
    connect(worker, &MailService::syncProgress, this,
            [this](const QString& id, const QString& folder, qlonglong completed, qlonglong total) {
                if (window)
                    window->showSyncProgress(id, folder, completed, total);
            });
    connect(worker, &MailService::syncFolderFinished, this,
            [this](const QString& id, const QString& folder) {
                if (window)
                    window->finishFolderSync(id, folder);
            });
    connect(worker, &MailService::synchronized, this, &ApplicationController::runFinished);
}

void ApplicationController::runFinished(const QString& accountId, const QString& folder,
                                        const QList<MailFolder>& folders,
                                        const QList<MailRecord>& messages, const QString& error)
{
    // The scheduler is told the run has finished in every case, including for accounts being
    // removed.
    refreshScheduler->finish(accountId);
    if (!removingAccounts.contains(accountId)) {
        if (error.isEmpty()) {
            if (window)
                window->setAccountBusy(accountId, false);
            // On success, the next cache load for this account is marked as following a sync.
            postSyncReload.insert(accountId);
        } else {
            broker->invalidate(accountId);
            if (window) {
                window->setAccountBusy(accountId, false);
                window->applySnapshot(accountId, folder, folders, messages, error, true);
            }
            // On failure, the broker's state for the account is dropped and the error is kept so
            // that cacheLoaded can report it.
            pendingErrors.insert(accountId, error);
        }
        // Both outcomes reload the folder cache, so the window shows what the run stored.
        repository->loadFolderCache(accountId, true);
        if (window)
            window->requestPage(false);
    }
    processNext();
}

void ApplicationController::cacheLoaded(const QString& accountId, const QString& folder,
                                        const QList<MailFolder>& folders,
                                        const QList<MailRecord>& messages)
{
    if (removingAccounts.contains(accountId))
        return;
    // The pending error and the after-sync mark are each used once and removed here, even when
    // there is no window.
    const QString error = pendingErrors.take(accountId);
    const bool afterSync = postSyncReload.remove(accountId);
    if (!window)
        return;
    window->applySnapshot(accountId, folder, folders, messages, QString(), afterSync);
    // The initial fetch is checked only after an error-free load of the account on screen.
    if (error.isEmpty() && window->currentAccountId() == accountId)
        repository->checkInitialFetch(accountId, window->currentFolder());
    if (!error.isEmpty())
        showStatus(texts::refreshFailedPrefix + error);
}

void ApplicationController::cancelRefresh()
{
    refreshScheduler->cancel();
}

} // namespace quillbrook
