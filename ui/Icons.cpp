/*
 * Paints every icon in code with QPainter onto transparent pixmaps. drawFolderIcon asks
 * folderPixmap for one 20×20 pixmap per colour group, and folderPixmap sets the pen from the
 * palette and leaves the outline to drawFolderShape. Folder icons are kept in a process-wide cache
 * keyed by shape and palette, the page arrows are drawn fresh on every call, and the window icon
 * uses fixed colours.
 */
#include "Icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPolygonF>

namespace quillbrook {

namespace {

// Draws outlines with whatever pen and brush the caller set, on a 20-unit grid; any index outside
// 0 to 6, including -1, falls to the plain folder of the default branch.
void drawFolderShape(QPainter& painter, int index, const QPalette& palette)
{
    switch (index) {
    case 0: // INBOX
    case 1: // Junk
        painter.drawRect(QRectF(2, 4, 15, 11));
        painter.drawLine(QPointF(2, 4), QPointF(9.5, 10));
        painter.drawLine(QPointF(17, 4), QPointF(9.5, 10));
        // Junk reuses the Inbox outline, then paints a base-colour patch that clears its
        // lower-right corner before the triangle and its mark are drawn there.
        if (index == 1) {
            painter.fillRect(QRectF(12, 10, 7, 9), palette.base());
            painter.drawPolygon(QPolygonF({{15.5, 10}, {19, 18}, {12, 18}}));
            painter.drawLine(QPointF(15.5, 13), QPointF(15.5, 15));
            painter.drawPoint(QPointF(15.5, 17));
        }
        break;
    case 2: // Drafts
        painter.drawPolygon(QPolygonF({{3, 17}, {4, 12}, {14, 2}, {18, 6}, {8, 16}}));
        painter.drawLine(QPointF(12, 4), QPointF(16, 8));
        break;
    case 3: // Sent
    case 4: // Outbox
        painter.drawPolygon(QPolygonF({{2, 3}, {18, 9}, {2, 16}, {6, 9}}));
        painter.drawLine(QPointF(6, 9), QPointF(18, 9));
        if (index == 4) {
            painter.drawLine(QPointF(10, 16), QPointF(18, 16));
            painter.drawLine(QPointF(15, 13), QPointF(18, 16));
            painter.drawLine(QPointF(15, 19), QPointF(18, 16));
        }
        break;
    case 5: // Trash
        painter.drawRect(QRectF(5, 6, 10, 12));
        painter.drawLine(QPointF(3, 5), QPointF(17, 5));
        painter.drawLine(QPointF(7, 2), QPointF(13, 2));
        painter.drawLine(QPointF(8, 9), QPointF(8, 15));
        painter.drawLine(QPointF(12, 9), QPointF(12, 15));
        break;
    case 6: // Archive
        painter.drawRect(QRectF(3, 7, 14, 11));
        painter.drawRect(QRectF(2, 3, 16, 4));
        painter.drawLine(QPointF(8, 11), QPointF(12, 11));
        break;
    default:
        painter.drawPolygon(QPolygonF({{2, 4}, {8, 4}, {10, 7}, {18, 7}, {18, 17}, {2, 17}}));
        break;
    }
}

QPixmap folderPixmap(int index, const QPalette& palette, QPalette::ColorGroup group)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen takes the Text colour of the requested group, 1.5 wide with round ends; with no
    // brush the shapes stay unfilled apart from Junk's patch.
    painter.setPen(QPen(palette.color(group, QPalette::Text), 1.5, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    drawFolderShape(painter, index, palette);
    return pixmap;
}

QPixmap arrowPixmap(bool previous, const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Only the x coordinates swap: with previous the outer ends sit at x 11 and the tip at x 5, so
    // the chevron points left.
    const qreal outer = previous ? 11 : 5;
    const qreal tip = previous ? 5 : 11;
    painter.drawPolyline(QPolygonF({{outer, 3}, {tip, 8}, {outer, 13}}));
    return pixmap;
}

} // namespace

QIcon drawWindowIcon()
{
    // Fixed colours, not the palette, so it looks the same in every theme; painter.end() finishes
    // drawing before the pixmap goes into the icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(45, 65, 90), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(235, 240, 245));
    painter.drawRoundedRect(QRectF(3, 7, 26, 19), 2, 2);
    painter.drawLine(QPointF(4, 9), QPointF(16, 18));
    painter.drawLine(QPointF(16, 18), QPointF(28, 9));
    painter.end();
    return QIcon(pixmap);
}

QIcon drawFolderIcon(int index, const QPalette& palette)
{
    // Drawn once per shape and palette: a tree of thousands of folders would
    // otherwise paint three pixmaps per folder on every rebuild.
    static QHash<QPair<int, qint64>, QIcon> cache;
    // The palette's cacheKey changes with the palette, so new colours miss the cache and get new
    // pixmaps.
    const QPair<int, qint64> key(index, palette.cacheKey());
    if (const auto cached = cache.constFind(key); cached != cache.cend())
        return *cached;
    // Dropped whole, not trimmed: with 65 entries stored, the next miss clears it and starts again
    // with one.
    if (cache.size() > 64)
        cache.clear();
    QIcon& icon = cache[key];
    icon.addPixmap(folderPixmap(index, palette, QPalette::Active), QIcon::Normal, QIcon::Off);
    icon.addPixmap(folderPixmap(index, palette, QPalette::Active), QIcon::Active, QIcon::Off);
    icon.addPixmap(folderPixmap(index, palette, QPalette::Disabled), QIcon::Disabled, QIcon::Off);
    return icon;
}

QIcon drawPageArrowIcon(bool previous, const QPalette& palette, bool windowActive)
{
    // An inactive window draws its arrows in the Inactive button text colour; the disabled pixmap
    // ignores windowActive.
    const QPalette::ColorGroup group = windowActive ? QPalette::Active : QPalette::Inactive;
    QIcon icon;
    const QPixmap normal = arrowPixmap(previous, palette.color(group, QPalette::ButtonText));
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(normal, QIcon::Active);
    icon.addPixmap(arrowPixmap(previous, palette.color(QPalette::Disabled, QPalette::ButtonText)),
                   QIcon::Disabled);
    return icon;
}

} // namespace quillbrook
