#include "MessageParser.h"

#include "HeaderDecoding.h"
#include "MailLimits.h"
#include "MimeStructureScan.h"
#include "MimeTreeWalk.h"
#include "PartIdentifier.h"

#include <KMime/Message>
#include <KMime/Util>

#include <QRegularExpression>

namespace quillbrook {

namespace {

const QString& structureTooLargeMessage()
{
    static const QString text = QStringLiteral("メールのMIME構造が上限を超えています。");
    return text;
}

ParsedMessage failure(const QString& error)
{
    ParsedMessage result;
    result.error = error;
    return result;
}

AttachmentData attachmentFailure(const QString& error)
{
    AttachmentData result;
    result.error = error;
    return result;
}

template <typename Header> QList<QByteArray> identifiersOf(Header* header)
{
    if (!header) {
        return {};
    }
    const QVector<QByteArray> identifiers = header->identifiers();
    return QList<QByteArray>(identifiers.cbegin(), identifiers.cend());
}

// Whether KMime could take the text body of a message for uuencoded or yEnc
// data: only with a "begin " line ("=ybegin " included), or, for a part of a
// split post, with a part number in the subject.
bool mayHoldUuencodedParts(KMime::Message& message, const QByteArray& body)
{
    if (MimeStructureScan::find(body, QByteArrayLiteral("begin ")) >= 0) {
        return true;
    }
    // The same raw subject KMime hands to its uuencode reader.
    return KMime::extractHeader(message.head(), "Subject").contains('/');
}

// KMime builds the whole MIME tree in parse(), so the structure limits are
// checked on the bytes first; false (and no parse) when they are exceeded.
bool parseWithinLimits(const QByteArray& raw, KMime::Message& message)
{
    bool textMessage = false;
    {
        const QByteArray content = MimeStructureScan::lineFeedsOnly(raw);
        const MimeStructureScan::Result scanned = MimeStructureScan::scan(content);
        if (!scanned.withinLimits) {
            return false;
        }
        textMessage = scanned.textMessage;
        // The message keeps its own copies of head and body: this one goes
        // before parse() copies the parts once more, so that a large message
        // is not held once more than necessary.
        message.setContent(content);
    }
    if (!textMessage) {
        message.parse();
        return true;
    }
    // For a text body, parse() only looks for uuencoded or yEnc data, with a
    // regular expression compiled anew over a UTF-16 copy of the whole body:
    // most of the time parsing takes. Without the body, parse() reads the
    // same headers and finds nothing; the body then goes back unchanged.
    const QByteArray body = message.body();
    message.setBody(QByteArray());
    message.parse();
    const bool parseAgain = mayHoldUuencodedParts(message, body);
    message.setBody(body);
    if (parseAgain) {
        message.parse();
    }
    return true;
}

void readSenders(KMime::Message& message, const QByteArray& tieBreak, ParsedMessage& result)
{
    const KMime::Types::Mailbox::List mailboxes = fromMailboxes(&message, tieBreak);
    for (const KMime::Types::Mailbox& mailbox : mailboxes) {
        result.from.append(QString::fromUtf8(mailbox.address()));
    }
    if (!mailboxes.isEmpty()) {
        result.fromName = mailboxes.constFirst().name();
        result.fromAddress = QString::fromUtf8(mailboxes.constFirst().address());
    }
    result.hasReplyTo = message.hasHeader("Reply-To");
    result.replyTo = headerAddresses(&message, "Reply-To", tieBreak);
}

void readHeaders(KMime::Message& message, const QByteArray& tieBreak, ParsedMessage& result)
{
    result.headerText = headerBlockText(message.head(), tieBreak);
    result.subject = subjectText(&message, tieBreak);
    readSenders(message, tieBreak, result);
    if (KMime::Headers::Date* date = message.date(false)) {
        result.date = date->dateTime();
    }
    result.to = headerAddresses(&message, "To", tieBreak);
    result.cc = headerAddresses(&message, "Cc", tieBreak);
    result.bcc = headerAddresses(&message, "Bcc", tieBreak);
    if (KMime::Headers::MessageID* messageId = message.messageID(false)) {
        result.messageId = messageId->identifier();
    }
    result.inReplyTo = identifiersOf(message.inReplyTo(false));
    result.references = identifiersOf(message.references(false));
}

// Parses into `message` and reads the content block from it; on failure only
// the error text is set.
ParsedMessage readMessage(const QByteArray& raw, KMime::Message& message)
{
    if (raw.isEmpty()) {
        return failure(QStringLiteral("メール原文が空です。"));
    }
    if (raw.size() > limits::maxMessageBytes) {
        return failure(QStringLiteral("メール原文がサイズ上限を超えています。"));
    }
    if (!parseWithinLimits(raw, message)) {
        return failure(structureTooLargeMessage());
    }
    // Raw header bytes that read equally well as CP932 and EUC-JP are taken
    // to be in the charset the message's text declares.
    const QByteArray tieBreak = declaredTextCharset(&message);
    ParsedMessage result;
    readHeaders(message, tieBreak, result);
    MimeTreeWalk::Result walk = MimeTreeWalk::walk(&message, tieBreak);
    if (!walk.withinLimits) {
        return failure(structureTooLargeMessage());
    }
    result.raw = raw;
    result.bodyParts = std::move(walk.bodyParts);
    result.attachments = std::move(walk.attachments);
    return result;
}

const MailAttachment* findAttachment(const ParsedMessage& parsed, const QString& partId)
{
    for (const MailAttachment& attachment : parsed.attachments) {
        if (attachment.part == partId) {
            return &attachment;
        }
    }
    return nullptr;
}

QByteArray partData(KMime::Content* part)
{
    if (part->bodyIsMessage()) {
        if (const KMime::Message::Ptr encapsulated = part->bodyAsMessage()) {
            return encapsulated->encodedContent(true);
        }
    }
    return part->decodedContent();
}

} // namespace

void preferInterpretedRegularExpressions()
{
    // A setting made outside the program stays, and goes on to the
    // programs this one starts.
    if (qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        return;
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    // Qt reads the setting when it compiles its first pattern. The variable
    // goes again after that, so that a program started from here (the
    // viewer of an attachment) does not inherit it.
    QRegularExpression(QStringLiteral("x")).match(QString());
    qunsetenv("QT_ENABLE_REGEXP_JIT");
}

ParsedMessage parseReceivedMessage(const QByteArray& raw)
{
    KMime::Message message;
    return readMessage(raw, message);
}

AttachmentData attachmentData(const QByteArray& raw, const QString& partId)
{
    // One KMime tree serves both the attachment list and the lookup: parsing
    // the same bytes again would build the same tree.
    KMime::Message message;
    const ParsedMessage parsed = readMessage(raw, message);
    if (!parsed.error.isEmpty()) {
        return attachmentFailure(parsed.error);
    }
    const MailAttachment* attachment = findAttachment(parsed, partId);
    if (!attachment) {
        return attachmentFailure(QStringLiteral("添付ファイルが見つかりません。"));
    }
    KMime::Content* part = contentForPartIdentifier(&message, partId);
    if (!part) {
        return attachmentFailure(QStringLiteral("添付識別子が不正です。"));
    }
    AttachmentData result;
    result.data = partData(part);
    if (result.data.size() > limits::maxMessageBytes) {
        return attachmentFailure(QStringLiteral("添付データがサイズ上限を超えています。"));
    }
    result.name = attachment->name;
    return result;
}

void copyContentBlock(const MailContent& content, MailRecord& record)
{
    static_cast<MailContent&>(record) = content;
}

} // namespace quillbrook
