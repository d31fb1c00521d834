#pragma once

#include "Records.h"

#include <QList>
#include <QString>

namespace quillbrook {

class StoreConnection;

// Replaces the cached state of the session's folder with what the session
// staged and kept, in one transaction guarded by a count check: any failure
// leaves the cache exactly as it was. `expectedCount` below 0 skips the
// check. `additive` keeps cached messages the session did not mention
// (a cancelled run saving its progress); `targetOnly` limits folder changes
// to the session folder and its descendants. Returns the error text.
QString commitSync(StoreConnection& store, const QString& key, qint64 expectedCount,
                   const QList<MailFolder>& folders, bool additive, bool targetOnly);

} // namespace quillbrook
