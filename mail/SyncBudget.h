#pragma once

#include <QMutex>
#include <QMutexLocker>

namespace quillbrook {

// Connection slots shared by every synchronization of every account, so
// that parallel refreshes never open more connections than the user allows.
class SyncBudget
{
public:
    explicit SyncBudget(int capacity = 1) : capacity(capacity) {}

    // Takes a slot when one is free.
    bool tryTake()
    {
        QMutexLocker locker(&mutex);
        if (active >= capacity)
            return false;
        ++active;
        return true;
    }

    // Takes a slot for a worker connection: only when one is free and no
    // other account is waiting for one.
    bool tryTakeForWorker()
    {
        QMutexLocker locker(&mutex);
        if (active >= capacity || othersWaiting != 0)
            return false;
        ++active;
        return true;
    }

    void giveBack()
    {
        QMutexLocker locker(&mutex);
        if (active > 0)
            --active;
    }

    void setCapacity(int value)
    {
        QMutexLocker locker(&mutex);
        capacity = value;
    }

    void setOthersWaiting(bool waiting)
    {
        QMutexLocker locker(&mutex);
        othersWaiting = waiting ? 1 : 0;
    }

    bool isOthersWaiting()
    {
        QMutexLocker locker(&mutex);
        return othersWaiting != 0;
    }

    int activeCount()
    {
        QMutexLocker locker(&mutex);
        return active;
    }

private:
    QMutex mutex;
    int capacity = 1;
    int active = 0;
    int othersWaiting = 0;
};

} // namespace quillbrook
