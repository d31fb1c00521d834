/*
 * A digits-only page number spin box that starts disabled with the range 1 to 1. validate refuses
 * non-digits outright, and fixup clamps whatever remains into the current range.
 */
#include "PageNumberBox.h"

namespace quillbrook {

PageNumberBox::PageNumberBox(QWidget* parent) : QSpinBox(parent)
{
    // With keyboard tracking off, valueChanged fires only on Enter or on focus loss, not on each
    // keystroke.
    setKeyboardTracking(false);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setRange(1, 1);
    setEnabled(false);
}

QValidator::State PageNumberBox::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return QValidator::Intermediate;
    // Any non-digit, including a sign, makes the input Invalid, so the keystroke is refused. An
    // out-of-range number stays Intermediate, so it can still be typed through.
    for (const QChar c : qAsConst(input)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QValidator::Invalid;
    }
    bool ok = false;
    const qlonglong value = input.toLongLong(&ok);
    if (ok && value >= minimum() && value <= maximum())
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

void PageNumberBox::fixup(QString& input) const
{
    if (input.isEmpty()) {
        input = QString::number(minimum());
        return;
    }
    bool ok = false;
    const qlonglong value = input.toLongLong(&ok);
    // Only a digit string too long for qlonglong fails here, for example twenty nines, and it is
    // taken as the maximum. Otherwise the value is clamped: 0 with the range 1..40 becomes "1".
    if (!ok) {
        input = QString::number(maximum());
        return;
    }
    input = QString::number(qBound<qlonglong>(minimum(), value, maximum()));
}

} // namespace quillbrook
