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

} // namespace

QString displayLine(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const uint value : text.toUcs4()) {
        const char32_t codePoint = value;
        if (codePoint == U'\t')
            shown += QLatin1Char(' ');
        else if (actsUnseen(codePoint))
            shown += QStringLiteral("<U+%1>").arg(
                QString::number(uint(codePoint), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            shown += QString::fromUcs4(&codePoint, 1);
    }
    return shown;
}

} // namespace quillbrook
