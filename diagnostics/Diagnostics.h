#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

// Process-wide diagnostic trace log with crash capture. The log holds event
// names and numbers only, never message texts or account data.
namespace diagnostics {

// Opens this session's files in the directory and installs the crash and Qt
// message handlers. False when already started or anything fails.
bool start(const QString& directory);

// Writes "session-clean-exit", closes the log and restores the handlers.
void cleanExit();

// Writes the event `name`, or "name value" when value is 0 or more. Any thread.
void record(const char* name, qint64 value = -1);

qint64 newOperationId();

// The operation id the calling thread works for (0 = none), so that work
// handed to another thread can carry it along.
qint64 currentOperationId();

// Tags the calling thread's events with an operation id while it lives.
class OperationScope
{
public:
    explicit OperationScope(qint64 id);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    qint64 previous;
};

// A named blocking stage (a network job, a store request). Only a stage that
// took a second or more is written, as "slow-stage <stage> ms=<elapsed>"
// (with " count=<count>" when one is given), so that stalls show in the log
// without a line for every quick step. `stage` must be a static string.
class Trace
{
public:
    explicit Trace(const char* stage, qint64 count = -1);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    const char* stage;
    qint64 count;
    QElapsedTimer elapsed;
};

enum class FolderMetadataSource { Snapshot = 0, SyncCommit = 1 };

struct FolderMetadataCounts
{
    qint64 total = 0;
    qint64 emptyCount = 0;
    qint64 duplicateCount = 0;
    qint64 negativeUnreadCount = 0;
    qint64 firstEmptyIndex = -1;
    qint64 firstEmptyNoselect = 0;
    qint64 firstDuplicateIndex = -1;
    qint64 duplicateOfIndex = -1;
    qint64 firstNegativeIndex = -1;
    qint64 firstNegativeUnread = 0;
};

// The store's folder-list consistency report: one "folder-metadata-invalid" event.
void reportFolderMetadata(int source, const FolderMetadataCounts& counts);

} // namespace diagnostics
