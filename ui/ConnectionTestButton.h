#pragma once

#include <QPushButton>

namespace quillbrook {

// The account dialog's test button. Its text stays readable for tests and
// accessibility, but it paints the prefix in the normal text colour and the
// mark in green or red after it, so that the state is seen at a glance.
class ConnectionTestButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ConnectionTestButton(QWidget* parent = nullptr);

    // The property "testPassed" chooses the mark; setting it repaints.
    void setTestPassed(bool passed);
    bool testPassed() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillbrook
