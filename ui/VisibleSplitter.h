#pragma once

#include <QSplitter>

namespace quillbrook {

// A splitter whose handle is wide enough to grab and drawn with a line, so
// that the pane borders can be found on flat styles.
class VisibleSplitter : public QSplitter
{
    Q_OBJECT

public:
    explicit VisibleSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    QSplitterHandle* createHandle() override;
};

} // namespace quillbrook
