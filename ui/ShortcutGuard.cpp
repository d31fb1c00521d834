#include "ShortcutGuard.h"

#include <QAction>
#include <QEvent>
#include <QWidget>

namespace quillbrook {

ShortcutGuard::ShortcutGuard(QAction* action, QWidget* window)
    : QObject(window), action(action), window(window)
{
    // The shortcut map drops repeated key presses for such an action before
    // they become a shortcut event.
    action->setAutoRepeat(false);
    steady.start();
    clock = [this] {
        return steady.elapsed();
    };
    activatedAt = clock();
    action->installEventFilter(this);
    window->installEventFilter(this);
}

void ShortcutGuard::setClock(Clock replacement)
{
    clock = std::move(replacement);
    activatedAt = clock();
}

bool ShortcutGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window && event->type() == QEvent::WindowActivate) {
        activatedAt = clock();
    } else if (watched == action && event->type() == QEvent::Shortcut &&
               clock() - activatedAt < settleMilliseconds) {
        // Swallowed: the key press is used up and acts nowhere else either.
        return true;
    }
    return false;
}

} // namespace quillbrook
