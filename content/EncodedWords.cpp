/*
 * Finds RFC 2047 encoded-words in header text and decodes each B or Q payload to bytes. Words that
 * share a charset and are separated only by white space are grouped into runs whose bytes are
 * concatenated, so a multi-byte character split across words decodes whole. The three public
 * functions share these runs. One rewrites each multi-word run as a single base64 word, one
 * re-encodes runs as UTF-8 words, and one decodes them to text through decodeText. Text between
 * runs is copied unchanged.
 */
#include "EncodedWords.h"

#include "TextDecoding.h"

#include <KCodecs/KCodecs>

#include <QRegularExpression>

namespace quillbrook {

namespace {

// start and end are character offsets in the searched text, with end one past the closing "?=".
struct EncodedWord
{
    qsizetype start = 0;
    qsizetype end = 0;
    QByteArray charset;
    QByteArray bytes;
};

// The charset stops at '?', '*' or white space, and an RFC 2231 language suffix is skipped. The
// payload may hold no '?' or white space, so a word with a space inside is not matched.
const QRegularExpression& encodedWordPattern()
{
    // =?charset[*language]?B|Q?text?= (RFC 2047 §2, RFC 2231 §5)
    static const QRegularExpression pattern(
        QStringLiteral("=\\?([^?*\\s]+)(?:\\*[^?\\s]*)?\\?([BbQq])\\?([^?\\s]*)\\?="));
    return pattern;
}

QByteArray decodedPayload(const QString& encoding, const QString& text)
{
    // The pattern admits only B or Q, so anything but B means Q.
    const char* codecName =
        encoding.compare(QLatin1String("b"), Qt::CaseInsensitive) == 0 ? "b" : "q";
    const KCodecs::Codec* codec = KCodecs::Codec::codecForName(codecName);
    return codec->decode(text.toLatin1());
}

QList<EncodedWord> encodedWords(const QString& value)
{
    QList<EncodedWord> words;
    auto it = encodedWordPattern().globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        words.append({match.capturedStart(), match.capturedEnd(), match.captured(1).toLatin1(),
                      decodedPayload(match.captured(2), match.captured(3))});
    }
    return words;
}

bool onlyWhiteSpaceBetween(const QString& value, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        if (!value.at(i).isSpace()) {
            return false;
        }
    }
    return true;
}

// Charsets compare case-insensitively, so "utf-8" and "UTF-8" words join one run.
bool continues(const QString& value, const EncodedWord& previous, const EncodedWord& next)
{
    return previous.charset.compare(next.charset, Qt::CaseInsensitive) == 0 &&
           onlyWhiteSpaceBetween(value, previous.end, next.start);
}

// ISO-2022-JP words each end by switching back to ASCII; ICU refuses an
// escape sequence directly followed by another, so the switch is dropped
// where the next word starts with its own escape sequence.
void appendBytes(QByteArray& joined, const QByteArray& next)
{
    // The three bytes ESC ( B are chopped only when the next word begins with ESC.
    if (joined.endsWith("\x1b(B") && next.startsWith('\x1b')) {
        joined.chop(3);
    }
    joined += next;
}

QString joinedWord(const EncodedWord& run)
{
    // Always written in B encoding under the run's own charset label.
    return QLatin1String("=?") + QLatin1String(run.charset) + QLatin1String("?B?") +
           QLatin1String(run.bytes.toBase64()) + QLatin1String("?=");
}

struct Run
{
    EncodedWord joined; // the words' bytes one after the other
    int words = 0;
};

// The runs of adjacent encoded-words in one charset, in order.
QList<Run> encodedWordRuns(const QString& text)
{
    const QList<EncodedWord> words = encodedWords(text);
    QList<Run> runs;
    for (qsizetype i = 0; i < words.size();) {
        // The run starts as a copy of its first word, so start stays that word's while end and
        // bytes grow with each following word.
        Run run{words.at(i), 1};
        qsizetype next = i + 1;
        while (next < words.size() && continues(text, words.at(next - 1), words.at(next))) {
            appendBytes(run.joined.bytes, words.at(next).bytes);
            run.joined.end = words.at(next).end;
            ++run.words;
            ++next;
        }
        runs.append(run);
        i = next;
    }
    return runs;
}

bool isUtf8Label(const QByteArray& charset)
{
    return charset.compare("utf-8", Qt::CaseInsensitive) == 0 ||
           charset.compare("us-ascii", Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray joinAdjacentEncodedWords(const QByteArray& value)
{
    // Without "?=" there can be no encoded-word, and the input comes back unchanged.
    if (!value.contains("?=")) {
        return value;
    }
    // Latin-1 keeps every byte, including raw 8-bit text beside the words.
    const QString text = QString::fromLatin1(value);
    QString result;
    qsizetype copied = 0;
    for (const Run& run : encodedWordRuns(text)) {
        // Single-word runs stay in the text exactly as they were.
        if (run.words > 1) {
            result += QStringView(text).mid(copied, run.joined.start - copied);
            result += joinedWord(run.joined);
            copied = run.joined.end;
        }
    }
    if (copied == 0) {
        return value;
    }
    result += QStringView(text).mid(copied);
    return result.toLatin1();
}

QByteArray utf8EncodedWords(const QByteArray& value, const QByteArray& tieBreak)
{
    if (!value.contains("?=")) {
        return value;
    }
    const QString text = QString::fromLatin1(value);
    QString result;
    qsizetype copied = 0;
    for (const Run& run : encodedWordRuns(text)) {
        // A lone UTF-8 or US-ASCII word is already in the target form. Multi-word runs in those
        // charsets are still merged into one word.
        if (run.words == 1 && isUtf8Label(run.joined.charset)) {
            continue;
        }
        const QByteArray utf8 = decodeText(run.joined.bytes, run.joined.charset, tieBreak).toUtf8();
        result += QStringView(text).mid(copied, run.joined.start - copied);
        result +=
            QLatin1String("=?UTF-8?B?") + QLatin1String(utf8.toBase64()) + QLatin1String("?=");
        copied = run.joined.end;
    }
    if (copied == 0) {
        return value;
    }
    result += QStringView(text).mid(copied);
    return result.toLatin1();
}

QString decodeEncodedWords(const QString& text, const QByteArray& tieBreak)
{
    if (!text.contains(QLatin1String("?="))) {
        return text;
    }
    QString result;
    qsizetype copied = 0;
    bool afterWord = false;
    for (const Run& run : encodedWordRuns(text)) {
        // RFC 2047 §6.2: white space between adjacent encoded-words is not
        // displayed.
        if (!afterWord || !onlyWhiteSpaceBetween(text, copied, run.joined.start)) {
            result += QStringView(text).mid(copied, run.joined.start - copied);
        }
        // The gaps inside a run are never copied, because the run spans from its first word's
        // start to its last word's end.
        result += decodeText(run.joined.bytes, run.joined.charset, tieBreak);
        copied = run.joined.end;
        afterWord = true;
    }
    return result + QStringView(text).mid(copied);
}

} // namespace quillbrook
