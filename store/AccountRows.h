#pragma once

#include "Records.h"

#include <QList>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// The SQL behind the account operations. Each function returns an error text
// (empty on success) and leaves the tables unchanged when it fails.
namespace quillbrook::accountrows {

// All accounts in display order; fails as a whole if any stored document is bad.
QString load(QSqlDatabase& database, QList<Account>& accounts);

// Appends the account after the last position.
QString insert(QSqlDatabase& database, const Account& account);

// Replaces the stored document; marks the cache for discarding when the IMAP
// settings changed.
QString updateConfig(QSqlDatabase& database, const Account& account);

// Removes the account and everything stored for it except the download history.
QString remove(QSqlDatabase& database, const QString& id);

// Rewrites the positions; `ids` must name every stored account exactly once.
QString reorder(QSqlDatabase& database, const QStringList& ids);

} // namespace quillbrook::accountrows
