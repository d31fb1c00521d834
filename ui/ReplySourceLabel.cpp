/*
 * A focusable plain-text label that emits activated on a left click begun and ended inside it, or
 * on Space, Return or Enter. It does not emit while setActive(false) is in effect. Hover and focus
 * tint its background.
 */
#include "ReplySourceLabel.h"

#include "UiTexts.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace quillbrook {

ReplySourceLabel::ReplySourceLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setMinimumHeight(fontMetrics().lineSpacing());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(texts::accessible::replySource);
    setStyleSheet(QStringLiteral("QLabel:hover, QLabel:focus { background: palette(midlight); }"));
}

void ReplySourceLabel::mousePressEvent(QMouseEvent* event)
{
    // Remembers whether a left press began on the label, so a release whose press started
    // elsewhere is not taken as a click.
    pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ReplySourceLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the label, for example after dragging off it, cancels the click.
    const bool click =
        pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    pressed = false;
    if (click && enabledForActivation)
        emit activated();
    QLabel::mouseReleaseEvent(event);
}

void ReplySourceLabel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (enabledForActivation)
            emit activated();
        // The activation keys are consumed even while inactive, so they never reach the parent.
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

} // namespace quillbrook
