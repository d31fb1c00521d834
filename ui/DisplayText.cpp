/*
 * Rewrites a string for one-line display, one code point at a time. Tabs become spaces; controls,
 * format characters and line or paragraph separators become hex marks; everything else is copied.
 * A zero-width joiner inside an emoji sequence is the one format character left as it is.
 */
#include "DisplayText.h"

#include <QVector>

namespace quillbrook {

namespace {

bool actsUnseen(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// A zero-width joiner between two pictographs builds one emoji (a family, a
// profession) and hides nothing; anywhere else it is marked like the rest.
bool joinsEmoji(const QVector<uint>& codePoints, int at)
{
    constexpr uint zeroWidthJoiner = 0x200D;
    constexpr uint emojiPresentation = 0xFE0F;
    // A joiner at either end of the text lacks a neighbour on one side and is marked.
    if (codePoints.at(at) != zeroWidthJoiner || at == 0 || at + 1 >= codePoints.size())
        return false;
    const uint before = codePoints.at(at - 1);
    // An emoji presentation selector may sit between the pictograph and the joiner, so it counts
    // as a pictograph before it.
    const bool pictographBefore = before == emojiPresentation ||
                                  QChar::category(before) == QChar::Symbol_Other ||
                                  QChar::category(before) == QChar::Symbol_Modifier;
    return pictographBefore && QChar::category(codePoints.at(at + 1)) == QChar::Symbol_Other;
}

} // namespace

QString displayLine(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    // Working on UCS-4 code points keeps each surrogate pair together, so a character outside the
    // BMP is classified as one character.
    const QVector<uint> codePoints = text.toUcs4();
    for (int i = 0; i < codePoints.size(); ++i) {
        const char32_t codePoint = codePoints.at(i);
        // The tab test comes first because a tab is itself a control and would otherwise be
        // marked. Marks are padded to four uppercase hex digits, so U+0007 shows as "<U+0007>",
        // while longer code points keep all their digits.
        if (codePoint == U'\t')
            shown += QLatin1Char(' ');
        else if (actsUnseen(codePoint) && !joinsEmoji(codePoints, i))
            shown += QStringLiteral("<U+%1>").arg(
                QString::number(uint(codePoint), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            shown += QString::fromUcs4(&codePoint, 1);
    }
    return shown;
}

} // namespace quillbrook
