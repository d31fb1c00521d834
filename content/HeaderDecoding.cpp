/*
 * Re-reads Subject, From, address-list and file-name headers where raw bytes or encoded-words
 * would defeat KMime's own decoding. Each public function takes the raw field with
 * KMime::extractHeader and builds a readable form: raw 8-bit or escaped bytes go through
 * decodeText and come back as UTF-8, and encoded-words are rewritten by utf8EncodedWords. Only
 * when that form differs from the raw bytes is it parsed again into a fresh KMime header, in
 * reparsed. Address results are then checked with addressesWhole and replaced by regex-salvaged
 * mailboxes when KMime cut an address short. The tieBreak charset, usually from
 * declaredTextCharset, is passed to every decode call.
 */
#include "HeaderDecoding.h"

#include "CharsetGuess.h"
#include "EncodedWords.h"
#include "MailLimits.h"
#include "ParameterContinuations.h"
#include "TextDecoding.h"

#include <KMime/Content>
#include <KMime/Headers>
#include <KMime/Message>
#include <KMime/Util>

#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace quillbrook {

namespace {

bool needsDecoding(const QByteArray& raw)
{
    // A value needs our own decoding when any byte is 8-bit or hasJisEscape finds an escape; plain
    // 7-bit text is left to KMime.
    return hasEightBitBytes(raw) || hasJisEscape(raw);
}

// Joins folded lines. CRLF becomes LF first, then each LF followed by a space or tab is dropped
// while the white space stays, so "Re:\r\n foo" becomes "Re: foo". A LF not followed by white
// space is kept.
QByteArray unfolded(const QByteArray& value)
{
    if (!value.contains('\n')) {
        return value;
    }
    QByteArray result = value;
    result.replace("\r\n", "\n");
    result.replace("\n ", " ");
    result.replace("\n\t", "\t");
    return result;
}

// The value with raw bytes decoded and re-encoded as UTF-8 (which KMime
// passes through as Latin-1 characters, see utf8FromLatin1Reading) and its
// encoded-words re-encoded as UTF-8 words.
QByteArray readableValue(const QByteArray& raw, const QByteArray& tieBreak)
{
    // Pure 7-bit values skip decodeText and go straight to the encoded-word pass.
    const QByteArray value =
        needsDecoding(raw) ? decodeText(raw, QByteArray(), tieBreak).toUtf8() : raw;
    return utf8EncodedWords(value, tieBreak);
}

// Parses `readable` into a fresh header of type T when it differs from the
// raw value; nullptr when KMime's own reading stands.
template <typename T>
std::unique_ptr<T> reparsed(const QByteArray& rawValue, const QByteArray& readable)
{
    // Equal bytes mean neither step changed anything, so the caller keeps the header KMime already
    // parsed and no second parse happens.
    if (readable == rawValue) {
        return nullptr;
    }
    auto header = std::make_unique<T>();
    header->from7BitString(readable);
    return header;
}

// Trims only spaces and tabs at both ends, unlike QString::trimmed; an all-blank text gives an
// empty string.
QString trimmedHeaderText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    };
    while (begin < end && blank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString unquotedName(QString name)
{
    name = trimmedHeaderText(name);
    // Removes exactly one pair of surrounding quotes, then unescapes \" and \\. A lone '"' (size
    // 1) is returned unchanged.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) {
        name = name.mid(1, name.size() - 2);
        name.replace(QLatin1String("\\\""), QLatin1String("\""));
        name.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    }
    return name;
}

// KMime reads only ASCII domains; an internationalized one is written in
// its ACE form ("xn--…"), which also shows a look-alike domain for what it
// is instead of cutting it short.
QByteArray asciiDomain(const QString& address)
{
    // The last '@' separates the domain, so only the text after it is converted. Without an '@',
    // or when QUrl::toAce returns empty, the address is kept as UTF-8.
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address.toUtf8();
    const QByteArray ace = QUrl::toAce(address.mid(at + 1));
    return ace.isEmpty() ? address.toUtf8() : address.left(at).toUtf8() + '@' + ace;
}

// The mailboxes of a value KMime could not parse: every addr-spec in angle
// brackets with the text before it as the name, else every bare addr-spec.
KMime::Types::Mailbox::List salvagedMailboxes(const QByteArray& readable,
                                              const QByteArray& tieBreak)
{
    static const QRegularExpression angle(
        QStringLiteral("([^<>,]*)<\\s*([^<>\\s@]+@[^<>\\s]+)\\s*>"));
    static const QRegularExpression bare(QStringLiteral("[^\\s<>,;:\"()]+@[^\\s<>,;:\"()]+"));
    const QString text = QString::fromUtf8(readable);
    KMime::Types::Mailbox::List mailboxes;
    auto it = angle.globalMatch(text);
    // Both loops stop at limits::maxMimeParts mailboxes, which bounds the work on an oversized
    // header.
    while (it.hasNext() && mailboxes.size() < limits::maxMimeParts) {
        const QRegularExpressionMatch match = it.next();
        KMime::Types::Mailbox mailbox;
        mailbox.setAddress(asciiDomain(match.captured(2)));
        mailbox.setName(decodeEncodedWords(unquotedName(match.captured(1)), tieBreak));
        mailboxes.append(mailbox);
    }
    if (mailboxes.isEmpty()) {
        it = bare.globalMatch(text);
        while (it.hasNext() && mailboxes.size() < limits::maxMimeParts) {
            KMime::Types::Mailbox mailbox;
            mailbox.setAddress(asciiDomain(it.next().captured(0)));
            mailboxes.append(mailbox);
        }
    }
    return mailboxes;
}

// KMime ends an addr-spec at the first byte it can't read, such as a raw
// UTF-8 domain (RFC 6532): "support@p\xd0\xb0ypal.example" would come out as
// "support@p", a different and harmless-looking address. An address counts
// only when the value holds it whole.
bool addressesWhole(const QVector<QByteArray>& addresses, const QByteArray& readable)
{
    static const QByteArray ends(">,;)\" \t\r\n");
    for (const QByteArray& address : addresses) {
        if (address.isEmpty())
            continue;
        bool whole = false;
        for (int at = readable.indexOf(address); at >= 0 && !whole;
             at = readable.indexOf(address, at + 1)) {
            const int end = at + address.size();
            whole = end >= readable.size() || ends.contains(readable.at(end));
        }
        if (!whole)
            return false;
    }
    return true;
}

QVector<QByteArray> addressesOf(const KMime::Types::Mailbox::List& mailboxes)
{
    QVector<QByteArray> addresses;
    for (const KMime::Types::Mailbox& mailbox : mailboxes)
        addresses.append(mailbox.address());
    return addresses;
}

QString repairedText(const QString& decoded, const QByteArray& readable)
{
    // While the readable value still holds 8-bit bytes, KMime's text holds those UTF-8 bytes as
    // Latin-1 characters, and utf8FromLatin1Reading turns them back.
    return hasEightBitBytes(readable) ? utf8FromLatin1Reading(decoded) : decoded;
}

// Parameters can be cut both into encoded-words and into RFC 2231 segments.
template <typename T>
QString parameterText(KMime::Content* part, const char* headerName, const QString& kmimeText,
                      QString (T::*read)() const, const QByteArray& tieBreak)
{
    const QByteArray raw = KMime::extractHeader(part->head(), headerName);
    // The raw value goes through three steps in order: decoding with encoded-word rewriting,
    // joining RFC 2231 continuations, and protecting extended-value underscores. A change made by
    // any of the three makes reparsed build a fresh header.
    const QByteArray readable =
        protectExtendedUnderscores(joinParameterContinuations(readableValue(raw, tieBreak)));
    const auto repaired = reparsed<T>(raw, readable);
    // `read` is a member-function pointer (filename or name) applied to the fresh header. Without
    // a re-parse, KMime's own text is repaired instead.
    return repairedText(repaired ? ((*repaired).*read)() : kmimeText, readable);
}

QString dispositionFileName(KMime::Content* part, const QByteArray& tieBreak)
{
    KMime::Headers::ContentDisposition* disposition = part->contentDisposition(false);
    if (!disposition) {
        return {};
    }
    const QString name = disposition->filename();
    // Only names KMime itself found are re-read. An empty one is returned as is, so partFileName
    // falls back to the Content-Type name.
    if (name.isEmpty()) {
        return name;
    }
    return parameterText(part, "Content-Disposition", name,
                         &KMime::Headers::ContentDisposition::filename, tieBreak);
}

QString typeName(KMime::Content* part, const QByteArray& tieBreak)
{
    KMime::Headers::ContentType* type = part->contentType(false);
    if (!type) {
        return {};
    }
    const QString name = type->name();
    if (name.isEmpty()) {
        return name;
    }
    return parameterText(part, "Content-Type", name, &KMime::Headers::ContentType::name, tieBreak);
}

// Depth-first search for the first leaf text part with a charset parameter; containers are never
// checked themselves. `visited` is shared by reference across the whole walk. Passing
// maxMimeDepth, or seeing more than maxMimeParts parts, ends that branch with an empty result.
QByteArray textCharset(KMime::Content* part, int depth, int& visited)
{
    if (depth > limits::maxMimeDepth || ++visited > limits::maxMimeParts) {
        return {};
    }
    const QVector<KMime::Content*> children = part->contents();
    if (children.isEmpty()) {
        KMime::Headers::ContentType* type = part->contentType(false);
        const QString charsetParameter = QStringLiteral("charset");
        if (type && type->isText() && type->hasParameter(charsetParameter)) {
            return type->parameter(charsetParameter).toLatin1();
        }
        return {};
    }
    for (KMime::Content* child : children) {
        const QByteArray charset = textCharset(child, depth + 1, visited);
        if (!charset.isEmpty()) {
            return charset;
        }
    }
    return {};
}

} // namespace

QByteArray declaredTextCharset(KMime::Content* message)
{
    int visited = 0;
    return textCharset(message, 0, visited);
}

QString headerBlockText(const QByteArray& head, const QByteArray& tieBreak)
{
    // A block with no 8-bit bytes and no escape comes back as Latin-1, unchanged.
    if (!needsDecoding(head)) {
        return QString::fromLatin1(head);
    }
    // Each field on its own: one message's headers often come from several
    // programs, each with its own idea of a charset.
    QString text;
    qsizetype start = 0;
    while (start < head.size()) {
        qsizetype end = head.indexOf('\n', start);
        // `end` is moved past each continuation line so that a folded field is decoded as one
        // unit. "Subject: a\n b\nFrom: c" gives the segment "Subject: a\n b", then "From: c". A
        // newline is re-added after each segment that had one, so a trailing newline survives.
        while (end >= 0 && end + 1 < head.size() &&
               (head.at(end + 1) == ' ' || head.at(end + 1) == '\t')) {
            end = head.indexOf('\n', end + 1);
        }
        if (end < 0) {
            end = head.size();
        }
        text += decodeText(head.mid(start, end - start), QByteArray(), tieBreak);
        if (end < head.size()) {
            text += QLatin1Char('\n');
        }
        start = end + 1;
    }
    return text;
}

QString subjectText(KMime::Message* message, const QByteArray& tieBreak)
{
    if (!message->subject(false)) {
        return {};
    }
    // Unfolding first makes encoded-words split across lines adjacent, so decodeEncodedWords can
    // join them. Raw bytes are decoded before the encoded-words inside the resulting text.
    const QByteArray raw = unfolded(KMime::extractHeader(message->head(), "Subject"));
    const QString text =
        needsDecoding(raw) ? decodeText(raw, QByteArray(), tieBreak) : QString::fromLatin1(raw);
    return trimmedHeaderText(decodeEncodedWords(text, tieBreak));
}

KMime::Types::Mailbox::List fromMailboxes(KMime::Message* message, const QByteArray& tieBreak)
{
    KMime::Headers::From* from = message->from(false);
    if (!from) {
        return {};
    }
    const QByteArray raw = KMime::extractHeader(message->head(), "From");
    const QByteArray readable = readableValue(raw, tieBreak);
    const auto repaired = reparsed<KMime::Headers::From>(raw, readable);
    KMime::Types::Mailbox::List mailboxes = repaired ? repaired->mailboxes() : from->mailboxes();
    // Salvaging replaces KMime's result when it found no mailbox or cut an address short, but only
    // if the value holds an '@'. Otherwise the possibly empty KMime list stands, with its display
    // names repaired below.
    if ((mailboxes.isEmpty() || !addressesWhole(addressesOf(mailboxes), readable)) &&
        readable.contains('@')) {
        return salvagedMailboxes(readable, tieBreak);
    }
    for (KMime::Types::Mailbox& mailbox : mailboxes) {
        mailbox.setName(repairedText(mailbox.name(), readable));
    }
    return mailboxes;
}

QStringList headerAddresses(KMime::Message* message, const char* name, const QByteArray& tieBreak)
{
    auto* header =
        dynamic_cast<KMime::Headers::Generics::AddressList*>(message->headerByType(name));
    if (!header) {
        return {};
    }
    QVector<QByteArray> addresses = header->addresses();
    // The re-read runs when KMime found no address, or when the whole header block (not only this
    // field) has 8-bit bytes or escapes. Otherwise KMime's addresses are used as they are.
    if (addresses.isEmpty() || needsDecoding(message->head())) {
        const QByteArray raw = KMime::extractHeader(message->head(), name);
        const QByteArray readable = readableValue(raw, tieBreak);
        // A To header type parses whichever field `name` selects; only its address list is read.
        if (const auto repaired = reparsed<KMime::Headers::To>(raw, readable)) {
            addresses = repaired->addresses();
        }
        if ((addresses.isEmpty() || !addressesWhole(addresses, readable)) &&
            readable.contains('@')) {
            addresses.clear();
            for (const KMime::Types::Mailbox& mailbox : salvagedMailboxes(readable, tieBreak)) {
                addresses.append(mailbox.address());
            }
        }
    }
    QStringList texts;
    texts.reserve(addresses.size());
    for (const QByteArray& address : addresses) {
        texts.append(QString::fromUtf8(address));
    }
    return texts;
}

QString partFileName(KMime::Content* part, const QByteArray& tieBreak)
{
    const QString name = dispositionFileName(part, tieBreak);
    return name.isEmpty() ? typeName(part, tieBreak) : name;
}

} // namespace quillbrook
