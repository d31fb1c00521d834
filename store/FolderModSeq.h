#pragma once

#include "StoreRecords.h"

#include <QString>

class QSqlDatabase;

// What a folder looked like on a CONDSTORE server (RFC 7162) at its last
// full commit, kept in a side table of its own so that the cache tables stay
// as they are. Each function returns an error text, empty on success.
namespace quillbrook::foldermodseq {

// Creates the side table when it is missing.
QString ensureTable(QSqlDatabase& database);

// The folder's remembered state (`highestModSeq` 0 when there is none) and
// how many messages of its UIDVALIDITY the cache holds now.
QString read(QSqlDatabase& database, const QString& account, const QString& folder,
             FolderModSeq& state, qint64& cachedNow);

// Remembers `state` for the folder, with the number of messages the cache
// now holds for it; a state without HIGHESTMODSEQ forgets the folder.
QString write(QSqlDatabase& database, const QString& account, const QString& folder,
              const FolderModSeq& state);

// Forgets every folder of the account.
QString forgetAccount(QSqlDatabase& database, const QString& account);

} // namespace quillbrook::foldermodseq
