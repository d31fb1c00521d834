#pragma once

#include <QAtomicInt>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

namespace quillbrook {

class RequestGeneration;

// The store thread and the two ways of handing it work: queued requests that
// answer through signals, and blocking calls that wait for their result. All
// requests run one at a time in posting order.
class RequestQueue
{
public:
    RequestQueue();
    // Shuts down without a close step if shutdown() was not called.
    ~RequestQueue();

    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // Queues `request`; it is skipped if an interruption is requested by the
    // time it would run. Once shut down, nothing is queued any more.
    void post(std::function<void()> request);

    // Queues `request` under a fresh ticket of `generation`; it is skipped
    // when a later request of the same generation was posted meanwhile.
    // `generation` must outlive the queue's thread.
    void postLatest(RequestGeneration& generation, std::function<void(qint64 ticket)> request);

    // Queues `request` once `milliseconds` have passed; it does not count as
    // waiting meanwhile.
    void postAfter(int milliseconds, std::function<void()> request);

    // Runs `request` on the store thread and waits for its result. From the
    // store thread itself it runs at once instead of waiting on itself. When
    // the request is never run (the queue is shut down), `unserved` is returned.
    QString call(const std::function<QString()>& request, const QString& unserved);

    // Calls `emitter` unless an interruption is requested; shutdown cannot
    // begin while an emitter runs, so nothing leaves after it has begun.
    void deliver(const std::function<void()>& emitter);

    bool isInterrupted() const;
    bool isShutDown() const { return stopped; }
    bool isStoreThread() const;
    // True while a posted request or a blocking call waits for its turn, so
    // that long background work can make way.
    bool hasWaiting() const { return waiting.loadRelaxed() > 0; }

    // Requests the interruption, runs `close` on the store thread and waits
    // for it, then stops the thread. Call from another thread, once.
    void shutdown(const std::function<void()>& close);

private:
    QThread storeThread;
    QObject* worker;
    QRecursiveMutex deliveryMutex;
    QAtomicInt waiting = 0;
    // Set by shutdown(); read by any thread that posts.
    std::atomic<bool> stopped{false};
};

} // namespace quillbrook
