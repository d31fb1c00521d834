#pragma once

#include "Records.h"

namespace quillbrook {

// The content block of a MailRecord read from raw RFC 5322 bytes, followed by
// an error text (empty on success; on failure every other field is empty).
struct ParsedMessage
{
    QByteArray raw; // the input unchanged, line ends as received
    QByteArray messageId;
    QList<QByteArray> inReplyTo;
    QList<QByteArray> references;
    QString subject;
    QString fromName;
    QString fromAddress;
    QStringList from;
    QStringList replyTo;
    bool hasReplyTo = false;
    QDateTime date;
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString headerText;
    QList<MailBodyPart> bodyParts;
    QList<MailAttachment> attachments;
    QString error;
};

struct AttachmentData
{
    QByteArray data;
    QString name;
    QString error; // empty on success; data and name are empty otherwise
};

// Parses a received message with KMime. Never throws.
ParsedMessage parseReceivedMessage(const QByteArray& raw);

// The bytes of the attachment `partId` ("1.2", ...) of a received message:
// transfer encoding removed, or an attached message/rfc822 as a whole message
// with CRLF line ends. Never throws.
AttachmentData attachmentData(const QByteArray& raw, const QString& partId);

// Copies the content block (raw .. attachments) into `record`.
void copyContentBlock(const ParsedMessage& parsed, MailRecord& record);

} // namespace quillbrook
