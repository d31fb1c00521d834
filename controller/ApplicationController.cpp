#include "ApplicationController.h"

#include "MainWindow.h"
#include "Records.h"

namespace quillbrook {

ApplicationController::ApplicationController(MainWindow* window, const QString& databasePath,
                                             const QString& saslPluginDirectory, QObject* parent)
    : QObject(parent), window(window), databasePath(databasePath),
      saslPluginDirectory(saslPluginDirectory)
{
    registerMetaTypes();
}

ApplicationController::~ApplicationController() = default;

} // namespace quillbrook
