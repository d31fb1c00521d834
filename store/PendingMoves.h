#pragma once

#include "Records.h"
#include "StoreRecords.h"

#include <QList>
#include <QString>

class QSqlDatabase;

// Local message moves: the message is listed in its destination at once
// (through the effective_index view) while its rows stay in the folder that
// holds them on the server, until the replay confirms the move with the new
// UID. Each function returns an error text, empty on success.
namespace quillbrook::pendingmoves {

// Most moves one replay batch carries.
inline constexpr int replayBatchLimit = 100;

// Queues the move of the message named by `handle` (registered for `record`
// on first use) to the displayed folder `destination`. Moving a message back
// to where it is stored cancels a move that was not attempted yet.
QString queue(QSqlDatabase& database, const QString& handle, const MailRecord& record,
              const QString& destination);

// The highest revision queued for the account (0 when none).
QString revision(QSqlDatabase& database, const QString& account, qint64& revision);

// The account's moves with after < revision <= upTo, oldest first.
QString pending(QSqlDatabase& database, const QString& account, qint64 after, qint64 upTo,
                QList<PendingMove>& moves);

// Records that the replay is about to send the move; refused when the move
// was cancelled or replaced meanwhile.
QString mark(QSqlDatabase& database, qint64 revision);

// The server moved the message: its rows, flags, handles and download
// history follow it to the destination under the new UID, atomically.
QString finish(QSqlDatabase& database, const PendingMove& move, qint64 newUidValidity,
               qint64 newUid);

QString abandon(QSqlDatabase& database, qint64 revision);

} // namespace quillbrook::pendingmoves
