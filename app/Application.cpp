#include "Application.h"

#include "ApplicationController.h"
#include "Diagnostics.h"
#include "MainWindow.h"
#include "MessageParser.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>

namespace quillbrook {

namespace {

constexpr int exitNoDataLocation = 1;
constexpr int exitCannotStart = 2;

int reportLockFailure(const QLockFile* lock)
{
    if (lock && lock->error() == QLockFile::LockFailedError) {
        QMessageBox::information(nullptr, QStringLiteral("Quillbrook"),
                                 QStringLiteral("Quillbrookはすでに起動しています。"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return 0;
    }
    QMessageBox::critical(
        nullptr, QStringLiteral("起動できません"),
        QStringLiteral("起動ロックを作成できません。保存先のアクセス権を確認してください。"),
        QMessageBox::Ok, QMessageBox::NoButton);
    return exitCannotStart;
}

// Kanji shared with Chinese have different glyph forms in Japanese; a
// Japanese family first keeps the text from being drawn with Chinese forms.
void preferJapaneseFont()
{
    const QStringList installed = QFontDatabase().families();
    for (const char* family :
         {"Noto Sans CJK JP", "Yu Gothic UI", "Meiryo UI", "Meiryo", "MS UI Gothic"}) {
        if (!installed.contains(QLatin1String(family)))
            continue;
        QFont font = QApplication::font();
        font.setFamily(QLatin1String(family));
        QApplication::setFont(font);
        return;
    }
}

// Qt's own texts (standard buttons, edit menus) in Japanese, like the rest.
void installQtTranslation(QApplication& application)
{
    auto* translator = new QTranslator(&application);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                         QStringLiteral("_"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

int runApplication(int& argc, char** argv)
{
    preferInterpretedRegularExpressions();
    auto application = std::make_unique<QApplication>(argc, argv);
    // Only the main window's own quit path ends the program, never a
    // background object releasing its last quit lock.
    QCoreApplication::setQuitLockEnabled(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    preferJapaneseFont();
    installQtTranslation(*application);

    const QString dataDirectory =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dataDirectory.isEmpty())
        return exitNoDataLocation;

    auto lock = std::make_unique<QLockFile>(dataDirectory + QStringLiteral("/quillbrook.lock"));
    // No age-based staleness: a lock is stale only when its process is gone.
    lock->setStaleLockTime(0);
    if (!QDir().mkpath(dataDirectory))
        return reportLockFailure(nullptr);
    if (!lock->tryLock(0))
        return reportLockFailure(lock.get());

    if (!diagnostics::start(dataDirectory + QStringLiteral("/diagnostics"))) {
        QMessageBox::critical(nullptr, QStringLiteral("診断ログを作成できません"),
                              QStringLiteral("保存先のアクセス権と空き容量を確認してください。\n") +
                                  dataDirectory,
                              QMessageBox::Ok, QMessageBox::NoButton);
        return exitCannotStart;
    }

    auto window = std::make_unique<MainWindow>(true, nullptr);
    const QString saslDirectory = qEnvironmentVariable(
        "QUILLBROOK_SASL_PATH", QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"));
    const QString databasePath = dataDirectory + QStringLiteral("/quillbrook.sqlite");
    auto controller =
        std::make_unique<ApplicationController>(window.get(), databasePath, saslDirectory);

    window->show();
    const int exitCode = QApplication::exec();

    // The work ends while everything it reports to still exists; the
    // destructors that follow only release.
    controller->shutdown();
    controller.reset();
    window.reset();
    diagnostics::cleanExit();
    lock->unlock();
    lock.reset();
    application.reset();
    return exitCode;
}

} // namespace quillbrook
