#include "ImapResponseReader.h"

#include "MailLimits.h"
#include "MailTexts.h"

#include <cstring>

namespace quillbrook {

namespace {

constexpr qint64 readChunk = 262144;

bool isNumber(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The literal announced at the end of `line` ("{123}"), or -1.
qint64 literalSize(const QByteArray& line)
{
    if (!line.endsWith('}'))
        return -1;
    const int open = line.lastIndexOf('{');
    if (open < 0)
        return -1;
    const QByteArray digits = line.mid(open + 1, line.size() - open - 2);
    return isNumber(digits) ? digits.toLongLong() : -1;
}

} // namespace

ImapResponseReader::ImapResponseReader(ImapByteSource& source) : source(source) {}

bool ImapResponseReader::hasUnreadBytes() const
{
    return buffer.size() > consumed;
}

void ImapResponseReader::clear()
{
    buffer.clear();
    consumed = 0;
}

QString ImapResponseReader::read(ImapResponse& response)
{
    QByteArray line;
    QString error = readLine(line);
    if (!error.isEmpty())
        return error;
    const int space = line.indexOf(' ');
    response.tag = space < 0 ? line : line.left(space);
    line = space < 0 ? QByteArray() : line.mid(space + 1);
    qint64 literalBytes = 0;
    for (;;) {
        // NUL marks a literal in the text; outside literals IMAP allows no
        // NUL at all (RFC 3501 §9, CHAR8).
        if (line.contains('\0'))
            return texts::malformedResponse;
        const qint64 size = literalSize(line);
        const QByteArray text = size < 0 ? line : line.left(line.lastIndexOf('{'));
        // Empty literals add nothing to the message bytes, so the text
        // between them is limited on its own, each literal's mark counted.
        if (response.text.size() + text.size() + 1 > textAllowance)
            return texts::responseTooLarge;
        response.text += text;
        if (size < 0)
            return {};
        // No response may hold more than the largest message taken, however
        // its literals divide it.
        literalBytes += size;
        if (literalBytes > limits::maxMessageBytes)
            return texts::messageTooLarge;
        response.text += '\0';
        QByteArray literal;
        error = readBytes(size, literal);
        if (error.isEmpty())
            error = readLine(line);
        if (!error.isEmpty())
            return error;
        response.literals << std::move(literal);
    }
}

QString ImapResponseReader::readLine(QByteArray& line)
{
    qint64 scanned = consumed;
    for (;;) {
        const qint64 end = buffer.indexOf("\r\n", int(scanned));
        if (end >= 0) {
            if (end - consumed > lineLimit)
                return texts::responseLineTooLong;
            line = buffer.mid(int(consumed), int(end - consumed));
            consumed = end + 2;
            return {};
        }
        if (buffer.size() - consumed > lineLimit)
            return texts::responseLineTooLong;
        scanned = qMax(consumed, qint64(buffer.size()) - 1);
        const QString error = source.waitForBytes();
        if (!error.isEmpty())
            return error;
        // Only the unread rest of the buffer moves, and it is part of a line.
        buffer.remove(0, int(consumed));
        scanned -= consumed;
        consumed = 0;
        const int filled = buffer.size();
        const qint64 chunk = qBound<qint64>(1, source.bytesAvailable(), readChunk);
        buffer.resize(filled + int(chunk));
        qint64 read = 0;
        const QString failure = source.read(buffer.data() + filled, chunk, read);
        buffer.resize(filled + int(read));
        if (!failure.isEmpty())
            return failure;
    }
}

QString ImapResponseReader::readBytes(qint64 count, QByteArray& bytes)
{
    bytes.resize(int(count));
    const qint64 buffered = qMin<qint64>(count, buffer.size() - consumed);
    if (buffered > 0)
        std::memcpy(bytes.data(), buffer.constData() + consumed, size_t(buffered));
    consumed += buffered;
    qint64 filled = buffered;
    // The rest goes straight from the source into the message.
    while (filled < count) {
        const QString error = source.waitForBytes();
        if (!error.isEmpty())
            return error;
        qint64 read = 0;
        const QString failure = source.read(bytes.data() + filled, count - filled, read);
        if (!failure.isEmpty())
            return failure;
        filled += read;
    }
    return {};
}

} // namespace quillbrook
