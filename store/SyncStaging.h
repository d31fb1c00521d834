#pragma once

#include "Records.h"
#include "StoreRecords.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

class QSqlDatabase;

namespace quillbrook {
class StoreConnection;
}

// The synchronization session: what a folder run downloads is staged in the
// connection's temporary tables under the session key, and the cache is left
// alone until the commit (SyncCommit.h). Each function returns an error text,
// empty on success.
namespace quillbrook::syncstaging {

// Most messages one staging or reuse batch may carry.
inline constexpr int batchLimit = 100;
// Largest raw source a staged message may have (64 MiB).
inline constexpr qint64 rawSizeLimit = 67108864;

// Discards the account's cache when its connection settings changed since
// the last run, unless the run still uses older settings.
QString prepare(QSqlDatabase& database, const Account& account);

// Sets `boundary` to the date of the newest cached message of the folder
// when every cached message has `uidValidity`; leaves it alone otherwise.
QString recentBoundary(QSqlDatabase& database, const QString& account, const QString& folder,
                       qint64 uidValidity, QDateTime& boundary);

// Opens (or restarts) the session under `key`, or under the account id when
// `key` is empty; a `traceId` of 0 allocates a new one.
QString begin(StoreConnection& store, const QString& account, const QString& folder,
              qint64 uidValidity, qint64 traceId, const QDateTime& boundary, const QString& key);

// The session of `key`, or of the current key when `key` is empty; null when
// there is none. `effectiveKey` receives the key used.
SyncSession* findSession(StoreConnection& store, const QString& key, QString& effectiveKey);

// Marks cached messages as kept with their server flags. `reused` receives
// the UIDs that need no download (none when the batch fails).
QString reuse(StoreConnection& store, const QString& key, const QList<ReuseCandidate>& items,
              QSet<qint64>& reused);

// The UIDs of the session's folder that the cache holds completely.
QString cachedUids(StoreConnection& store, const QString& key, QSet<qint64>& uids);

// Tells the session how the folder looked when it was opened; with
// `unchanged` the commit keeps the cached messages as they are.
QString noteOpened(StoreConnection& store, const QString& key, const FolderModSeq& opened,
                   bool unchanged);

// The folder's state at its last full commit on a CONDSTORE server, and the
// number of messages of that UIDVALIDITY cached now.
QString readOpened(QSqlDatabase& database, const QString& account, const QString& folder,
                   FolderModSeq& state, qint64& cachedNow);

// Stages downloaded messages; a fresh copy replaces a reuse mark.
QString stage(StoreConnection& store, const QString& key, const QList<MailRecord>& records);

// Forgets staged and reused messages whose UID is not in `uids`. With
// `keepCached`, every cached message of the folder whose UID is in `uids`
// and that is not staged is kept with its cached flags (or the server
// flags a reuse noted), as if each had been reused.
QString retain(StoreConnection& store, const QString& key, const QList<qint64>& uids,
               bool keepCached);

// The number of staged messages; `count` is left alone without a session.
QString downloadedCount(StoreConnection& store, const QString& key, qint64& count);

// Drops the session and its staged rows. Unknown keys are ignored.
void abort(StoreConnection& store, const QString& key);

} // namespace quillbrook::syncstaging
