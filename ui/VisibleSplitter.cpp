/*
 * Replaces QSplitter's handles with ones filled in the window colour and crossed by a one-pixel
 * line through the middle, black or white, whichever contrasts; QSplitter calls createHandle for
 * each new handle.
 */
#include "VisibleSplitter.h"

#include "UiTexts.h"

#include <QPainter>
#include <QSplitterHandle>

namespace quillbrook {

namespace {

class VisibleSplitterHandle : public QSplitterHandle
{
public:
    VisibleSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
        : QSplitterHandle(orientation, parent)
    {
        setAccessibleName(texts::accessible::splitterHandle);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor window = palette().color(QPalette::Window);
        painter.fillRect(rect(), window);
        // Weighted brightness in 32nds: white (255,255,255) gives 8160/32 = 255, so the line is
        // black; windows below 128 get white.
        const int grey = (11 * window.red() + 16 * window.green() + 5 * window.blue()) / 32;
        painter.setPen(QPen(grey >= 128 ? Qt::black : Qt::white, 1, Qt::SolidLine, Qt::SquareCap,
                            Qt::BevelJoin));
        // A horizontal splitter puts panes side by side, so the line runs vertically, 2 px in from
        // each end.
        if (orientation() == Qt::Horizontal)
            painter.drawLine(width() / 2, 2, width() / 2, height() - 3);
        else
            painter.drawLine(2, height() / 2, width() - 3, height() / 2);
    }
};

} // namespace

VisibleSplitter::VisibleSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setHandleWidth(7);
}

QSplitterHandle* VisibleSplitter::createHandle()
{
    return new VisibleSplitterHandle(orientation(), this);
}

} // namespace quillbrook
