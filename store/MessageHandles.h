#pragma once

#include "Records.h"

#include <QString>

class QSqlDatabase;

// Stable names for messages that must be found again after moves (undo
// entries, composer sources, pending moves). A handle row always points at
// the folder that physically holds the message; uidvalidity 0 and uid 0 mark
// a message that can no longer be found.
namespace quillbrook::messagehandles {

// The message `handle` names. A handle seen for the first time is registered
// for `record`, which must be cached. `identity` receives account, storage
// folder (as both `folder` and `storageFolder`), UIDVALIDITY and UID.
QString resolve(QSqlDatabase& database, const QString& handle, const MailRecord& record,
                MailRecord& identity);

QString forget(QSqlDatabase& database, const QString& handle);

} // namespace quillbrook::messagehandles
