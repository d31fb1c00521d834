#pragma once

#include <KMime/Types>

#include <QString>

namespace KMime {
class Content;
class Message;
} // namespace KMime

namespace quillbrook {

// Header values as KMime decodes them, re-read where KMime gets real-world
// Japanese mail wrong: encoded-words split in the middle of a character (see
// joinAdjacentEncodedWords) and raw UTF-8 bytes (RFC 6532) that KMime reads as
// Latin-1.

// The decoded Subject; empty when the message has none.
QString subjectText(KMime::Message* message);

// The mailboxes of From, with display names decoded as above.
KMime::Types::Mailbox::List fromMailboxes(KMime::Message* message);

// The Content-Disposition filename, else the Content-Type name parameter.
QString partFileName(KMime::Content* part);

} // namespace quillbrook
