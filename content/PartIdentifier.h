#pragma once

#include <QString>

namespace KMime {
class Content;
}

namespace quillbrook {

// Part identifiers: the message is "1"; child i (1-based) of the part P is
// "P.i". The child of a message/rfc822 part is its encapsulated message.

// The part named by `partId`, or nullptr when the identifier is malformed
// (empty components, signs, leading zeros, anything but canonical decimal) or
// names a child that does not exist.
KMime::Content* contentForPartIdentifier(KMime::Content* message, const QString& partId);

// The identifier of child `position` (1-based) of the part `parent`.
QString childPartIdentifier(const QString& parent, int position);

} // namespace quillbrook
