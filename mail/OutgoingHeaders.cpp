#include "OutgoingHeaders.h"

#include <QByteArrayList>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace quillbrook {

namespace {

// RFC 5322 §2.1.1: a folded line of a leading space and one word stays
// within the recommended 78 characters.
constexpr int maxPlainWord = 77;
// RFC 2047 §2: an encoded-word is at most 75 characters; 45 bytes make 60
// base64 characters and "=?UTF-8?B?" + 60 + "?=" is 72.
constexpr int maxEncodedWordBytes = 45;
// " filename*0*=UTF-8''", 56 encoded characters and ";" make 77.
constexpr int maxSegmentCharacters = 56;
constexpr int maxQuotedFileName = 60;

// Printable ASCII that no reader can take for an encoded-word (RFC 2047 §6.1
// decoders look for "=?") and whose words fit a folded line.
bool isPlainText(const QString& text)
{
    if (text.contains(QLatin1String("=?")))
        return false;
    const bool printable = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() <= 0x7e;
    });
    if (!printable)
        return false;
    const QStringList words = text.split(QLatin1Char(' '));
    return std::all_of(words.cbegin(), words.cend(),
                       [](const QString& word) { return word.size() <= maxPlainWord; });
}

// The UTF-8 bytes of each character on its own, so that no encoded piece
// splits a character (RFC 2047 §5, and readers that decode RFC 2231 segments
// one by one).
QByteArrayList characterBytes(const QString& text)
{
    QByteArrayList characters;
    for (const uint codePoint : text.toUcs4())
        characters << QString::fromUcs4(&codePoint, 1).toUtf8();
    return characters;
}

// Consecutive characters joined into pieces of at most `limit` bytes each.
QByteArrayList pieces(const QByteArrayList& characters, int limit)
{
    QByteArrayList result;
    QByteArray piece;
    for (const QByteArray& character : characters) {
        if (!piece.isEmpty() && piece.size() + character.size() > limit) {
            result << piece;
            piece.clear();
        }
        piece += character;
    }
    if (!piece.isEmpty())
        result << piece;
    return result;
}

// Space-separated B encoded-words; RFC 2047 §6.2 readers drop the spaces
// between adjacent words, so every space of the text travels inside them.
QByteArray encodedWords(const QString& text)
{
    QByteArrayList words;
    for (const QByteArray& piece : pieces(characterBytes(text), maxEncodedWordBytes))
        words << "=?UTF-8?B?" + piece.toBase64() + "?=";
    return words.join(' ');
}

// RFC 2231 §4 value characters: percent-encoded UTF-8 with "_" encoded as
// well, which KMime-based readers would otherwise take for a space.
QByteArrayList percentEncodedCharacters(const QString& text)
{
    QByteArrayList characters;
    for (const QByteArray& bytes : characterBytes(text))
        characters << bytes.toPercentEncoding(QByteArray(), "_");
    return characters;
}

} // namespace

QByteArray TypedSubject::as7BitString(bool withHeaderType) const
{
    const QString text = asUnicodeString();
    if (isPlainText(text))
        return Subject::as7BitString(withHeaderType);
    return (withHeaderType ? typeIntro() : QByteArray()) + encodedWords(text);
}

AttachmentDisposition::AttachmentDisposition()
{
    setDisposition(KMime::Headers::CDattachment);
}

QByteArray AttachmentDisposition::as7BitString(bool withHeaderType) const
{
    const QString name = filename();
    if (name.size() <= maxQuotedFileName && isPlainText(name) && !name.contains(QLatin1Char('"')) &&
        !name.contains(QLatin1Char('\\')))
        return ContentDisposition::as7BitString(withHeaderType);

    // RFC 2231 §3 and §4: the charset in the first segment covers them all.
    const QByteArrayList segments = pieces(percentEncodedCharacters(name), maxSegmentCharacters);
    QByteArray value = "attachment";
    if (segments.size() == 1) {
        value += "; filename*=UTF-8''" + segments.first();
    } else {
        for (int i = 0; i < segments.size(); ++i)
            value += "; filename*" + QByteArray::number(i) + "*=" + (i == 0 ? "UTF-8''" : "") +
                     segments.at(i);
    }
    return (withHeaderType ? typeIntro() : QByteArray()) + value;
}

} // namespace quillbrook
