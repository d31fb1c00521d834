/*
 * Validates compose input and builds an outgoing RFC 5322 message as bytes, and prepares compose
 * data for replies and reopened drafts. buildOutgoingMessage checks addresses, subject, sizes and
 * message identifiers, then assembles a KMime message that is plain text, or multipart/mixed with
 * the text part first and attachment parts after it. It encodes twice: once without Bcc into
 * `message` and once with Bcc into `messageWithBcc`. composeReply and composeFromDraft produce
 * ComposeData that goes back through buildOutgoingMessage; draft attachments carry only a part id,
 * resolved against `sourceRaw` in addAttachments.
 */
#include "OutgoingMessage.h"

#include "OutgoingHeaders.h"

#include <KMime/Message>

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

#include <memory>

namespace quillbrook {

namespace {

// Also limits identifiers through isValidAddress, where maxIdentifierBytes is the tighter bound.
constexpr qsizetype maxAddressBytes = 996; // RFC 5322 §2.1.1 line limit
// A folded In-Reply-To or References line is a space, "<", the identifier
// and ">": 995 bytes keep it within the 998 of RFC 5322 §2.1.1.
constexpr qsizetype maxIdentifierBytes = 995;
// Counted in QString units (UTF-16), not bytes.
constexpr qsizetype maxBodyCharacters = 67108864;
constexpr qsizetype maxSubjectCharacters = 32768;
constexpr int maxAttachments = 1022;
// 64 MiB, applied both to the running raw attachment total and to the final encoded message.
constexpr qsizetype maxMessageBytes = 67108864;
// RFC 6838 §4.2: type and subtype of at most 127 characters each. A longer
// declared type would be a header line that no folding can shorten.
constexpr qsizetype maxMediaTypeCharacters = 255;

const QString sizeExceeded = QStringLiteral("メールがサイズ上限を超えています。");

const QRegularExpression& addressExpression()
{
    static const QRegularExpression expression = [] {
        const QString dotAtom = QStringLiteral(
            "[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*");
        const QString quoted =
            QStringLiteral("\"(?:[\\x21\\x23-\\x5b\\x5d-\\x7e]|\\\\[\\x20-\\x7e])*\"");
        const QString literal =
            QStringLiteral("\\[(?:[\\x21-\\x5a\\x5e-\\x7e]|\\\\[\\x20-\\x7e])*\\]");
        return QRegularExpression(
            QStringLiteral("\\A(?:%1|%2)@(?:%1|%3)\\z").arg(dotAtom, quoted, literal));
    }();
    return expression;
}

// A single type/subtype pair of token characters, no parameters; applied after lowercasing.
const QRegularExpression& mediaTypeExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("\\A[a-zA-Z0-9!#$&^_.+-]+/[a-zA-Z0-9!#$&^_.+-]+\\z"));
    return expression;
}

// Works on code points, so CR, LF, TAB and zero-width or direction marks all count, including
// those outside the basic plane.
bool hasControlOrFormat(const QString& text)
{
    for (const uint codePoint : text.toUcs4()) {
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

// CRLF must be replaced first: otherwise "\r\n" would become "\n\n". "a\r\nb\rc" gives "a\nb\nc".
QString normalisedLineEnds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Declared types are kept only when well-formed and not a container: a
// nested message or multipart declared by the user could smuggle structure.
QByteArray attachmentMediaType(const QString& declared)
{
    // "Image/PNG" is kept as "image/png"; "message/rfc822", "multipart/mixed" or "text" without a
    // slash fall back to application/octet-stream.
    const QString type = declared.toLower();
    if (type.size() <= maxMediaTypeCharacters && mediaTypeExpression().match(type).hasMatch() &&
        !type.startsWith(QLatin1String("message/")) &&
        !type.startsWith(QLatin1String("multipart/")))
        return type.toLatin1();
    return QByteArrayLiteral("application/octet-stream");
}

// Only control characters become "_"; format characters are kept here, unlike in the subject
// check. An empty name gets the default name text.
QString attachmentFileName(const QString& name)
{
    if (name.isEmpty())
        return texts::unnamedAttachment;
    QString result;
    for (const uint codePoint : name.toUcs4()) {
        if (QChar::category(codePoint) == QChar::Other_Control)
            result += QLatin1Char('_');
        else
            result += QString::fromUcs4(&codePoint, 1);
    }
    return result;
}

// Base64 lets any UTF-8 text and any line length pass a 7-bit transport.
void setTextBody(KMime::Content& content, const QString& text)
{
    content.contentType()->setMimeType("text/plain");
    content.contentType()->setCharset("utf-8");
    content.contentTransferEncoding()->setEncoding(KMime::Headers::CEbase64);
    content.setBody(text.toUtf8());
}

// Identifiers are checked with the address grammar, so "id@host" passes and a bare "id" does not.
bool isWritableIdentifier(const QByteArray& identifier)
{
    return identifier.size() <= maxIdentifierBytes && isValidAddress(identifier);
}

// Keeps the valid identifiers in order, duplicates included.
QList<QByteArray> validIdentifierBytes(const QList<QByteArray>& identifiers)
{
    QList<QByteArray> valid;
    for (const QByteArray& identifier : identifiers) {
        if (isWritableIdentifier(identifier))
            valid << identifier;
    }
    return valid;
}

OutgoingMessage failure(const QString& error)
{
    OutgoingMessage result;
    result.error = error;
    return result;
}

// Adds the attachment parts; the error text is empty on success.
QString addAttachments(KMime::Message& message, const ComposeData& data, qsizetype textBytes)
{
    // Starts from the text part's UTF-8 size and counts raw bytes before base64, so the final
    // check on the encoded size is still needed: 50 MiB of attachments passes here but grows past
    // 64 MiB once encoded.
    qsizetype runningSize = textBytes;
    for (const ComposeAttachment& attachment : data.attachments) {
        QByteArray bytes = attachment.data;
        // A part id replaces the inline data with the part extracted from the original raw
        // message.
        if (!attachment.sourcePartId.isEmpty()) {
            AttachmentData source = attachmentData(data.sourceRaw, attachment.sourcePartId);
            if (!source.error.isEmpty())
                return source.error;
            bytes = source.data;
        }
        // Checked before adding, so the first attachment that would pass the limit fails the whole
        // build.
        if (runningSize + bytes.size() > maxMessageBytes)
            return sizeExceeded;
        runningSize += bytes.size();

        auto* part = new KMime::Content(&message);
        part->contentType()->setMimeType(attachmentMediaType(attachment.mediaType));
        auto* disposition = new AttachmentDisposition;
        disposition->setFilename(attachmentFileName(attachment.fileName));
        part->setHeader(disposition);
        part->contentTransferEncoding()->setEncoding(KMime::Headers::CEbase64);
        part->setBody(bytes);
        message.addContent(part);
    }
    return {};
}

} // namespace

// The bytes are read as Latin-1, so any non-ASCII byte becomes a character no class accepts:
// non-ASCII addresses are rejected, and the later toLatin1 of accepted ones loses nothing.
bool isValidAddress(const QByteArray& address)
{
    if (address.isEmpty() || address.size() > maxAddressBytes)
        return false;
    return addressExpression().match(QString::fromLatin1(address)).hasMatch();
}

// Blank text is accepted with nothing appended; `out` is appended to, not cleared. Every comma
// splits, so "a@x, b@y" gives two addresses and "a@x,," fails on an empty piece.
bool parseAddressList(const QString& text, QStringList& out)
{
    if (text.trimmed().isEmpty())
        return true;
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        const QString address = piece.trimmed();
        if (!isValidAddress(address.toUtf8()))
            return false;
        out << address;
    }
    return true;
}

OutgoingMessage buildOutgoingMessage(const ComposeData& data, bool saveAsDraft)
{
    OutgoingMessage result;
    QStringList from;
    // Exactly one sender address is required.
    if (!parseAddressList(data.from, from) || !parseAddressList(data.to, result.to) ||
        !parseAddressList(data.cc, result.cc) || !parseAddressList(data.bcc, result.bcc) ||
        from.size() != 1)
        return failure(QStringLiteral("アドレスはカンマ区切りで正しく入力してください。"));
    result.from = from.first();
    // Drafts may be saved without any recipient.
    if (!saveAsDraft && result.to.isEmpty() && result.cc.isEmpty() && result.bcc.isEmpty())
        return failure(QStringLiteral("宛先を入力してください。"));
    if (hasControlOrFormat(data.subject))
        return failure(QStringLiteral("件名に制御文字は使用できません。"));
    if (data.body.size() > maxBodyCharacters || data.subject.size() > maxSubjectCharacters)
        return failure(sizeExceeded);
    // In-Reply-To is checked before building; References are checked while they are added below.
    if (!data.inReplyTo.isEmpty() && !isWritableIdentifier(data.inReplyTo))
        return failure(QStringLiteral("返信元の識別子が不正です。"));

    auto message = std::make_unique<KMime::Message>();
    message->from()->addAddress(result.from.toLatin1());
    for (const QString& address : qAsConst(result.to))
        message->to()->addAddress(address.toLatin1());
    for (const QString& address : qAsConst(result.cc))
        message->cc()->addAddress(address.toLatin1());
    auto* subject = new TypedSubject;
    subject->fromUnicodeString(data.subject, "utf-8");
    message->setHeader(subject);
    // A random UUID under the reserved ".invalid" domain, so no real host is named.
    message->messageID()->setIdentifier(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@quillbrook.invalid");
    message->date()->setDateTime(QDateTime::currentDateTime());
    message->header<KMime::Headers::MIMEVersion>(true)->from7BitString("1.0");

    const QString text = normalisedLineEnds(data.body);
    if (data.attachments.isEmpty()) {
        setTextBody(*message, text);
    } else {
        // The attachment count is checked only when attachments exist.
        if (data.attachments.size() > maxAttachments)
            return failure(QStringLiteral("添付ファイルの数が上限を超えています。"));
        message->contentType()->setMimeType("multipart/mixed");
        message->contentType()->setBoundary(KMime::multiPartBoundary());
        auto* textPart = new KMime::Content(message.get());
        setTextBody(*textPart, text);
        message->addContent(textPart);
        const QString error = addAttachments(*message, data, text.toUtf8().size());
        if (!error.isEmpty())
            return failure(error);
    }

    if (!data.inReplyTo.isEmpty())
        message->inReplyTo()->appendIdentifier(data.inReplyTo);
    for (const QByteArray& identifier : data.references) {
        if (!isWritableIdentifier(identifier))
            return failure(QStringLiteral("返信参照識別子が不正です。"));
        message->references()->appendIdentifier(identifier);
    }

    // The first encoding has no Bcc header; Bcc is added afterwards and the message encoded again
    // for `messageWithBcc`.
    message->assemble();
    result.message = message->encodedContent(true);
    for (const QString& address : qAsConst(result.bcc))
        message->bcc()->addAddress(address.toLatin1());
    message->assemble();
    result.messageWithBcc = message->encodedContent(true);
    // Only the version with Bcc is measured; it carries the extra header.
    if (result.messageWithBcc.size() > maxMessageBytes)
        return failure(QStringLiteral("エンコード済みメールがサイズ上限を超えています。"));
    return result;
}

ComposeData composeReply(const QString& accountAddress, const MailContent& source)
{
    ComposeData reply;
    reply.from = accountAddress;
    // A Reply-To header present but empty still wins, leaving `to` empty instead of falling back
    // to From.
    const bool useReplyTo = source.hasReplyTo || !source.replyTo.isEmpty();
    reply.to = (useReplyTo ? source.replyTo : source.from).join(QStringLiteral(", "));
    reply.subject = QStringLiteral("Re: ") + source.subject;
    reply.replySubject = source.subject;

    // Source References empty, In-Reply-To "a@x" and Message-ID "b@y" give references a@x, b@y and
    // inReplyTo b@y.
    reply.references = validIdentifierBytes(source.references);
    if (source.references.isEmpty() && source.inReplyTo.size() == 1 &&
        isWritableIdentifier(source.inReplyTo.first()))
        reply.references << source.inReplyTo.first();
    if (isWritableIdentifier(source.messageId)) {
        reply.references << source.messageId;
        reply.inReplyTo = source.messageId;
    }
    return reply;
}

ComposeData composeFromDraft(const QString& accountAddress, const MailRecord& draft)
{
    ComposeData data;
    data.from = accountAddress;
    data.subject = draft.subject;
    data.to = draft.to.join(QStringLiteral(", "));
    data.cc = draft.cc.join(QStringLiteral(", "));
    data.bcc = draft.bcc.join(QStringLiteral(", "));

    QStringList plainTexts;
    QStringList allTexts;
    // Plain-text parts are preferred and joined by a blank line; only without any are all parts'
    // texts used.
    for (const MailBodyPart& part : draft.bodyParts) {
        allTexts << part.text;
        if (part.mediaType == QLatin1String("text/plain"))
            plainTexts << part.text;
    }
    data.body = (plainTexts.isEmpty() ? allTexts : plainTexts).join(QStringLiteral("\n\n"));

    // The first valid parent identifier becomes In-Reply-To.
    const QList<QByteArray> parents = validIdentifierBytes(draft.inReplyTo);
    if (!parents.isEmpty())
        data.inReplyTo = parents.first();
    data.references = validIdentifierBytes(draft.references);

    // Attachments carry no bytes, only the draft part id; the raw draft is kept only when some
    // attachment needs it.
    for (const MailAttachment& attachment : draft.attachments)
        data.attachments.append({attachment.name, attachment.type, QByteArray(), attachment.part});
    if (!data.attachments.isEmpty())
        data.sourceRaw = draft.raw;
    return data;
}

} // namespace quillbrook
