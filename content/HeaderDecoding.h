#pragma once

#include <KMime/Types>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace KMime {
class Content;
class Message;
} // namespace KMime

namespace quillbrook {

// Header values as KMime decodes them, re-read where KMime gets real-world
// Japanese mail wrong: encoded-words split in the middle of a character (see
// joinAdjacentEncodedWords) or labelled with an alias KMime does not know,
// raw 8-bit bytes that are UTF-8 (RFC 6532), CP932 or EUC-JP, and pre-MIME
// ISO-2022-JP escape sequences. Raw bytes are decoded before KMime takes the
// value apart, because a CP932 character's second byte can be 0x5C, which
// KMime would read as a backslash escape inside a quoted string.
//
// `tieBreak` is the charset the message's text declares (declaredTextCharset):
// it decides raw header bytes that read as CP932 and as EUC-JP equally well.

// The charset parameter of the first text part that declares one; empty when
// none does.
QByteArray declaredTextCharset(KMime::Content* message);

// The header block as text, each field decoded from its bytes (UTF-8 where the
// bytes are UTF-8, which is every RFC 6532 header).
QString headerBlockText(const QByteArray& head, const QByteArray& tieBreak);

// The decoded Subject; empty when the message has none.
QString subjectText(KMime::Message* message, const QByteArray& tieBreak);

// The mailboxes of From, with display names decoded as above. An address is
// kept even when its display name cannot be parsed.
KMime::Types::Mailbox::List fromMailboxes(KMime::Message* message, const QByteArray& tieBreak);

// The addresses (addr-spec, UTF-8) of an address-list header such as "To".
QStringList headerAddresses(KMime::Message* message, const char* name, const QByteArray& tieBreak);

// The Content-Disposition filename, else the Content-Type name parameter.
QString partFileName(KMime::Content* part, const QByteArray& tieBreak);

} // namespace quillbrook
