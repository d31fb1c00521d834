// Refresh scheduling: one queue of account refreshes, run within the
// parallel-update setting and the shared connection budget.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "MailService.h"
#include "MainWindow.h"
#include "OAuthClient.h"
#include "SyncBudget.h"
#include "UiTexts.h"

namespace quillbrook {

namespace {

SyncMode modeOf(bool targeted, bool full)
{
    if (targeted)
        return full ? SyncMode::FullFolder : SyncMode::RecentFolder;
    return full ? SyncMode::FullAll : SyncMode::RecentAll;
}

} // namespace

void ApplicationController::enqueueRefresh(const QString& accountId, const QString& folder,
                                           bool full, bool targeted)
{
    if (removingAccounts.contains(accountId))
        return;
    // A request that arrives while others are pending waits its turn instead
    // of being dropped; one already queued that covers it makes it redundant,
    // and it replaces the queued ones it covers, so nothing runs twice.
    const RefreshRequest request{accountId, folder, full, targeted};
    const auto covers = [](const RefreshRequest& wide, const RefreshRequest& narrow) {
        return wide.accountId == narrow.accountId &&
               (!wide.targeted || (narrow.targeted && wide.folder == narrow.folder)) &&
               (wide.full || !narrow.full);
    };
    int position = -1;
    for (int i = refreshQueue.size() - 1; i >= 0; --i) {
        if (covers(refreshQueue.at(i), request))
            return;
        if (covers(request, refreshQueue.at(i))) {
            refreshQueue.removeAt(i);
            position = i;
        }
    }
    refreshQueue.insert(position < 0 ? refreshQueue.size() : position, request);
    if (window)
        window->setRefreshing(true);
    processNext();
}

void ApplicationController::refreshAll(bool full)
{
    if (!activeRuns.isEmpty() || !refreshQueue.isEmpty())
        return;
    for (const Account& account : qAsConst(accounts)) {
        if (removingAccounts.contains(account.id))
            continue;
        refreshQueue.append({account.id, shownFolderOf(account.id), full, false});
    }
    if (window)
        window->setRefreshing(!refreshQueue.isEmpty());
    processNext();
}

QString ApplicationController::shownFolderOf(const QString& accountId) const
{
    return window && window->currentAccountId() == accountId ? window->currentFolder() : QString();
}

bool ApplicationController::queueRunnable() const
{
    for (const RefreshRequest& request : refreshQueue) {
        if (!activeRuns.contains(request.accountId) &&
            !removingAccounts.contains(request.accountId))
            return true;
    }
    return false;
}

void ApplicationController::processNext()
{
    if (queueHeld)
        return;
    const int parallel = settings.parallelUpdates;
    budget->setCapacity(parallel);
    budget->setOthersWaiting(queueRunnable());
    while (activeRuns.size() < parallel && !refreshQueue.isEmpty()) {
        int chosen = -1;
        const Account* chosenAccount = nullptr;
        for (const Account& account : qAsConst(accounts)) {
            if (activeRuns.contains(account.id) || removingAccounts.contains(account.id))
                continue;
            for (int i = 0; i < refreshQueue.size() && chosen < 0; ++i) {
                if (refreshQueue.at(i).accountId == account.id)
                    chosen = i;
            }
            if (chosen >= 0) {
                chosenAccount = &account;
                break;
            }
        }
        if (chosen < 0)
            break;
        if (!budget->tryTake())
            break;
        MailService* worker = nullptr;
        for (MailService* candidate : qAsConst(workers)) {
            bool inUse = candidate->isBusy();
            for (const ActiveRun& run : qAsConst(activeRuns))
                inUse = inUse || run.worker == candidate;
            if (!inUse) {
                worker = candidate;
                break;
            }
        }
        if (!worker) {
            worker = new MailService(saslPluginDirectory, this);
            addWorker(worker);
        }
        const RefreshRequest request = refreshQueue.takeAt(chosen);
        const Account account = *chosenAccount;
        const qint64 serial = ++runSerial;
        activeRuns.insert(account.id, {request, worker, serial});
        if (window)
            window->setAccountBusy(account.id, true);
        QPointer<ApplicationController> self(this);
        broker->acquire(
            account, QStringLiteral("imap"),
            [self, account, request, worker, serial](const QString& secret, const QString& error) {
                if (self)
                    self->credentialReady(account, request, worker, serial, secret, error);
            });
    }
    // Requests for accounts that are not listed (any more) are dropped so
    // that the window does not stay in its refreshing state forever.
    QSet<QString> listed;
    for (const Account& account : qAsConst(accounts))
        listed.insert(account.id);
    for (int i = refreshQueue.size() - 1; i >= 0; --i) {
        if (!listed.contains(refreshQueue.at(i).accountId))
            refreshQueue.removeAt(i);
    }
    budget->setOthersWaiting(queueRunnable());

    // Spare connections go to the first accounts in display order.
    int spare = qMax(0, parallel - int(activeRuns.size()));
    for (const Account& account : qAsConst(accounts)) {
        auto run = activeRuns.constFind(account.id);
        if (run == activeRuns.cend())
            continue;
        MailService* worker = run->worker;
        const int extra = qMin(qMax(0, worker->connectionDemand() - 1), spare);
        worker->setConnectionAllowance(qBound(1, extra + 1, 32));
        spare -= extra;
    }
    if (window)
        window->setRefreshing(!activeRuns.isEmpty() || !refreshQueue.isEmpty());
}

void ApplicationController::credentialReady(const Account& account, const RefreshRequest& request,
                                            MailService* worker, qint64 serial,
                                            const QString& secret, const QString& error)
{
    auto run = activeRuns.constFind(account.id);
    if (run == activeRuns.cend() || run->serial != serial)
        return;
    if (removingAccounts.contains(account.id)) {
        activeRuns.remove(account.id);
        budget->giveBack();
        processNext();
        return;
    }
    if (error.isEmpty()) {
        worker->synchronize(account, secret, request.folder, repository,
                            modeOf(request.targeted, request.full), budget);
        return;
    }
    if (window) {
        window->setAccountBusy(account.id, false);
        window->applySnapshot(account.id, QString(), {}, {},
                              QStringLiteral("秘密情報を読み込めません: ") + error, true);
    }
    activeRuns.remove(account.id);
    budget->giveBack();
    if (account.imap.authentication == Authentication::OAuth2 &&
        OAuthClient::asksForReauthorization(error))
        offerReauthorization(account.id, QStringLiteral("imap"), error);
    processNext();
}

void ApplicationController::addWorker(MailService* worker)
{
    workers.append(worker);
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
    activeRuns.remove(accountId);
    if (!removingAccounts.contains(accountId)) {
        if (error.isEmpty()) {
            if (window)
                window->setAccountBusy(accountId, false);
            postSyncReload.insert(accountId);
        } else {
            broker->invalidate(accountId);
            if (window) {
                window->setAccountBusy(accountId, false);
                window->applySnapshot(accountId, folder, folders, messages, error, true);
            }
            pendingErrors.insert(accountId, error);
        }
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
    const QString error = pendingErrors.take(accountId);
    const bool afterSync = postSyncReload.remove(accountId);
    if (!window)
        return;
    window->applySnapshot(accountId, folder, folders, messages, QString(), afterSync);
    if (error.isEmpty() && window->currentAccountId() == accountId)
        repository->checkInitialFetch(accountId, window->currentFolder());
    if (!error.isEmpty())
        showStatus(texts::refreshFailedPrefix + error);
}

void ApplicationController::cancelRefresh()
{
    refreshQueue.clear();
    const QStringList running = activeRuns.keys();
    for (const QString& accountId : running) {
        const ActiveRun run = activeRuns.value(accountId);
        if (run.worker->isBusy()) {
            run.worker->cancel(accountId);
            continue;
        }
        activeRuns.remove(accountId);
        budget->giveBack();
        if (window)
            window->setAccountBusy(accountId, false);
    }
    processNext();
}

} // namespace quillbrook
