#pragma once

#include <QByteArray>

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

} // namespace quillbrook
