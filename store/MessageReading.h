#pragma once

#include "Records.h"

#include <QString>

class QSqlDatabase;

// Full messages read from the cache and parsed: the message shown in the
// viewer, the message behind a handle, and the source (and parent) of a
// message being replied to or re-edited. Each function returns an error text,
// empty on success.
namespace quillbrook::messagereading {

// The message `record` names, parsed, with the cached flags. `reachedSource`
// tells whether the cached source was found (and parsing was attempted):
// only then is `message` more than a copy of `record`.
QString loadMessage(QSqlDatabase& database, const MailRecord& record, MailRecord& message,
                    bool& reachedSource);

// The identity of the message a handle names, with its folder as the user
// sees it now (pending moves and folder renames applied).
QString locate(QSqlDatabase& database, const QString& handle, MailRecord& message);

// The message `record` names, parsed, with its storage folder set; with
// `wantParent`, also the cached message it replies to when exactly one
// cached message carries that Message-ID.
QString loadComposeSource(QSqlDatabase& database, const MailRecord& record, bool wantParent,
                          MailRecord& message, MailRecord& parent);

} // namespace quillbrook::messagereading
