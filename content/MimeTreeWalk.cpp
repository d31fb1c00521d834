#include "MimeTreeWalk.h"

#include "BodyText.h"
#include "HeaderDecoding.h"
#include "MailLimits.h"
#include "PartIdentifier.h"

#include <KMime/Content>
#include <KMime/Headers>

namespace quillbrook {

namespace {

QString mediaTypeOf(KMime::Content* part)
{
    KMime::Headers::ContentType* type = part->contentType(false);
    const QByteArray mimeType = type ? type->mimeType() : QByteArray();
    return mimeType.isEmpty() ? QStringLiteral("text/plain") : QString::fromLatin1(mimeType);
}

bool isMarkedAttachment(KMime::Content* part)
{
    KMime::Headers::ContentDisposition* disposition = part->contentDisposition(false);
    return disposition && disposition->disposition() == KMime::Headers::CDattachment;
}

bool isTextual(KMime::Content* part)
{
    KMime::Headers::ContentType* type = part->contentType(false);
    return !type || type->isText();
}

} // namespace

MimeTreeWalk::Result MimeTreeWalk::walk(KMime::Content* message)
{
    MimeTreeWalk walker;
    walker.result.withinLimits = walker.visit(message, QStringLiteral("1"), 0);
    return walker.result;
}

bool MimeTreeWalk::visit(KMime::Content* part, const QString& partId, int depth)
{
    if (depth > limits::maxMimeDepth || ++partCount > limits::maxMimeParts) {
        return false;
    }
    const QString mediaType = mediaTypeOf(part);
    const QString name = partFileName(part);
    if (!name.isEmpty() || isMarkedAttachment(part)) {
        result.attachments.append({partId, name, mediaType});
        return true;
    }
    const QVector<KMime::Content*> children = part->contents();
    if (children.isEmpty()) {
        addLeaf(part, partId, mediaType);
        return true;
    }
    for (int i = 0; i < children.size(); ++i) {
        if (!visit(children.at(i), childPartIdentifier(partId, i + 1), depth + 1)) {
            return false;
        }
    }
    return true;
}

void MimeTreeWalk::addLeaf(KMime::Content* part, const QString& partId, const QString& mediaType)
{
    if (isTextual(part)) {
        result.bodyParts.append({mediaType, decodedBodyText(part)});
    } else {
        result.attachments.append({partId, QString(), mediaType});
    }
}

} // namespace quillbrook
