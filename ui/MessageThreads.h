#pragma once

#include "Records.h"

#include <QList>
#include <QVector>

namespace quillbrook {

// For each of the first `rowCount` entries, the entry it replies to (an index
// below rowCount) or -1. Entries past rowCount are other messages held in
// memory that may link a reply to its parent. Never builds a cycle.
QVector<int> threadParents(const QList<MailRecord>& entries, int rowCount);
// The parents the list shows: a linear chain of replies hangs flat under its
// first message; a message with several replies shows them as children.
QVector<int> displayParents(const QVector<int>& parents);

} // namespace quillbrook
