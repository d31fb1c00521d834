#include "KeyMoveWatch.h"

#include <QEvent>
#include <QTimer>

namespace quillbrook {

void KeyMoveWatch::watch(QObject* view)
{
    view->installEventFilter(this);
}

bool KeyMoveWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        pressing = true;
        // The view handles the press right after this filter, and changes its
        // current item (if at all) while doing so; the flag ends once it is
        // done.
        QTimer::singleShot(0, this, [this] { pressing = false; });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillbrook
