#include "HeaderDecoding.h"

#include "CharsetGuess.h"
#include "EncodedWords.h"
#include "ParameterContinuations.h"

#include <KMime/Content>
#include <KMime/Headers>
#include <KMime/Message>
#include <KMime/Util>

#include <memory>

namespace quillbrook {

namespace {

// Parses `joined` into a fresh header of type T when it differs from the raw
// value; nullptr when KMime's own reading stands.
template <typename T>
std::unique_ptr<T> reparsed(const QByteArray& rawValue, const QByteArray& joined)
{
    if (joined == rawValue) {
        return nullptr;
    }
    auto header = std::make_unique<T>();
    header->from7BitString(joined);
    return header;
}

template <typename T> std::unique_ptr<T> reparsedWithJoinedWords(const QByteArray& rawValue)
{
    return reparsed<T>(rawValue, joinAdjacentEncodedWords(rawValue));
}

// Parameters can be cut both into encoded-words and into RFC 2231 segments.
template <typename T> std::unique_ptr<T> reparsedWithJoinedParameters(const QByteArray& rawValue)
{
    return reparsed<T>(rawValue, joinParameterContinuations(joinAdjacentEncodedWords(rawValue)));
}

QString repairedText(const QString& decoded, const QByteArray& rawValue)
{
    return hasEightBitBytes(rawValue) ? utf8FromLatin1Reading(decoded) : decoded;
}

QString dispositionFileName(KMime::Content* part)
{
    KMime::Headers::ContentDisposition* disposition = part->contentDisposition(false);
    if (!disposition) {
        return {};
    }
    const QString name = disposition->filename();
    if (name.isEmpty()) {
        return name;
    }
    const QByteArray raw = KMime::extractHeader(part->head(), "Content-Disposition");
    const auto repaired = reparsedWithJoinedParameters<KMime::Headers::ContentDisposition>(raw);
    return repairedText(repaired ? repaired->filename() : name, raw);
}

QString typeName(KMime::Content* part)
{
    KMime::Headers::ContentType* type = part->contentType(false);
    if (!type) {
        return {};
    }
    const QString name = type->name();
    if (name.isEmpty()) {
        return name;
    }
    const QByteArray raw = KMime::extractHeader(part->head(), "Content-Type");
    const auto repaired = reparsedWithJoinedParameters<KMime::Headers::ContentType>(raw);
    return repairedText(repaired ? repaired->name() : name, raw);
}

} // namespace

QString subjectText(KMime::Message* message)
{
    KMime::Headers::Subject* subject = message->subject(false);
    if (!subject) {
        return {};
    }
    const QByteArray raw = KMime::extractHeader(message->head(), "Subject");
    const auto repaired = reparsedWithJoinedWords<KMime::Headers::Subject>(raw);
    return repaired ? repaired->asUnicodeString() : subject->asUnicodeString();
}

KMime::Types::Mailbox::List fromMailboxes(KMime::Message* message)
{
    KMime::Headers::From* from = message->from(false);
    if (!from) {
        return {};
    }
    const QByteArray raw = KMime::extractHeader(message->head(), "From");
    const auto repaired = reparsedWithJoinedWords<KMime::Headers::From>(raw);
    KMime::Types::Mailbox::List mailboxes = repaired ? repaired->mailboxes() : from->mailboxes();
    for (KMime::Types::Mailbox& mailbox : mailboxes) {
        mailbox.setName(repairedText(mailbox.name(), raw));
    }
    return mailboxes;
}

QString partFileName(KMime::Content* part)
{
    const QString name = dispositionFileName(part);
    return name.isEmpty() ? typeName(part) : name;
}

} // namespace quillbrook
