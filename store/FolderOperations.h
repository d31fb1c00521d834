#pragma once

#include "Records.h"
#include "StoreRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// Local folder operations: queued at once so that the folder tree shows
// them, replayed on the server later in revision order. Until the replay the
// server and every cache table keep the old names (the storage names); the
// user sees the names with all pending operations applied (display names).
// Each function returns an error text, empty on success.
namespace quillbrook::folderops {

// Most pending operations read at once by the replay.
inline constexpr int replayBatchLimit = 100;
// Most pending operations an account may have; also the most ever read.
inline constexpr int pendingLimit = 10000;

// A folder's list attributes as stored: a compact JSON array of Latin-1
// texts. Reading gives false for anything but an array.
QByteArray flagsDocument(const QList<QByteArray>& flags);
bool flagsFromDocument(const QByteArray& document, QList<QByteArray>& flags);

// The names of the account's cached folders.
QString readCachedNames(QSqlDatabase& database, const QString& account, QStringList& names);

// "フォルダ操作が不正です。" unless the operation is known and its names are
// well formed.
QString checkShape(FolderOperation operation, const QString& source, const QString& destination);

// The account's operations with after < revision <= upTo, oldest first. A
// row whose operation text this program does not know is left out.
QString pending(QSqlDatabase& database, const QString& account, qint64 after, qint64 upTo,
                int limit, QList<PendingFolderOperation>& operations);

// All of the account's pending operations (at most pendingLimit), oldest first.
QString allPending(QSqlDatabase& database, const QString& account,
                   QList<PendingFolderOperation>& operations);

// The highest revision queued for the account (0 when none).
QString revision(QSqlDatabase& database, const QString& account, qint64& revision);

// Applies the operations, oldest first, to a list of storage folders, giving
// the list the user sees.
void apply(QList<MailFolder>& folders, const QList<PendingFolderOperation>& operations);

// Maps a display name to its storage name. `existsOnServer` is false when the
// folder (or a parent) is still only a pending creation.
QString resolve(QSqlDatabase& database, const QString& account, const QString& folder,
                QString& storageFolder, bool& existsOnServer);
// The same over operations already read (oldest first), for callers that
// resolve many names at once.
void resolveWith(const QList<PendingFolderOperation>& operations, const QString& folder,
                 QString& storageFolder, bool& existsOnServer);

// Validates the operation against the displayed folder list and queues it.
QString queue(QSqlDatabase& database, const QString& account, FolderOperation operation,
              const QString& source, const QString& destination);

// The operation was replayed: moves or drops the cached rows of the affected
// folders, replaces the folder list with the server's and removes the
// operation. A rename moves rows only when `renamed` confirms it happened.
QString finish(QSqlDatabase& database, const PendingFolderOperation& operation, bool renamed,
               const QList<MailFolder>& folders);

// Whether the displayed folder lists any message (pending moves included).
QString holdsMessages(QSqlDatabase& database, const QString& account, const QString& storageFolder,
                      bool& found);

// Whether the folder (or, for an empty folder, any folder of the account)
// has never been synchronized. Folders that exist only as a pending creation
// need no fetch.
QString needsInitialFetch(QSqlDatabase& database, const QString& account, const QString& folder,
                          bool& required);

} // namespace quillbrook::folderops
