#pragma once

#include <QPushButton>

namespace quillbrook {

// The previous / next page button; its chevron follows the palette.
class PageArrowButton : public QPushButton
{
    Q_OBJECT

public:
    enum Direction { Previous, Next };
    explicit PageArrowButton(Direction direction, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    Direction direction;
};

} // namespace quillbrook
