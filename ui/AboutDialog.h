#pragma once

#include <QDialog>
#include <QUrl>

class QListWidget;
class QListWidgetItem;

namespace quillbrook {

class LicenseBrowser;

// Names the program, its build, and shows the licence documents compiled
// into it. Links between the documents stay inside the dialog; web links go
// to the system browser.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

private:
    void showLicenseItem(QListWidgetItem* item);
    void openLicenseLink(const QUrl& url);
    static QUrl documentUrl(const QString& file);

    QListWidget* items = nullptr;
    LicenseBrowser* browser = nullptr;
};

} // namespace quillbrook
