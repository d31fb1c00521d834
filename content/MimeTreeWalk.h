#pragma once

#include "Records.h"

#include <QVector>

namespace KMime {
class Content;
}

namespace quillbrook {

// Collects the inline text parts and the attachments of a parsed message in
// document order, numbering parts as PartIdentifier describes. Named parts and
// parts marked "attachment" are attachments and are not descended into; other
// leaves are text to show when textual, attachments otherwise. Of a
// multipart/alternative only one alternative's text is kept.
class MimeTreeWalk
{
public:
    struct Result
    {
        QList<MailBodyPart> bodyParts;
        QList<MailAttachment> attachments;
        bool withinLimits = true;
    };

    // `tieBreak` as for the header decoding (declaredTextCharset).
    static Result walk(KMime::Content* message, const QByteArray& tieBreak);

private:
    // A text leaf, decoded when its text is first asked for.
    struct Leaf
    {
        KMime::Content* part = nullptr;
        QString mediaType;
        QString decodedText;
        bool decoded = false;

        QString text();
    };

    static bool hasText(QList<Leaf>& leaves, const QString& mediaType);
    static qsizetype chosenAlternative(QList<QList<Leaf>>& alternatives);
    bool visit(KMime::Content* part, const QString& partId, int depth);
    bool visitAlternatives(const QVector<KMime::Content*>& children, const QString& partId,
                           int depth);
    void addLeaf(KMime::Content* part, const QString& partId, const QString& mediaType);

    Result result;
    QList<Leaf> leaves; // text leaves in document order
    int partCount = 0;
    QByteArray tieBreak;
};

} // namespace quillbrook
