#pragma once

#include "Vocabulary.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Values exchanged with the store's blocking operations (synchronization and
// replay of local operations).
namespace quillbrook {

// A message the server still has, as a synchronization finds it: if the
// store already caches it, the flags become its new server state.
struct ReuseCandidate
{
    qint64 uid = 0;
    bool seen = false;
    bool important = false;
};

// A folder as a CONDSTORE server (RFC 7162) reported it when it was opened:
// with nothing of it changed since a full commit, the cache is still exact.
// `cached` is the number of messages that commit left in the cache.
struct FolderModSeq
{
    qint64 uidValidity = 0;
    qint64 uidNext = 0;
    qint64 messages = 0;
    quint64 highestModSeq = 0; // 0: not known
    qint64 cached = 0;
};

// One open synchronization of a folder, kept by the store under its key.
struct SyncSession
{
    QString account;
    QString folder;
    qint64 uidValidity = 0;
    // Diagnostics operation id of the run; the session's store work is
    // recorded under it.
    qint64 traceId = 0;
    // When valid, only messages dated after it take part in the run.
    QDateTime boundary;
    // The folder as opened; remembered by a full commit.
    FolderModSeq opened;
    // Nothing changed on the server: the commit keeps the cached messages.
    bool folderUnchanged = false;
    // Bytes of message sources staged so far.
    qint64 stagedBytes = 0;
    // A kept message was noted whose server flags differ from the cache.
    bool reflagged = false;
    // Every live message the cache holds stays, unless staged afresh; the
    // commit removes only cached messages outside `liveUids` (a JSON array)
    // and then counts the folder's cached messages.
    bool keepCached = false;
    QString liveUids;
};

// A local flag change not yet confirmed by the server. `folder` is the
// folder that physically holds the message.
struct PendingFlagChange
{
    QString account;
    QString folder;
    qint64 uidValidity = 0;
    qint64 uid = 0;
    int mask = 0; // one flag bit
    bool enabled = false;
    qint64 revision = 0;
};

// A local message move not yet replayed. `source` holds the message's rows;
// `destination` is the server name of the target folder.
struct PendingMove
{
    qint64 revision = 0;
    QString handle;
    QString account;
    QString source;
    qint64 uidValidity = 0;
    qint64 uid = 0;
    QString destination;
    bool attempted = false;
};

// A local folder operation not yet replayed: a creation names only the
// destination, a deletion only the source.
struct PendingFolderOperation
{
    qint64 revision = 0;
    QString account;
    FolderOperation operation = FolderOperation::Create;
    QString source;
    QString destination;
    QChar separator; // null when the server has no hierarchy
};

} // namespace quillbrook
