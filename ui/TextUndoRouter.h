#pragma once

#include <QObject>
#include <QPointer>

#include <utility>

class QWidget;

namespace quillbrook {

// Undo and Redo of the main window are shared by typing and the mail
// history: while an editable line or text field of the program has the
// keyboard focus, they act on that field's typing. This follows the focus
// and the focused field, and tells when what the actions would do may have
// changed.
class TextUndoRouter : public QObject
{
    Q_OBJECT

public:
    explicit TextUndoRouter(QObject* parent = nullptr);

    // Undoes or redoes typing in the focused editable field; false when no
    // such field has the focus, so the history takes the request.
    bool apply(bool redo);
    // What Undo and Redo can do now, given what the history can.
    std::pair<bool, bool> available(bool historyCanUndo, bool historyCanRedo) const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focus);

    // The focused line or text field, also while it is read-only: it may
    // become editable again without losing the focus.
    QPointer<QWidget> field;
};

} // namespace quillbrook
