#pragma once

#include <QSpinBox>

namespace quillbrook {

// The page number field: digits only, checked against the page range.
class PageNumberBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit PageNumberBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};

} // namespace quillbrook
