#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillbrook {

// The values of one untagged FETCH response that a body download asks for.
struct FetchedItems
{
    qint64 uid = 0;
    QList<QByteArray> flags;
    bool hasBody = false;
    QByteArray body;
};

// Reads the values of a FETCH response from `text` (a response's text with
// every literal replaced by a NUL byte, read from just after "FETCH ("),
// taking literals from `literals` in order. Values it does not need are
// skipped however deeply a server nests them, up to `maxNesting` levels.
// Returns an error text, empty on success.
inline constexpr int maxFetchNesting = 64;
QString readFetchItems(const QByteArray& text, int from, QList<QByteArray>& literals,
                       FetchedItems& items);

} // namespace quillbrook
