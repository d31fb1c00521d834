#include "MimeTreeWalk.h"

#include "BodyText.h"
#include "HeaderDecoding.h"
#include "MailLimits.h"
#include "PartIdentifier.h"

#include <KMime/Content>
#include <KMime/Headers>

#include <algorithm>
#include <utility>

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

bool isBlank(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

QString MimeTreeWalk::Leaf::text()
{
    if (!decoded) {
        decodedText = decodedBodyText(part);
        decoded = true;
    }
    return decodedText;
}

// True when one of the leaves has text that is not blank; of the media type
// `mediaType` unless that is empty. Only the leaves looked at are decoded.
bool MimeTreeWalk::hasText(QList<Leaf>& leaves, const QString& mediaType)
{
    for (Leaf& leaf : leaves) {
        if ((mediaType.isEmpty() || leaf.mediaType.compare(mediaType, Qt::CaseInsensitive) == 0) &&
            !isBlank(leaf.text())) {
            return true;
        }
    }
    return false;
}

// RFC 2046 §5.1.4: the alternatives say the same thing, so one is shown: the
// plain text when it has any, else the HTML (converted to text), else the
// first with any text, else the first with a text part at all.
qsizetype MimeTreeWalk::chosenAlternative(QList<QList<Leaf>>& alternatives)
{
    for (const QString& mediaType :
         {QStringLiteral("text/plain"), QStringLiteral("text/html"), QString()}) {
        for (qsizetype i = 0; i < alternatives.size(); ++i) {
            if (hasText(alternatives[i], mediaType)) {
                return i;
            }
        }
    }
    for (qsizetype i = 0; i < alternatives.size(); ++i) {
        if (!alternatives.at(i).isEmpty()) {
            return i;
        }
    }
    return -1;
}

MimeTreeWalk::Result MimeTreeWalk::walk(KMime::Content* message, const QByteArray& tieBreak)
{
    MimeTreeWalk walker;
    walker.tieBreak = tieBreak;
    walker.result.withinLimits = walker.visit(message, QStringLiteral("1"), 0);
    if (walker.result.withinLimits) {
        for (Leaf& leaf : walker.leaves) {
            walker.result.bodyParts.append({leaf.mediaType, leaf.text()});
        }
    }
    return walker.result;
}

bool MimeTreeWalk::visit(KMime::Content* part, const QString& partId, int depth)
{
    if (depth > limits::maxMimeDepth || ++partCount > limits::maxMimeParts) {
        return false;
    }
    const QString mediaType = mediaTypeOf(part);
    const QString name = partFileName(part, tieBreak);
    if (!name.isEmpty() || isMarkedAttachment(part)) {
        result.attachments.append({partId, name, mediaType});
        return true;
    }
    const QVector<KMime::Content*> children = part->contents();
    if (children.isEmpty()) {
        addLeaf(part, partId, mediaType);
        return true;
    }
    if (mediaType.compare(QLatin1String("multipart/alternative"), Qt::CaseInsensitive) == 0) {
        return visitAlternatives(children, partId, depth);
    }
    for (int i = 0; i < children.size(); ++i) {
        if (!visit(children.at(i), childPartIdentifier(partId, i + 1), depth + 1)) {
            return false;
        }
    }
    return true;
}

// Every alternative is walked, so that part numbers and the attachments of
// all of them (inline images of the HTML) stay as they are; only the text of
// the chosen one is kept, and the others are not even decoded.
bool MimeTreeWalk::visitAlternatives(const QVector<KMime::Content*>& children,
                                     const QString& partId, int depth)
{
    QList<Leaf> before = std::exchange(leaves, {});
    QList<QList<Leaf>> alternatives;
    for (int i = 0; i < children.size(); ++i) {
        if (!visit(children.at(i), childPartIdentifier(partId, i + 1), depth + 1)) {
            return false;
        }
        alternatives.append(std::exchange(leaves, {}));
    }
    leaves = std::move(before);
    const qsizetype chosen = chosenAlternative(alternatives);
    if (chosen >= 0) {
        leaves += alternatives.at(chosen);
    }
    return true;
}

void MimeTreeWalk::addLeaf(KMime::Content* part, const QString& partId, const QString& mediaType)
{
    if (isTextual(part)) {
        leaves.append({part, mediaType, QString(), false});
    } else {
        result.attachments.append({partId, QString(), mediaType});
    }
}

} // namespace quillbrook
