#pragma once

#include "Records.h"
#include "StoreRecords.h"

#include <QList>
#include <QString>

class QSqlDatabase;

namespace quillbrook {
class StoreConnection;
}

// Local flag changes: applied to the cache at once and queued, one change per
// message and flag bit, until the server confirms them. Each function returns
// an error text, empty on success.
namespace quillbrook::pendingflags {

// Most changes one replay batch carries.
inline constexpr int replayBatchLimit = 100;

// Sets or clears the seen (or, with `importantFlag`, the important) bit of a
// cached message and queues the change under a new revision.
QString set(StoreConnection& store, const MailRecord& identity, bool importantFlag, bool enabled);

// The folder's changes with after < revision <= upTo, oldest first.
QString pending(QSqlDatabase& database, const QString& account, const QString& folder, qint64 after,
                qint64 upTo, QList<PendingFlagChange>& changes);

// The server answered a replayed change: it reported the message's flags, or
// that the message no longer exists. Only this exact change leaves the
// queue; newer changes stay on top of the server's state.
QString acknowledge(QSqlDatabase& database, const PendingFlagChange& change, bool exists, bool seen,
                    bool important);

} // namespace quillbrook::pendingflags
