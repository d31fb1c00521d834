/*
 * Event filter that records, per watched editor, whether an input method is composing or has just
 * committed, and swallows Return and Enter key presses and shortcut overrides in either state.
 */
#include "InputMethodGuard.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace quillbrook {

InputMethodGuard::InputMethodGuard(QObject* parent) : QObject(parent) {}

void InputMethodGuard::watch(QWidget* editor)
{
    editor->installEventFilter(this);
    // A destroyed editor leaves both sets, so a later object at the same address starts clean.
    connect(editor, &QObject::destroyed, this, [this](QObject* gone) {
        composing.remove(gone);
        justCommitted.remove(gone);
    });
}

bool InputMethodGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::InputMethod) {
        const auto* input = static_cast<QInputMethodEvent*>(event);
        if (!input->preeditString().isEmpty()) {
            composing.insert(watched);
        } else if (composing.remove(watched) || !input->commitString().isEmpty()) {
            justCommitted.insert(watched);
            // The mark lasts until zero-delay timers next run, covering an Enter delivered right
            // after the commit.
            QTimer::singleShot(0, this, [this, watched] { justCommitted.remove(watched); });
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (composing.contains(watched) || justCommitted.contains(watched))) {
            event->accept();
            return true;
        }
    }
    return false;
}

} // namespace quillbrook
