#pragma once

#include <QCheckBox>

namespace quillbrook {

// A check box that stays readable on dark palettes, where the style's accent
// colour would otherwise draw the check mark in a colour close to the text.
class FilterCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillbrook
