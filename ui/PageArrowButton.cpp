/*
 * Gives a push button a previous or next chevron icon that is redrawn from the current palette and
 * window activation, both at construction and whenever either of them changes.
 */
#include "PageArrowButton.h"

#include "Icons.h"

#include <QEvent>

namespace quillbrook {

PageArrowButton::PageArrowButton(Direction direction, QWidget* parent)
    : QPushButton(parent), direction(direction)
{
    updateIcon();
}

void PageArrowButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // The base handler runs first, so palette() and isActiveWindow() already hold the new state
    // when the icon is redrawn.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
    case QEvent::StyleChange:
        updateIcon();
        break;
    default:
        break;
    }
}

void PageArrowButton::updateIcon()
{
    setIcon(drawPageArrowIcon(direction == Previous, palette(), isActiveWindow()));
}

} // namespace quillbrook
