#pragma once

#include <QByteArray>

namespace quillbrook {

// KMime's parse() builds the whole MIME tree at once, attachments included,
// and copies the remaining body at every level: a 600 KB message nested 20 000
// levels deep costs it 35 seconds and 6 GB, and a few megabytes of "--b"
// lines become a million parts. The part and depth limits therefore have to be
// checked before KMime sees the message.
//
// This scan splits the message exactly as KMime will (same header/body split,
// same header reading, same boundary rule, message/rfc822 bodies as children)
// on views of the one buffer, without copying, and
// stops at the first part beyond a limit. KMime also copies a part's bytes
// once per level it is nested in, and an empty part between two delimiters
// gets a copy of the whole rest of the body; the scan adds up those copies and
// refuses more than a message nested to the depth limit would need.
class MimeStructureScan
{
public:
    struct Result
    {
        int parts = 0;          // entities seen, the message itself included
        int maxDepth = 0;       // deepest nesting seen below the message
        qint64 copiedBytes = 0; // bytes KMime will hold in parts
        bool withinLimits = true;
        bool textMessage = false; // the message itself is text (or has no Content-Type)
    };

    // Where `needle` first occurs in `text` at or after `from`, or -1.
    // Faster than QByteArray::indexOf for the short needles of MIME.
    static qsizetype find(const QByteArray& text, const QByteArray& needle, qsizetype from = 0);

    // `raw` with every CRLF turned into LF, as KMime::CRLFtoLF does, in one
    // pass (a lone CR stays).
    static QByteArray lineFeedsOnly(const QByteArray& raw);

    // `lfContent` is the message with LF line ends, as handed to KMime.
    static Result scan(const QByteArray& lfContent);

private:
    explicit MimeStructureScan(const QByteArray& content);
    bool visit(qsizetype begin, qsizetype end, int depth);
    bool visitMultipart(qsizetype begin, qsizetype end, const QByteArray& boundary, int depth);
    bool addPart();

    const QByteArray& content;
    Result result;
};

} // namespace quillbrook
