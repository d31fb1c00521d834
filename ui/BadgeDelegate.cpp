/*
 * Paints the badge cells of the message list and turns clicks on them into a signal. Each cell
 * first gets the normal item background without text. A star, dot or clip is then drawn in fixed
 * 16-unit coordinates, scaled into the square that badgeRect centres in the cell. A left-button
 * release inside that square in the first two columns emits badgeClicked.
 */
#include "BadgeDelegate.h"

#include "MessageListModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace quillbrook {

namespace {

// The palette group follows the enabled and active states; selected rows use the highlighted-text
// role so the outline stays visible against the highlight.
QColor badgeColour(const QStyleOptionViewItem& option)
{
    QPalette::ColorGroup group = QPalette::Inactive;
    if (!(option.state & QStyle::State_Enabled))
        group = QPalette::Disabled;
    else if (option.state & QStyle::State_Active)
        group = QPalette::Active;
    const QPalette::ColorRole role =
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    return option.palette.color(group, role);
}

void drawStar(QPainter& painter, bool important, const QColor& colour)
{
    QPolygonF star;
    // Ten points, 36 degrees apart from straight up, alternate between radius 7 and 3 around
    // (8,8), giving a five-pointed star inside the 16-unit square.
    for (int i = 0; i < 10; ++i) {
        const qreal angle = qDegreesToRadians(-90.0 + 36.0 * i);
        const qreal radius = i % 2 == 0 ? 7 : 3;
        star << QPointF(8 + radius * qCos(angle), 8 + radius * qSin(angle));
    }
    // An important message gets a filled gold star, any other an empty outline in the palette
    // colour.
    const QColor gold(255, 200, 0);
    painter.setPen(QPen(important ? gold : colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(important ? QBrush(gold) : Qt::NoBrush);
    painter.drawPolygon(star);
}

void drawDot(QPainter& painter, bool unread, const QColor& colour)
{
    painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Filled when unread, hollow when seen.
    painter.setBrush(unread ? QBrush(colour) : Qt::NoBrush);
    painter.drawEllipse(QRectF(4, 4, 8, 8));
}

void drawClip(QPainter& painter, const QColor& colour)
{
    QPainterPath path;
    path.moveTo(6, 6);
    path.lineTo(6, 11);
    path.cubicTo(6, 14, 10, 14, 10, 11);
    path.lineTo(10, 4);
    path.cubicTo(10, 0, 3, 0, 3, 4);
    path.lineTo(3, 11);
    path.cubicTo(3, 17, 13, 17, 13, 11);
    path.lineTo(13, 5);
    painter.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace

QRectF BadgeDelegate::badgeRect(const QRect& cell)
{
    // The side is the cell height less 4, capped at 16: height 20 gives 16, height 12 gives 8, and
    // below 5 it is 0, which makes paint skip the badge.
    const qreal side = cell.height() < 5 ? 0 : qMin(16, cell.height() - 4);
    return QRectF(cell.center().x() + 0.5 - side / 2, cell.center().y() + 0.5 - side / 2, side,
                  side);
}

void BadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const
{
    // Text is cleared so the stock drawing adds only background, selection and focus, and the
    // badge is the cell's only content.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    const QRectF square = badgeRect(option.rect);
    if (square.width() <= 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Translating then scaling lets the helpers draw in 16-by-16 units at any square size; save
    // and restore keep this transform and the brush from reaching later cells.
    painter->translate(square.topLeft());
    painter->scale(square.width() / 16.0, square.height() / 16.0);
    const QColor colour = badgeColour(option);
    switch (index.column()) {
    case MessageListModel::ImportantColumn:
        drawStar(*painter, index.data(MessageListModel::ImportantRole).toBool(), colour);
        break;
    case MessageListModel::UnreadColumn:
        drawDot(*painter, !index.data(MessageListModel::SeenRole).toBool(), colour);
        break;
    case MessageListModel::AttachmentColumn:
        if (index.data(MessageListModel::HasAttachmentsRole).toBool())
            drawClip(*painter, colour);
        break;
    default:
        break;
    }
    painter->restore();
}

bool BadgeDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Only the first two columns react; a left release inside the badge square is consumed,
    // anything else falls through to the default handling.
    if (event->type() == QEvent::MouseButtonRelease && index.column() <= 1) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            badgeRect(option.rect).contains(mouse->localPos())) {
            emit badgeClicked(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace quillbrook
