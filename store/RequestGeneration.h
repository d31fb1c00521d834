#pragma once

#include <QtGlobal>

#include <atomic>

namespace quillbrook {

// Latest-request-wins counter: every new request takes a fresh ticket, and a
// request whose ticket is no longer the counter's value has been superseded.
// advance() runs on the posting thread, isCurrent() on the store thread.
class RequestGeneration
{
public:
    qint64 advance() { return value.fetch_add(1) + 1; }
    bool isCurrent(qint64 ticket) const { return value.load() == ticket; }

private:
    std::atomic<qint64> value{0};
};

} // namespace quillbrook
