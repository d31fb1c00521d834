#pragma once

#include "MessageParser.h"
#include "Records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quillbrook {

// A composed message, encoded twice: for SMTP (no Bcc header) and for the
// Drafts copy (with Bcc). On error the other members are not to be used.
struct OutgoingMessage
{
    QByteArray message;
    QByteArray messageWithBcc;
    QString from;
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString error;
};

// Strict ASCII addr-spec (RFC 5322 §3.4.1) for addresses and Message-IDs.
bool isValidAddress(const QByteArray& address);

// Comma-separated addresses; false at the first invalid piece.
bool parseAddressList(const QString& text, QStringList& out);

OutgoingMessage buildOutgoingMessage(const ComposeData& data, bool saveAsDraft);

ComposeData composeReply(const QString& accountAddress, const MailContent& source);
ComposeData composeFromDraft(const QString& accountAddress, const MailRecord& draft);

} // namespace quillbrook
