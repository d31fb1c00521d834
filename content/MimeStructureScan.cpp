#include "MimeStructureScan.h"

#include "MailLimits.h"

#include <KMime/HeaderParsing>
#include <KMime/Headers>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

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
    const qsizetype blank = MimeStructureScan::find(text, QByteArrayLiteral("\n\n"));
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
    while ((pos = MimeStructureScan::find(text, delimiter, pos)) > 0 && text.at(pos - 1) != '\n') {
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

qsizetype MimeStructureScan::find(const QByteArray& text, const QByteArray& needle, qsizetype from)
{
    const std::string_view haystack(text.constData(), size_t(text.size()));
    const size_t at =
        haystack.find(std::string_view(needle.constData(), size_t(needle.size())), size_t(from));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

QByteArray MimeStructureScan::lineFeedsOnly(const QByteArray& raw)
{
    const char* const end = raw.constData() + raw.size();
    const auto nextCrLf = [end](const char* from) -> const char* {
        while (from < end) {
            const auto* cr = static_cast<const char*>(std::memchr(from, '\r', size_t(end - from)));
            if (!cr || cr + 1 >= end)
                return nullptr;
            if (cr[1] == '\n')
                return cr;
            from = cr + 1;
        }
        return nullptr;
    };
    const char* from = raw.constData();
    const char* crLf = nextCrLf(from);
    if (!crLf)
        return raw;
    QByteArray result(raw.size(), Qt::Uninitialized);
    char* out = result.data();
    while (crLf) {
        // Everything up to the CR; the LF starts the next run.
        std::memcpy(out, from, size_t(crLf - from));
        out += crLf - from;
        from = crLf + 1;
        crLf = nextCrLf(from);
    }
    std::memcpy(out, from, size_t(end - from));
    out += end - from;
    result.truncate(int(out - result.constData()));
    return result;
}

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
        if (depth == 0) {
            result.textMessage = true;
        }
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
