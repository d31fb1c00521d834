#include "CharsetGuess.h"

#include <QTextCodec>

#include <algorithm>

namespace quillbrook {

bool hasEightBitBytes(const QByteArray& bytes)
{
    return std::any_of(bytes.cbegin(), bytes.cend(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool isNonAsciiUtf8(const QByteArray& bytes)
{
    if (!hasEightBitBytes(bytes)) {
        return false;
    }
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool looksLikeIso2022Jp(const QByteArray& bytes)
{
    return !hasEightBitBytes(bytes) && (bytes.contains("\x1b$B") || bytes.contains("\x1b$@"));
}

QString utf8FromLatin1Reading(const QString& text)
{
    const bool latin1Only =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (!latin1Only) {
        return text;
    }
    const QByteArray bytes = text.toLatin1();
    return isNonAsciiUtf8(bytes) ? QString::fromUtf8(bytes) : text;
}

} // namespace quillbrook
