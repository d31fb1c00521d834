#pragma once

#include <QObject>

namespace quillbrook {

// Tells whether a view's current item is changing because of a key press,
// so that moving through a list by keyboard can wait until the cursor rests
// before it loads anything.
class KeyMoveWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Watches key presses sent to `view`.
    void watch(QObject* view);
    // True while a key press is being handled.
    bool active() const { return pressing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressing = false;
};

} // namespace quillbrook
