#pragma once

#include <QTreeView>

namespace quillbrook {

// The message list view. Selecting a row never scrolls the list sideways.
class MessageTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit MessageTreeView(QWidget* parent = nullptr);

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
};

} // namespace quillbrook
