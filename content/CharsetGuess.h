#pragma once

#include <QByteArray>
#include <QString>

namespace quillbrook {

// True when the bytes hold non-ASCII text that is valid UTF-8 throughout.
bool isNonAsciiUtf8(const QByteArray& bytes);

// True for 7-bit text that designates JIS X 0208 (ESC $ B or ESC $ @), the
// ISO-2022-JP of RFC 1468 that old Japanese mailers send without a charset.
bool looksLikeIso2022Jp(const QByteArray& bytes);

// KMime reads raw 8-bit header bytes as Latin-1, RFC 6532 makes them UTF-8.
// Returns the text re-read as UTF-8 when it is such a Latin-1 reading of valid
// UTF-8 bytes, else the text unchanged.
QString utf8FromLatin1Reading(const QString& text);

// True when the bytes contain anything outside US-ASCII.
bool hasEightBitBytes(const QByteArray& bytes);

} // namespace quillbrook
