#pragma once

#include <QByteArray>
#include <QString>

namespace quillbrook {

// What one pass over undeclared (or wrongly declared) bytes tells about them.
// Japanese mail without a usable label is UTF-8, ISO-2022-JP, CP932 or EUC-JP;
// the scan checks each reading's byte grammar, including the code points its
// table leaves unassigned, and scores how much the text would look like
// Japanese (kana and kanji count, half-width katakana and the user-defined
// area do not), so that a reading that is merely valid loses to a plausible one.
struct CharsetGuess
{
    // The charset to decode with: "US-ASCII" (7-bit, no JIS escape),
    // "ISO-2022-JP" (7-bit with a JIS escape sequence), "UTF-8", "Shift_JIS"
    // (CP932) or "EUC-JP"; empty when no reading fits.
    QByteArray charset;
    // The other double-byte reading that is also valid, to try when the
    // chosen one still meets a code point the codec cannot map; else empty.
    QByteArray runnerUp;

    // `tieBreak` is a charset declared elsewhere in the message; it decides
    // between CP932 and EUC-JP when both readings score the same.
    static CharsetGuess of(const QByteArray& bytes, const QByteArray& tieBreak = QByteArray());
};

// True when the bytes contain anything outside US-ASCII.
bool hasEightBitBytes(const QByteArray& bytes);

// True when the bytes contain an ISO-2022-JP designation (ESC $ B, ESC $ @,
// ESC ( I, ESC $ ( D): the JIS of old Japanese mailers, sent without a label.
bool hasJisEscape(const QByteArray& bytes);

// KMime reads raw 8-bit header bytes as Latin-1, RFC 6532 makes them UTF-8.
// Re-reads as UTF-8 every run of Latin-1 characters (U+0080..U+00FF) that is
// such a reading of valid UTF-8 bytes; other text is left as it is, so that
// text decoded from encoded-words beside the raw bytes survives.
QString utf8FromLatin1Reading(const QString& text);

} // namespace quillbrook
