#include "MimeStructureScan.h"

#include "MailLimits.h"

#include <KMime/HeaderParsing>
#include <KMime/Headers>

#include <algorithm>
#include <memory>

namespace quillbrook {

namespace {

struct Span
{
    qsizetype begin = 0;
    qsizetype end = 0;
};

QByteArray view(const QByteArray& content, Span span)
{
    return QByteArray::fromRawData(content.constData() + span.begin, int(span.end - span.begin));
}

// Same split as KMime::HeaderParsing::extractHeaderAndBody: a leading empty
// line means no head; otherwise the head runs to the first empty line.
void splitHeadAndBody(const QByteArray& content, Span whole, Span& head, Span& body)
{
    const QByteArray text = view(content, whole);
    if (text.startsWith('\n')) {
        head = {whole.begin, whole.begin};
        body = {whole.begin + 1, whole.end};
        return;
    }
    const qsizetype blank = text.indexOf("\n\n");
    if (blank < 0) {
        head = whole;
        body = {whole.end, whole.end};
        return;
    }
    head = {whole.begin, whole.begin + blank + 1};
    body = {whole.begin + blank + 2, whole.end};
}

char at(const QByteArray& text, qsizetype index)
{
    return index < text.size() ? text.at(index) : '\0';
}

// A delimiter only counts at the start of a line (RFC 2046 §5.1.1).
qsizetype findDelimiter(const QByteArray& text, const QByteArray& delimiter, qsizetype from)
{
    qsizetype pos = from;
    while ((pos = text.indexOf(delimiter, pos)) > 0 && text.at(pos - 1) != '\n') {
        pos += delimiter.size();
    }
    return pos;
}

// The first Content-Type header, read the way KMime's parse() reads the
// head: header by header until the first line that is not a header.
std::unique_ptr<KMime::Headers::ContentType> contentTypeOf(const QByteArray& head)
{
    QByteArray rest = head;
    while (std::unique_ptr<KMime::Headers::Base> header{
        KMime::HeaderParsing::extractFirstHeader(rest)}) {
        if (header->is("Content-Type")) {
            return std::unique_ptr<KMime::Headers::ContentType>(
                static_cast<KMime::Headers::ContentType*>(header.release()));
        }
    }
    return nullptr;
}

} // namespace

MimeStructureScan::MimeStructureScan(const QByteArray& content) : content(content) {}

MimeStructureScan::Result MimeStructureScan::scan(const QByteArray& lfContent)
{
    MimeStructureScan scanner(lfContent);
    scanner.result.withinLimits = scanner.visit(0, lfContent.size(), 0);
    return scanner.result;
}

bool MimeStructureScan::addPart()
{
    ++result.parts;
    return result.parts <= limits::maxMimeParts;
}

bool MimeStructureScan::visit(qsizetype begin, qsizetype end, int depth)
{
    result.maxDepth = std::max(result.maxDepth, depth);
    if (depth > limits::maxMimeDepth || !addPart()) {
        return false;
    }
    result.copiedBytes += end - begin;
    if (result.copiedBytes > qint64(limits::maxMimeDepth + 1) * content.size()) {
        return false;
    }
    Span head;
    Span body;
    splitHeadAndBody(content, {begin, end}, head, body);
    const auto type = contentTypeOf(view(content, head));
    if (!type || type->isText()) {
        return true;
    }
    if (type->isMultipart()) {
        return visitMultipart(body.begin, body.end, type->boundary(), depth);
    }
    if (type->mimeType().toLower() == "message/rfc822") {
        return visit(body.begin, body.end, depth + 1);
    }
    return true;
}

// Mirrors KMime's multipart splitter: the first delimiter opens the first
// part, each further one closes a part, "--" after a delimiter ends the list,
// and without a closing delimiter the rest of the body is the last part.
bool MimeStructureScan::visitMultipart(qsizetype begin, qsizetype end, const QByteArray& boundary,
                                       int depth)
{
    if (boundary.isEmpty()) {
        return true;
    }
    const QByteArray text = view(content, {begin, end});
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = findDelimiter(text, delimiter, 0);
    if (pos < 0) {
        return true;
    }
    pos += delimiter.size();
    if (at(text, pos) == '-' && at(text, pos + 1) == '-') {
        return true;
    }
    while (pos >= 0) {
        pos = text.indexOf('\n', pos);
        if (pos < 0) {
            break;
        }
        const qsizetype partStart = pos + 1;
        const qsizetype next = findDelimiter(text, delimiter, partStart);
        if (next < 0) {
            return visit(begin + partStart, end, depth + 1);
        }
        // KMime cuts the part with mid(start, next - 1 - start); for an empty
        // part that length is -1, which Qt reads as "up to the end".
        const qsizetype partEnd = next > partStart ? begin + next - 1 : end;
        if (!visit(begin + partStart, partEnd, depth + 1)) {
            return false;
        }
        pos = next + delimiter.size();
        if (at(text, pos) == '-' && at(text, pos + 1) == '-') {
            break;
        }
    }
    return true;
}

} // namespace quillbrook
