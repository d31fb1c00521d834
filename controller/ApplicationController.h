#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace quillbrook {

class MainWindow;

// The only place where the window, the dialogs and the services meet. It
// owns the services; the window is reached through a guarded pointer only.
class ApplicationController : public QObject
{
    Q_OBJECT

public:
    ApplicationController(MainWindow* window, const QString& databasePath,
                          const QString& saslPluginDirectory, QObject* parent = nullptr);
    ~ApplicationController() override;

private:
    QPointer<MainWindow> window;
    QString databasePath;
    QString saslPluginDirectory;
};

} // namespace quillbrook
