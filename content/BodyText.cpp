#include "BodyText.h"

#include "FlowedText.h"
#include "HtmlText.h"
#include "TextDecoding.h"

#include <KMime/Content>
#include <KMime/Headers>

namespace quillbrook {

namespace {

bool parameterIs(KMime::Headers::ContentType* type, const QString& name, const char* value)
{
    return type->parameter(name).compare(QLatin1String(value), Qt::CaseInsensitive) == 0;
}

} // namespace

QString decodedBodyText(KMime::Content* leaf)
{
    const QByteArray bytes = leaf->decodedContent();
    // Without a Content-Type the part is text/plain in US-ASCII (RFC 2045
    // §5.2), which decodeText treats like no label when 8-bit bytes prove
    // otherwise.
    KMime::Headers::ContentType* type = leaf->contentType(false);
    const QString charsetParameter = QStringLiteral("charset");
    QByteArray charset;
    if (type && type->hasParameter(charsetParameter)) {
        charset = type->parameter(charsetParameter).toLatin1();
    }
    const bool html = type && type->isHTMLText();
    if (html && charset.isEmpty()) {
        charset = htmlMetaCharset(bytes);
    }
    QString text = decodeText(bytes, charset);
    // The line end before the next boundary belongs to the body as KMime
    // splits it; its decodedText drops it, and so does this.
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    if (html) {
        return htmlToText(text);
    }
    if (type && type->isPlainText() && parameterIs(type, QStringLiteral("format"), "flowed")) {
        return unflowedText(text, parameterIs(type, QStringLiteral("delsp"), "yes"));
    }
    return text;
}

} // namespace quillbrook
