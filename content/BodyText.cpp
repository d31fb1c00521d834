#include "BodyText.h"

#include "CharsetGuess.h"

#include <KMime/Content>
#include <KMime/Headers>
#include <KMime/Util>

namespace quillbrook {

namespace {

QByteArray provenCharset(KMime::Content* leaf)
{
    const QByteArray bytes = leaf->decodedContent();
    if (isNonAsciiUtf8(bytes)) {
        return QByteArrayLiteral("UTF-8");
    }
    if (looksLikeIso2022Jp(bytes)) {
        return QByteArrayLiteral("ISO-2022-JP");
    }
    return {};
}

} // namespace

QString decodedBodyText(KMime::Content* leaf)
{
    // KMime gives a part without Content-Type a default header with a
    // US-ASCII charset, so the raw head tells whether one was declared.
    const bool typeDeclared = !KMime::extractHeader(leaf->head(), "Content-Type").isNull();
    KMime::Headers::ContentType* type = leaf->contentType();
    if (!typeDeclared || !type->hasParameter(QStringLiteral("charset"))) {
        const QByteArray charset = provenCharset(leaf);
        if (!charset.isEmpty()) {
            type->setCharset(charset);
        }
    }
    return leaf->decodedText();
}

} // namespace quillbrook
