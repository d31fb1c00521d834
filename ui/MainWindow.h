#pragma once

#include <QMainWindow>

class QCloseEvent;
class QSystemTrayIcon;

namespace quillbrook {

// The main window. It never calls a service: it emits request signals and
// offers public operations through which the controller hands it results.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(bool trayEnabled, QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createTrayIcon();
    void showFromTray();
    void quitFromTray();

    QSystemTrayIcon* trayIcon = nullptr;
    bool quitting = false;
};

} // namespace quillbrook
