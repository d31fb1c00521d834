#include "MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QStatusBar>
#include <QSystemTrayIcon>

namespace quillbrook {

MainWindow::MainWindow(bool trayEnabled, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillbrook"));
    statusBar()->showMessage(QStringLiteral("アカウント設定を読み込み中..."));
    if (trayEnabled && QSystemTrayIcon::isSystemTrayAvailable())
        createTrayIcon();
}

MainWindow::~MainWindow() = default;

void MainWindow::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(windowIcon(), this);
    trayIcon->setToolTip(QStringLiteral("Quillbrook"));
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("表示")), &QAction::triggered, this,
            &MainWindow::showFromTray);
    connect(menu->addAction(QStringLiteral("終了")), &QAction::triggered, this,
            &MainWindow::quitFromTray);
    trayIcon->setContextMenu(menu);
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showFromTray();
            });
    trayIcon->show();
}

void MainWindow::showFromTray()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::quitFromTray()
{
    quitting = true;
    if (trayIcon)
        trayIcon->hide();
    close();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // With a visible tray icon the program keeps running in the tray; only
    // the tray's quit entry ends it.
    if (!quitting && trayIcon && trayIcon->isVisible() &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // The application disables quit locks, which in Qt 5 also stops the
    // implicit quit on the last window closed; closing this window is the
    // program's quit path, so end the event loop explicitly.
    if (event->isAccepted())
        QCoreApplication::quit();
}

} // namespace quillbrook
