#include "EncodedWords.h"

#include <KCodecs/KCodecs>

#include <QRegularExpression>

namespace quillbrook {

namespace {

struct EncodedWord
{
    qsizetype start = 0;
    qsizetype end = 0;
    QByteArray charset;
    QByteArray bytes;
};

const QRegularExpression& encodedWordPattern()
{
    // =?charset[*language]?B|Q?text?= (RFC 2047 §2, RFC 2231 §5)
    static const QRegularExpression pattern(
        QStringLiteral("=\\?([^?*\\s]+)(?:\\*[^?\\s]*)?\\?([BbQq])\\?([^?\\s]*)\\?="));
    return pattern;
}

QByteArray decodedPayload(const QString& encoding, const QString& text)
{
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
    if (joined.endsWith("\x1b(B") && next.startsWith('\x1b')) {
        joined.chop(3);
    }
    joined += next;
}

QString joinedWord(const EncodedWord& run)
{
    return QLatin1String("=?") + QLatin1String(run.charset) + QLatin1String("?B?") +
           QLatin1String(run.bytes.toBase64()) + QLatin1String("?=");
}

} // namespace

QByteArray joinAdjacentEncodedWords(const QByteArray& value)
{
    if (!value.contains("?=")) {
        return value;
    }
    // Latin-1 keeps every byte, including raw 8-bit text beside the words.
    const QString text = QString::fromLatin1(value);
    const QList<EncodedWord> words = encodedWords(text);
    QString result;
    qsizetype copied = 0;
    bool joined = false;
    for (qsizetype i = 0; i < words.size();) {
        EncodedWord run = words.at(i);
        qsizetype next = i + 1;
        while (next < words.size() && continues(text, words.at(next - 1), words.at(next))) {
            appendBytes(run.bytes, words.at(next).bytes);
            run.end = words.at(next).end;
            ++next;
        }
        if (next - i > 1) {
            result += QStringView(text).mid(copied, run.start - copied);
            result += joinedWord(run);
            copied = run.end;
            joined = true;
        }
        i = next;
    }
    if (!joined) {
        return value;
    }
    result += QStringView(text).mid(copied);
    return result.toLatin1();
}

} // namespace quillbrook
