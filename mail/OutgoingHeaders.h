#pragma once

#include <KMime/Headers>

namespace quillbrook {

// KMime writes printable ASCII words of a Subject as they are and each run of
// other words as one encoded-word of any length. A typed "=?utf-8?q?x?=" would
// then be decoded by the reader into "x", and a long unspaced or Japanese
// subject would become one line far beyond RFC 5322's 998 characters. This
// Subject leaves KMime's form to plain short-worded ASCII and otherwise writes
// the whole text as encoded-words that KMime's folding puts on lines of their
// own.
class TypedSubject : public KMime::Headers::Subject
{
public:
    QByteArray as7BitString(bool withHeaderType = true) const override;
};

// The Content-Disposition "attachment" of an outgoing part. KMime writes a
// file name as one parameter however long it is, and in quotes when it is
// ASCII, where readers decode any encoded-word in it. Names that are not short
// plain ASCII are written as RFC 2231 percent-encoded UTF-8 in numbered
// segments, one per folded line.
class AttachmentDisposition : public KMime::Headers::ContentDisposition
{
public:
    AttachmentDisposition();
    QByteArray as7BitString(bool withHeaderType = true) const override;
};

} // namespace quillbrook
