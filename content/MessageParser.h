#pragma once

#include "Records.h"

namespace quillbrook {

// The content of a message read from raw RFC 5322 bytes, followed by an error
// text (empty on success; on failure every content field is empty).
struct ParsedMessage : MailContent
{
    QString error;
};

struct AttachmentData
{
    QByteArray data;
    QString name;
    QString error; // empty on success; data and name are empty otherwise
};

// KMime compiles two regular expressions anew for every text part it
// parses, and Qt compiles each one to machine code first: a quarter of the
// parse time. Without that step the patterns run interpreted, which for
// these short searches costs less. Call first thing in main(), before any
// regular expression is used: Qt reads the setting once, and programs
// started later do not inherit it.
void preferInterpretedRegularExpressions();

// Parses a received message with KMime. Never throws.
ParsedMessage parseReceivedMessage(const QByteArray& raw);

// The bytes of the attachment `partId` ("1.2", ...) of a received message:
// transfer encoding removed, or an attached message/rfc822 as a whole message
// with CRLF line ends. Never throws.
AttachmentData attachmentData(const QByteArray& raw, const QString& partId);

// Copies the content block (raw .. attachments) into `record`, leaving its
// identity and flags as they are.
void copyContentBlock(const MailContent& content, MailRecord& record);

} // namespace quillbrook
