#pragma once

#include "Records.h"
#include "StoreRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

namespace KIMAP {
class Session;
}

namespace quillbrook {

class AccountRepository;
class BodyDownload;

// What every folder pass of one synchronization run shares.
struct SyncContext
{
    Account account;
    AccountRepository* store = nullptr; // null: messages go to `messages`
    SyncMode mode = SyncMode::FullFolder;
    bool forceFull = false; // a replayed move makes every pass full
    qint64 traceId = 0;
    QList<MailFolder> folders; // the last LIST
    QList<MailRecord>* messages = nullptr;
    std::function<void(const QString& folder, qint64 completed, qint64 total)> progress;
    // A body connection that has begun to connect when the connection
    // budget has room for one, otherwise null; the pass then downloads over
    // its own session.
    std::function<std::unique_ptr<BodyDownload>()> connectBodyDownload;
    // Logs a connection from `connectBodyDownload` in; an error text when it
    // cannot be used.
    std::function<QString(BodyDownload&)> logInBodyDownload;
};

// One folder across its attempts: what the first attempt learnt lets a later
// attempt resume instead of starting over.
struct FolderSeries
{
    QString folder;
    QString syncId; // the store's session key for this folder
    bool resumed = false;
    qint64 uidValidity = 0;
    qint64 uidNext = 0;
    bool begun = false; // the boundary question was asked
    QDateTime boundary; // invalid: a full pass
    QList<qint64> uids; // full pass: ascending, all below uidNext
    bool stagingBegun = false;
    int nextPosition = 1; // 1-based start of the next header batch
    qint64 reusedBase = 0;
    // Commits carry only this folder and its subfolders (every folder but
    // the first of an all-folder run).
    bool folderScoped = false;
    // CONDSTORE (RFC 7162), decided by the first attempt: the folder as it
    // was opened (highestModSeq 0 without CONDSTORE); `unchanged` when it is
    // exactly as the last full commit left it; otherwise, with
    // `changedSince`, only flags changed after that mod-sequence are
    // fetched and the other cached messages keep theirs; `discardCached`
    // when the server's mod-sequence went back and its UIDs are no longer
    // vouched for.
    FolderModSeq opened;
    bool unchanged = false;
    quint64 changedSince = 0;
    bool changesFetched = false;
    QMap<qint64, QList<QByteArray>> changedFlags;
    bool discardCached = false;
};

// The folder list a commit of this series carries.
QList<MailFolder> commitFolders(const QList<MailFolder>& folders, const FolderSeries& series);

// One attempt on one folder: pending flag changes, searches, reuse of cached
// messages, batched download, parsing and staging, and the commit.
QString syncFolderOnce(const SyncContext& context, FolderSeries& series, KIMAP::Session& session);

} // namespace quillbrook
