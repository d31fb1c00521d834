/*
 * Message list view that allows dragging out as a copy and selecting several rows, and keeps its
 * sideways scroll when a row is brought into view.
 */
#include "MessageTreeView.h"

#include <QScrollBar>

namespace quillbrook {

MessageTreeView::MessageTreeView(QWidget* parent) : QTreeView(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void MessageTreeView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // The base scroll may move the list sideways to show the index, so the offset is saved before
    // it and restored after it.
    const int horizontal = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(horizontal);
}

} // namespace quillbrook
