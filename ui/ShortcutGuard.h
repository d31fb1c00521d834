#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <utility>

class QAction;
class QWidget;

namespace quillbrook {

// Lets an action's keyboard shortcut act only on a deliberate key press in its
// window: never on auto-repeat, and not until the window has been active for a
// moment. The keystroke that opened or raised the window from another one,
// held down or pressed twice in a hurry, must not also act here. Choosing the
// action from its menu is never held back.
class ShortcutGuard : public QObject
{
    Q_OBJECT

public:
    // Milliseconds on a steady scale.
    using Clock = std::function<qint64()>;
    static constexpr qint64 settleMilliseconds = 1000;

    ShortcutGuard(QAction* action, QWidget* window);

    // Replaces the clock (tests step one by hand) and starts the hold anew on
    // it, as if the window had just become active.
    void setClock(Clock replacement);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* action;
    QWidget* window;
    QElapsedTimer steady;
    Clock clock;
    qint64 activatedAt = 0;
};

} // namespace quillbrook
