#pragma once

#include <bitset>
#include <cstddef>

namespace quillbrook {

// The network operations that do not go through the refresh queue. Each
// kind runs on a mail service of its own, so only an operation of the same
// kind holds a new one back: a connection test in the account dialog never
// refuses a send, nor a send a deletion.
enum class OperationKind { ConnectionTest, Submission, Deletion };

// The kinds that are fetching credentials or running, each from its request
// until its result.
class BusyOperations
{
public:
    bool contains(OperationKind kind) const { return kinds.test(index(kind)); }
    void begin(OperationKind kind) { kinds.set(index(kind)); }
    void end(OperationKind kind) { kinds.reset(index(kind)); }

private:
    static std::size_t index(OperationKind kind) { return static_cast<std::size_t>(kind); }

    std::bitset<3> kinds;
};

} // namespace quillbrook
