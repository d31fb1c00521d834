#pragma once

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>
#include <QVariantList>

namespace quillbrook::test {

// Records the arguments of one signal on the test thread, in arrival order.
// QSignalSpy records on the emitting thread instead: a signal that another
// thread emits before QSignalSpy::wait() begins is already counted, and the
// wait then waits for a second one. Waiting here checks the count first.
class SignalLog : public QObject
{
public:
    template <typename Sender, typename Signal> SignalLog(Sender& sender, Signal signal)
    {
        // Connected with this object as the context: a signal from another
        // thread is queued to the test thread, so `entries` has one owner.
        connect(&sender, signal, this, [this](const auto&... arguments) {
            entries.append(QVariantList{QVariant::fromValue(arguments)...});
        });
    }

    // Waits until at least `count` signals have arrived. Generous: answers
    // follow network round trips and synced writes on a loaded machine.
    bool waitFor(int count = 1, int timeout = 30000)
    {
        return QTest::qWaitFor([this, count] { return entries.size() >= count; }, timeout);
    }

    int size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    const QVariantList& at(int index) const { return entries.at(index); }
    const QVariantList& first() const { return entries.first(); }

    QList<QVariantList> entries;
};

} // namespace quillbrook::test
