#pragma once

#include "Records.h"

namespace KMime {
class Content;
}

namespace quillbrook {

// Collects the inline text parts and the attachments of a parsed message in
// document order, numbering parts as PartIdentifier describes. Named parts and
// parts marked "attachment" are attachments and are not descended into; other
// leaves are text to show when textual, attachments otherwise.
class MimeTreeWalk
{
public:
    struct Result
    {
        QList<MailBodyPart> bodyParts;
        QList<MailAttachment> attachments;
        bool withinLimits = true;
    };

    static Result walk(KMime::Content* message);

private:
    bool visit(KMime::Content* part, const QString& partId, int depth);
    void addLeaf(KMime::Content* part, const QString& partId, const QString& mediaType);

    Result result;
    int partCount = 0;
};

} // namespace quillbrook
