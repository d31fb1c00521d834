#pragma once

#include <QLabel>

namespace quillbrook {

// The composer's link to the message being answered: a click (press and
// release inside), Space, Return or Enter while focused activates it.
class ReplySourceLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ReplySourceLabel(const QString& text, QWidget* parent = nullptr);

    void setActive(bool active) { enabledForActivation = active; }

signals:
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool enabledForActivation = true;
    bool pressed = false;
};

} // namespace quillbrook
