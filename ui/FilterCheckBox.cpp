/*
 * Paints the check box through the style with a copy of its palette. On a dark palette the
 * highlight colour in that copy is greyed, so the check mark stands apart from the text.
 */
#include "FilterCheckBox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace quillbrook {

namespace {

QColor greyOf(const QColor& colour)
{
    // A weighted average whose weights sum to 32, with green counting most: pure red (255, 0, 0)
    // gives 11 * 255 / 32 = 87.
    const int grey = (11 * colour.red() + 16 * colour.green() + 5 * colour.blue()) / 32;
    return QColor(grey, grey, grey, colour.alpha());
}

} // namespace

void FilterCheckBox::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the option's copy changes; the widget's own palette is left untouched.
    QPalette& palette = option.palette;
    // A window background darker than its text marks a dark palette; light palettes are drawn
    // unchanged.
    if (palette.color(QPalette::Window).lightness() <
        palette.color(QPalette::WindowText).lightness()) {
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // Qt 5 has no Accent role; Highlight is what the styles use for it.
            palette.setColor(group, QPalette::Highlight,
                             greyOf(palette.color(group, QPalette::Highlight)));
        }
    }
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_CheckBox, option);
}

} // namespace quillbrook
