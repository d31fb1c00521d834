#pragma once

#include "Records.h"

#include <QList>
#include <QString>

#include <functional>

class QSqlDatabase;

// The cached folder tree of an account as the user sees it, and the full
// preload of its cached messages. Each function returns an error text, empty
// on success.
namespace quillbrook::foldercache {

// Most cached folders an account may have, and the deepest and longest names
// accepted from the cache.
inline constexpr int folderLimit = 10000;
inline constexpr int nameLengthLimit = 4096;
inline constexpr int separatorLimit = 64;
// Most messages, and most bytes of raw source, a full preload reads.
inline constexpr qint64 preloadMessageLimit = 10000;
inline constexpr qint64 preloadByteLimit = 134217728; // 128 MiB

// The account's cached folders, INBOX first, then by name, as the server
// last listed them.
QString cachedFolders(QSqlDatabase& database, const QString& account, QList<MailFolder>& folders);

// The cached folders with pending folder operations applied and unread
// counts adjusted for pending moves; `folderToOpen` is the first selectable
// folder, or empty.
QString displayedFolders(QSqlDatabase& database, const QString& account, QList<MailFolder>& folders,
                         QString& folderToOpen);

// Reads and parses every cached message of the account, folder by folder in
// the order of `folders`, handing each folder's messages to `deliver`.
// Refused when the cache is larger than a preload may read.
QString
preload(QSqlDatabase& database, const QString& account, const QList<MailFolder>& folders,
        const std::function<void(const QString& folder, const QList<MailRecord>&)>& deliver);

} // namespace quillbrook::foldercache
