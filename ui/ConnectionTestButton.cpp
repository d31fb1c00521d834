/*
 * Draws the connection-test button itself. The style paints only the bezel, with no text. The
 * prefix and the passed or untested mark are then drawn as two runs centred together, the mark in
 * its own colour. The pass state lives in a dynamic Qt property, which testPassed and every
 * repaint read back.
 */
#include "ConnectionTestButton.h"

#include "UiTexts.h"

#include <QColor>
#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace quillbrook {

namespace {
const char* const passedProperty = "testPassed";
} // namespace

ConnectionTestButton::ConnectionTestButton(QWidget* parent) : QPushButton(parent)
{
    // Starts untested, so testPassed is false until setTestPassed(true) is called.
    setProperty(passedProperty, false);
    setText(texts::account::connectionTestPrefix + texts::account::untestedMark);
}

void ConnectionTestButton::setTestPassed(bool passed)
{
    setProperty(passedProperty, passed);
    update();
}

bool ConnectionTestButton::testPassed() const
{
    return property(passedProperty).toBool();
}

void ConnectionTestButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With the text cleared, the style draws only the frame and background; the label is drawn
    // below in two colours.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const bool passed = testPassed();
    const QString mark = passed ? texts::account::passedMark : texts::account::untestedMark;
    const QFontMetrics metrics(font());
    const int prefixWidth = metrics.horizontalAdvance(texts::account::connectionTestPrefix);
    const int markWidth = metrics.horizontalAdvance(mark);
    // The two runs are centred as one block: with a contents centre at x 100, a prefix 60 wide and
    // a mark 10 wide, the prefix starts at 100 - 35 = 65 and the mark at 125.
    const int left = contents.center().x() - (prefixWidth + markWidth) / 2;
    const Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;

    // The prefix follows the enabled state through the palette, while the mark keeps its fixed
    // colour either way.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    painter.setPen(palette().color(group, QPalette::ButtonText));
    painter.drawText(QRect(left, contents.top(), prefixWidth, contents.height()), alignment,
                     texts::account::connectionTestPrefix);
    painter.setPen(QColor(passed ? QStringLiteral("#008000") : QStringLiteral("#c00000")));
    painter.drawText(QRect(left + prefixWidth, contents.top(), markWidth + 2, contents.height()),
                     alignment, mark);
}

} // namespace quillbrook
