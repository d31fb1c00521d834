/*
 * Runs store work on one dedicated thread through a worker object that lives there. post and
 * postAfter queue closures, postLatest adds a generation check to post, and call blocks the caller
 * until its closure returns. A counter of waiting requests lets long work give way. The
 * interruption flag, set by shutdown under the delivery mutex, turns queued closures and
 * deliveries into no-ops before close runs and the thread is joined.
 */
#include "RequestQueue.h"

#include "RequestGeneration.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

namespace quillbrook {

RequestQueue::RequestQueue() : worker(new QObject)
{
    worker->moveToThread(&storeThread);
    // The worker is never deleted directly; it is released through deleteLater once the store
    // thread finishes.
    QObject::connect(&storeThread, &QThread::finished, worker, &QObject::deleteLater);
    storeThread.start(QThread::InheritPriority);
}

RequestQueue::~RequestQueue()
{
    if (!stopped)
        shutdown([] {});
}

void RequestQueue::post(std::function<void()> request)
{
    if (stopped)
        return;
    // Counted before queuing, so hasWaiting sees it at once; the closure decrements it even when
    // it then skips the request.
    waiting.fetchAndAddRelaxed(1);
    QMetaObject::invokeMethod(
        worker,
        [this, request = std::move(request)] {
            waiting.fetchAndSubRelaxed(1);
            if (!isInterrupted())
                request();
        },
        Qt::QueuedConnection);
}

void RequestQueue::postAfter(int milliseconds, std::function<void()> request)
{
    if (stopped)
        return;
    QTimer::singleShot(milliseconds, worker, [this, request = std::move(request)] {
        if (!isInterrupted())
            request();
    });
}

void RequestQueue::postLatest(RequestGeneration& generation,
                              std::function<void(qint64 ticket)> request)
{
    // The ticket is taken on the posting thread, so with tickets 3 and 4 queued, 3 finds the value
    // 4 and is skipped.
    const qint64 ticket = generation.advance();
    post([&generation, ticket, request = std::move(request)] {
        if (generation.isCurrent(ticket))
            request(ticket);
    });
}

QString RequestQueue::call(const std::function<QString()>& request, const QString& unserved)
{
    // A blocking queued call to the thread's own worker would wait on itself forever.
    if (isStoreThread())
        return request();
    if (stopped)
        return unserved;
    // A request that is discarded unrun (the thread already stopped) still
    // releases the caller; the preset text then tells it nothing was done.
    QString result = unserved;
    waiting.fetchAndAddRelaxed(1);
    QMetaObject::invokeMethod(
        worker,
        [this, &result, &request] {
            waiting.fetchAndSubRelaxed(1);
            // result and request are captured by reference, which holds only because the caller
            // stays blocked until this closure ends.
            result = request();
        },
        Qt::BlockingQueuedConnection);
    return result;
}

void RequestQueue::deliver(const std::function<void()>& emitter)
{
    QMutexLocker locker(&deliveryMutex);
    if (!isInterrupted())
        emitter();
}

bool RequestQueue::isInterrupted() const
{
    return storeThread.isInterruptionRequested();
}

bool RequestQueue::isStoreThread() const
{
    return QThread::currentThread() == &storeThread;
}

void RequestQueue::shutdown(const std::function<void()>& close)
{
    stopped = true;
    {
        // Holding the mutex lets a running deliver finish first and keeps any later one from
        // emitting.
        QMutexLocker locker(&deliveryMutex);
        storeThread.requestInterruption();
    }
    // Queued behind earlier requests, close runs after them; posted ones still queued are skipped
    // by their interruption check.
    QMetaObject::invokeMethod(worker, close, Qt::BlockingQueuedConnection);
    storeThread.quit();
    storeThread.wait(QDeadlineTimer(QDeadlineTimer::Forever));
}

} // namespace quillbrook
