/*
 * Tests RequestQueue, which runs posted work one item at a time on a store thread. postLatest
 * drops requests that a newer one from the same RequestGeneration has replaced. call blocks its
 * caller until its function has run in queue order, and runs it at once when made from the store
 * thread itself. shutdown drops queued work and its deliveries. Semaphores hold the store thread
 * at chosen points so that requests pile up behind it, and a final call() acts as a barrier before
 * results are read.
 */
#include "RequestGeneration.h"
#include "RequestQueue.h"

#include <QAtomicInt>
#include <QMutex>
#include <QSemaphore>
#include <QTest>

#include <thread>

using quillbrook::RequestGeneration;
using quillbrook::RequestQueue;

namespace {

// Stands in for a repository: its signal is emitted on the store thread.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    // Counted by shutdownDropsQueuedWork to tell whether any deliver() reached the test thread.
    void done();
};

} // namespace

class RequestQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void latestRequestWins_data();
    void latestRequestWins();
    void blockingCallWaitsItsTurn();
    void blockingCallFromStoreThreadRunsAtOnce();
    void shutdownDropsQueuedWork();
};

void RequestQueueTest::latestRequestWins_data()
{
    QTest::addColumn<int>("burst");
    QTest::addColumn<bool>("settleBetween");
    QTest::addColumn<QList<qint64>>("expectedRun");
    // Without settling, every postLatest queues behind the held store thread, so only the last
    // ticket runs: a burst of 5 records {5}. With settling, a call() after each post waits for it,
    // so tickets 1, 2 and 3 all run.
    QTest::newRow("two back to back") << 2 << false << QList<qint64>{2};
    QTest::newRow("five back to back") << 5 << false << QList<qint64>{5};
    QTest::newRow("each served before the next") << 3 << true << QList<qint64>{1, 2, 3};
}

void RequestQueueTest::latestRequestWins()
{
    QFETCH(int, burst);
    QFETCH(bool, settleBetween);
    QFETCH(QList<qint64>, expectedRun);

    RequestGeneration generation;
    RequestQueue queue;
    QList<qint64> run; // touched on the store thread only until read through call()
    QSemaphore gate;
    // Hold the store thread so that a burst queues up behind this request.
    if (!settleBetween)
        queue.post([&gate] { gate.acquire(); });
    for (int i = 0; i < burst; ++i) {
        // The function receives the ticket postLatest drew from generation; the expected rows show
        // tickets counting up from 1.
        queue.postLatest(generation, [&run](qint64 ticket) { run.append(ticket); });
        if (settleBetween)
            queue.call([] { return QString(); }, QString());
    }
    // Released in both modes; in the settled mode nothing waits on gate, so the permit just stays
    // unused.
    gate.release();
    QList<qint64> seen;
    // This call queues behind everything posted so far, so it copies run only after every
    // surviving request has run; reading run directly here would race the store thread.
    queue.call(
        [&] {
            seen = run;
            return QString();
        },
        QString());
    QCOMPARE(seen, expectedRun);
}

void RequestQueueTest::blockingCallWaitsItsTurn()
{
    RequestQueue queue;
    QStringList order; // written on the store thread only
    QSemaphore started;
    QSemaphore gate;
    queue.post([&] {
        started.release();
        gate.acquire();
        order.append(QStringLiteral("long commit"));
    });
    // Waiting for started ensures the long task occupies the store thread before the call below is
    // queued.
    QVERIFY(started.tryAcquire(1, 5000));

    QAtomicInt returned(0);
    QString result;
    // The call is made from its own thread so that the test thread can check it has not returned
    // while the long task blocks the queue.
    std::thread caller([&] {
        result = queue.call(
            [&order] {
                order.append(QStringLiteral("blocking call"));
                return QStringLiteral("answer");
            },
            QStringLiteral("unserved"));
        returned.storeRelease(1);
    });
    // 200 ms gives a call that skipped the queue time to finish and set returned.
    QTest::qWait(200);
    QCOMPARE(returned.loadAcquire(), 0);
    gate.release();
    caller.join();
    QCOMPARE(result, QStringLiteral("answer"));
    QCOMPARE(order, (QStringList{QStringLiteral("long commit"), QStringLiteral("blocking call")}));
}

void RequestQueueTest::blockingCallFromStoreThreadRunsAtOnce()
{
    RequestQueue queue;
    QSemaphore finished;
    QString inner;
    queue.post([&] {
        // A call from inside posted work runs its function inline; queuing it would wait on the
        // task that waits on it, and the 5 s tryAcquire below would fail.
        inner = queue.call([] { return QStringLiteral("ran inline"); }, QStringLiteral("unserved"));
        finished.release();
    });
    QVERIFY2(finished.tryAcquire(1, 5000), "a blocking call on the store thread waited on itself");
    QCOMPARE(inner, QStringLiteral("ran inline"));
}

void RequestQueueTest::shutdownDropsQueuedWork()
{
    Emitter emitter;
    int delivered = 0;
    connect(&emitter, &Emitter::done, this, [&delivered] { ++delivered; });

    auto queue = std::make_unique<RequestQueue>();
    QSemaphore started;
    QAtomicInt queuedRuns(0);
    QAtomicInt closed(0);
    QAtomicInt runsSeenByClose(-1);
    // Already running when the shutdown begins; its answer comes too late.
    queue->post([&] {
        started.release();
        // The sleep keeps this task running while the ten posts and the shutdown below are issued.
        QThread::msleep(300);
        queue->deliver([&emitter] { emit emitter.done(); });
    });
    QVERIFY(started.tryAcquire(1, 5000));
    for (int i = 0; i < 10; ++i) {
        queue->post([&] {
            queuedRuns.fetchAndAddOrdered(1);
            queue->deliver([&emitter] { emit emitter.done(); });
        });
    }
    // shutdown has run its closing function by the time it returns; runsSeenByClose of 0 shows
    // that none of the ten queued tasks ran first.
    queue->shutdown([&] {
        runsSeenByClose.storeRelease(queuedRuns.loadAcquire());
        closed.storeRelease(1);
    });
    QCOMPARE(closed.loadAcquire(), 1);
    QCOMPARE(runsSeenByClose.loadAcquire(), 0);
    queue.reset();
    // After the queue is destroyed, spinning the event loop lets any queued cross-thread emission
    // reach the lambda; delivered staying 0 shows none was sent.
    QTest::qWait(100);
    QCOMPARE(queuedRuns.loadAcquire(), 0);
    QCOMPARE(delivered, 0);
}

QTEST_GUILESS_MAIN(RequestQueueTest)
#include "tst_request_queue.moc"
