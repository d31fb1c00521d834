#pragma once

#include "Records.h"

#include <QStringList>

// Parse results as comparable rows of text, for the parser tests' tables.
namespace quillbrook::test {

// "mediaType|text" per body part.
inline QStringList textsOf(const QList<MailBodyPart>& parts)
{
    QStringList texts;
    for (const MailBodyPart& part : parts)
        texts.append(part.mediaType + QLatin1Char('|') + part.text);
    return texts;
}

// "part|name|type" per attachment.
inline QStringList attachmentsOf(const QList<MailAttachment>& attachments)
{
    QStringList rows;
    for (const MailAttachment& attachment : attachments)
        rows.append(attachment.part + QLatin1Char('|') + attachment.name + QLatin1Char('|') +
                    attachment.type);
    return rows;
}

} // namespace quillbrook::test
