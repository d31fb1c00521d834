#pragma once

#include "SyncBudget.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillbrook {

// One account refresh as asked for: every folder, or only `folder` when
// `targeted`; the recent window, or everything when `full`.
struct RefreshRequest
{
    QString accountId;
    QString folder;
    bool full = false;
    bool targeted = false;
};

// Whether a run of `wide` leaves nothing for `narrow` to do.
bool covers(const RefreshRequest& wide, const RefreshRequest& narrow);

// A request handed to a worker of the pool (`worker` is its index there).
// `serial` tells a late answer for an earlier dispatch of the same account
// from one for this one; `started` is set once the worker holds the run.
struct RefreshRun
{
    RefreshRequest request;
    int worker = 0;
    qint64 serial = 0;
    bool started = false;
};

// The connections one running account may open.
struct ConnectionShare
{
    QString accountId;
    int worker = 0;
    int connections = 1;
};

// Decides which account refreshes when: the queue with its merging, the
// parallel limit, the shared connection budget, the display order, the hold
// while an account goes away, and cancelling. It knows no service: it
// announces its decisions (`startRequested`, `cancelRequested`,
// `runDropped`, `queueChanged`) and the controller carries them out and
// reports back what became of each run.
class RefreshScheduler : public QObject
{
    Q_OBJECT

public:
    explicit RefreshScheduler(int parallelLimit, QObject* parent = nullptr);

    // Shared with every run: one slot per open refresh connection.
    const std::shared_ptr<SyncBudget>& budget() const { return connections; }

    // At most this many accounts refresh at once (and as many connections).
    void setParallelLimit(int limit);
    // The listed accounts in display order: earlier ones go first, and
    // requests of accounts not listed are dropped at the next pass.
    void setAccountOrder(const QStringList& accountIds);
    // While held nothing is dispatched; lifting the hold runs a pass.
    void setHeld(bool held);

    // Queues one account. A queued request that covers it makes it
    // redundant; it replaces the queued ones it covers, where the first of
    // them stood.
    void enqueue(const RefreshRequest& request);
    // Queues every listed account, only when nothing is queued or running;
    // the shown account starts with its shown folder.
    void enqueueAll(bool full, const QString& shownAccountId, const QString& shownFolder);
    // Drops the queue; runs still waiting for their credentials are dropped,
    // runs their worker holds are asked to cancel.
    void cancel();
    // The account goes away: its queued requests are dropped with it, a run
    // waiting for credentials is dropped, a running one asked to cancel.
    void removeAccount(const QString& accountId);

    // Dispatches what the limits allow.
    void schedule();

    // What the controller reports about a dispatched run. `abandon` and
    // `finish` leave the next pass to the caller, so that it can first
    // update what it shows for the account.
    bool isCurrent(const QString& accountId, qint64 serial) const;
    // The worker holds the run now; cancelling asks it to stop.
    void markStarted(const QString& accountId);
    // The run ended before it reached its worker: its slot comes back here.
    void abandon(const QString& accountId);
    // The worker ended the run; the worker gave its slot back itself.
    void finish(const QString& accountId);

    bool isRefreshing() const { return !running.isEmpty() || !queue.isEmpty(); }
    QList<RefreshRequest> queued() const { return queue; }
    // The dispatched runs, in display order.
    QList<RefreshRun> runs() const;

    // One connection per running account; the connections the parallel
    // limit leaves spare go to the first accounts in display order, as far
    // as each run asks for more (`demand` of its worker), at most 32 each.
    QList<ConnectionShare> connectionShares(const std::function<int(int worker)>& demand) const;

signals:
    // Fetch the credentials for `run` and hand it to its worker, creating
    // that worker when the pool is smaller.
    void startRequested(const quillbrook::RefreshRun& run);
    // The worker holding the account's run is to stop it.
    void cancelRequested(const QString& accountId, int worker);
    // A run was dropped before it reached its worker.
    void runDropped(const QString& accountId);
    // After each pass (and when a request was queued): whether anything is
    // queued or running.
    void queueChanged(bool refreshing);

private:
    void dispatch();
    // Index of the earliest queued request of the first account in display
    // order that can start now, or -1.
    int nextRequest() const;
    int freeWorker() const;
    bool queueRunnable() const;
    void dropUnlisted();
    void dropRun(const QString& accountId);

    std::shared_ptr<SyncBudget> connections;
    int parallel = 1;
    QStringList order;
    bool held = false;
    QList<RefreshRequest> queue;
    QHash<QString, RefreshRun> running;
    qint64 serial = 0;
    // A pass asked for while one runs (a credential answered at once)
    // happens right after it instead of inside it.
    bool scheduling = false;
    bool passWanted = false;
};

} // namespace quillbrook
