/*
 * Turns refresh requests into runs, at most one per account and within a parallel limit and a
 * shared connection budget. enqueue merges requests through covers, and schedule repeats dispatch
 * passes. Each pass picks requests by display order, takes a budget slot, records the run in
 * `running` and emits startRequested. The controller reports back through markStarted, abandon or
 * finish. cancel and removeAccount drop unstarted runs, returning their slot, or ask the worker of
 * a started run to stop.
 */
#include "RefreshScheduler.h"

#include <QSet>

namespace quillbrook {

namespace {

constexpr int connectionsPerRun = 32;

} // namespace

// Example: an untargeted full request for account A covers a request for A's INBOX, full or not. A
// non-full request for A's INBOX covers neither an untargeted request for A nor a full one.
bool covers(const RefreshRequest& wide, const RefreshRequest& narrow)
{
    return wide.accountId == narrow.accountId &&
           (!wide.targeted || (narrow.targeted && wide.folder == narrow.folder)) &&
           (wide.full || !narrow.full);
}

RefreshScheduler::RefreshScheduler(int parallelLimit, QObject* parent)
    : QObject(parent), connections(std::make_shared<SyncBudget>(parallelLimit)),
      parallel(parallelLimit)
{}

void RefreshScheduler::setParallelLimit(int limit)
{
    parallel = limit;
}

void RefreshScheduler::setAccountOrder(const QStringList& accountIds)
{
    order = accountIds;
}

void RefreshScheduler::setHeld(bool value)
{
    held = value;
    if (!held)
        schedule();
}

void RefreshScheduler::enqueue(const RefreshRequest& request)
{
    // A request that arrives while others are pending waits its turn instead
    // of being dropped, and nothing runs twice for the same need.
    int position = -1;
    // Walking backwards keeps lower indices valid while entries are removed. position ends at the
    // lowest index removed, so the new request takes the place of the first one it covers.
    // Example: with queue [A:INBOX, B, A:Sent], a non-full untargeted A request removes indices 2
    // and 0 and is inserted at 0, giving [A, B].
    for (int i = queue.size() - 1; i >= 0; --i) {
        if (covers(queue.at(i), request))
            return;
        if (covers(request, queue.at(i))) {
            queue.removeAt(i);
            position = i;
        }
    }
    queue.insert(position < 0 ? queue.size() : position, request);
    emit queueChanged(true);
    schedule();
}

void RefreshScheduler::enqueueAll(bool full, const QString& shownAccountId,
                                  const QString& shownFolder)
{
    // While anything is queued or running this returns at once, without emitting queueChanged or
    // scheduling a pass.
    if (isRefreshing())
        return;
    for (const QString& accountId : qAsConst(order))
        queue.append(
            {accountId, accountId == shownAccountId ? shownFolder : QString(), full, false});
    emit queueChanged(!queue.isEmpty());
    schedule();
}

void RefreshScheduler::cancel()
{
    queue.clear();
    const QList<RefreshRun> dispatched = runs();
    for (const RefreshRun& run : dispatched) {
        const QString& accountId = run.request.accountId;
        // Started runs stay in `running` until the controller calls finish. Unstarted ones are
        // removed here and their slot is returned.
        if (run.started) {
            // The worker ends the run with an error; `finish` cleans up.
            emit cancelRequested(accountId, run.worker);
            continue;
        }
        // Its credential answer, when it comes, no longer matches a run.
        dropRun(accountId);
        emit runDropped(accountId);
    }
    schedule();
}

void RefreshScheduler::removeAccount(const QString& accountId)
{
    order.removeAll(accountId);
    for (int i = queue.size() - 1; i >= 0; --i) {
        if (queue.at(i).accountId == accountId)
            queue.removeAt(i);
    }
    const auto run = running.constFind(accountId);
    if (run == running.cend())
        return;
    if (run->started)
        emit cancelRequested(accountId, run->worker);
    else
        dropRun(accountId);
}

void RefreshScheduler::schedule()
{
    if (held)
        return;
    // A call made from inside a pass, such as one from a slot connected to startRequested, only
    // marks another pass as wanted. The loop below runs it after the current dispatch returns.
    if (scheduling) {
        passWanted = true;
        return;
    }
    scheduling = true;
    do {
        passWanted = false;
        dispatch();
    } while (passWanted && !held);
    scheduling = false;
    if (!held)
        emit queueChanged(isRefreshing());
}

void RefreshScheduler::dispatch()
{
    connections->setCapacity(parallel);
    connections->setOthersWaiting(queueRunnable());
    // The loop stops at the limit of running accounts, when no queued account can start, or when
    // the budget has no slot left. A request leaves the queue only once its slot is secured.
    while (running.size() < parallel && !queue.isEmpty() && !held) {
        const int next = nextRequest();
        if (next < 0)
            break;
        // The slot belongs to the run from here on: its worker gives it
        // back when the run ends, or `abandon` does if it never starts.
        if (!connections->tryTake())
            break;
        RefreshRun run;
        run.request = queue.takeAt(next);
        run.worker = freeWorker();
        run.serial = ++serial;
        running.insert(run.request.accountId, run);
        emit startRequested(run);
    }
    dropUnlisted();
    connections->setOthersWaiting(queueRunnable());
}

int RefreshScheduler::nextRequest() const
{
    for (const QString& accountId : order) {
        if (running.contains(accountId))
            continue;
        for (int i = 0; i < queue.size(); ++i) {
            if (queue.at(i).accountId == accountId)
                return i;
        }
    }
    return -1;
}

int RefreshScheduler::freeWorker() const
{
    // Picks the lowest index not held by a running run: with workers 0 and 2 busy it returns 1.
    QSet<int> taken;
    for (const RefreshRun& run : running)
        taken.insert(run.worker);
    int worker = 0;
    while (taken.contains(worker))
        ++worker;
    return worker;
}

bool RefreshScheduler::queueRunnable() const
{
    for (const RefreshRequest& request : queue) {
        if (!running.contains(request.accountId) && order.contains(request.accountId))
            return true;
    }
    return false;
}

void RefreshScheduler::dropUnlisted()
{
    // Otherwise a request for an account that is gone would keep the window
    // in its refreshing state for good.
    for (int i = queue.size() - 1; i >= 0; --i) {
        if (!order.contains(queue.at(i).accountId))
            queue.removeAt(i);
    }
}

void RefreshScheduler::dropRun(const QString& accountId)
{
    // A slot is given back only when a run was actually removed, so dropping the same account
    // twice returns the slot once.
    if (running.remove(accountId) > 0)
        connections->giveBack();
}

bool RefreshScheduler::isCurrent(const QString& accountId, qint64 runSerial) const
{
    const auto run = running.constFind(accountId);
    // Each new dispatch of an account gets a new serial, so an answer carrying an older serial is
    // not current.
    return run != running.cend() && run->serial == runSerial;
}

void RefreshScheduler::markStarted(const QString& accountId)
{
    const auto run = running.find(accountId);
    if (run != running.end())
        run->started = true;
}

void RefreshScheduler::abandon(const QString& accountId)
{
    dropRun(accountId);
}

void RefreshScheduler::finish(const QString& accountId)
{
    running.remove(accountId);
}

QList<RefreshRun> RefreshScheduler::runs() const
{
    QList<RefreshRun> result;
    for (const QString& accountId : order) {
        const auto run = running.constFind(accountId);
        if (run != running.cend())
            result.append(*run);
    }
    // Runs of accounts no longer listed (being removed) come last.
    for (const RefreshRun& run : running) {
        if (!order.contains(run.request.accountId))
            result.append(run);
    }
    return result;
}

QList<ConnectionShare>
RefreshScheduler::connectionShares(const std::function<int(int worker)>& demand) const
{
    QList<ConnectionShare> shares;
    // Example: a limit of 4 with two runs leaves spare 2. If the first listed run's worker demands
    // 5, it gets 1 + min(4, 2) = 3 connections, and the second run gets 1 whatever it demands.
    int spare = qMax(0, parallel - int(running.size()));
    for (const RefreshRun& run : runs()) {
        if (!order.contains(run.request.accountId))
            continue;
        const int extra = qMin(qMax(0, demand(run.worker) - 1), spare);
        shares.append({run.request.accountId, run.worker, qBound(1, extra + 1, connectionsPerRun)});
        spare -= extra;
    }
    return shares;
}

} // namespace quillbrook
