#pragma once

#include <QByteArray>
#include <QString>

namespace quillbrook {

// RFC 2047 §5 wants every encoded-word to be decodable on its own, but many
// mailers cut a long Japanese subject or file name into several encoded-words
// at arbitrary byte positions: in the middle of a UTF-8 sequence, or in the
// middle of an ISO-2022-JP run without repeating the escape sequence. Decoded
// word by word, such text turns into replacement characters or JIS garbage.
//
// Returns the header value with every run of adjacent encoded-words in the
// same charset (separated only by white space, which RFC 2047 §6.2 ignores
// anyway) joined into one B-encoded word, so that the charset decoder sees the
// whole byte stream at once. Returns the value unchanged when no such run
// exists.
QByteArray joinAdjacentEncodedWords(const QByteArray& value);

// The header value with its encoded-words re-encoded as UTF-8 B words, runs
// joined as above and each decoded with decodeText, so that charset aliases
// (ISO-2022-JP-MS, CP50221, x-sjis, ...) and wrong labels are read as the
// rest of the parser reads them before KMime sees the value. Single UTF-8
// words are left alone; the value is returned unchanged when nothing changed.
QByteArray utf8EncodedWords(const QByteArray& value, const QByteArray& tieBreak);

// Unstructured header text with its encoded-words decoded the same way.
QString decodeEncodedWords(const QString& text, const QByteArray& tieBreak);

} // namespace quillbrook
