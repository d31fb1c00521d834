#pragma once

#include <QStyledItemDelegate>

namespace quillbrook {

// Paints the important star, the unread dot and the attachment clip, and
// reports clicks on the first two.
class BadgeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The square the badge is drawn in.
    static QRectF badgeRect(const QRect& cell);

signals:
    void badgeClicked(QModelIndex index);
};

} // namespace quillbrook
