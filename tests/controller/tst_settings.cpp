// Loading and saving the system settings through the controller: range
// checks, the two-store save and its rollback, with the real Secret Service.

#include "ApplicationController.h"
#include "CredentialStore.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "SystemSettingsDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using namespace quillbrook;

namespace {

// Reads the Google client secret through readNow on a fresh CredentialStore. Any read error turns
// into the marker "<error>", so a failed read can never match an expected secret such as "old" or
// "new".
QString readSecret()
{
    CredentialStore store(QStringLiteral("Quillbrook"));
    const StoredValue stored = readNow(store, googleClientSecretKey());
    return stored.error.isEmpty() ? stored.value : QStringLiteral("<error>");
}

// Seeds the secret that a test starts from. storeNow returns an empty string on success, so any
// error text fails the comparison.
void writeSecret(const QString& value)
{
    CredentialStore store(QStringLiteral("Quillbrook"));
    QCOMPARE(storeNow(store, googleClientSecretKey(), value), QString());
}

} // namespace

// Each test slot opens its own window and controller through openDialog. cleanup destroys them and
// removes what the settings file path holds, so the next test starts from an empty store.
class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outOfRangeValuesReset();
    void saveWritesBothStores();
    void unwritableFileKeepsOldSettingsAndSecret();

private:
    SystemSettingsDialog* openDialog();

    // Holds both the XDG config home and the settings database for the whole test case; it is
    // removed when the test object is destroyed.
    QTemporaryDir directory;
    QString configHome;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
};

void SettingsTest::initTestCase()
{
    registerMetaTypes();
    // With XDG_CONFIG_HOME set, these two names place the QSettings file at
    // configHome/Quillbrook/Quillbrook.conf, the path that cleanup and the unwritable-file test
    // use.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    // A settings store of the test's own; Qt resolves its place once.
    configHome = directory.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(configHome));
    // This must happen before the first QSettings is created, because later changes to the
    // variable are not seen.
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
}

void SettingsTest::init()
{
    // Drops keys saved by an earlier test, so every test reads default values unless it writes its
    // own first.
    QSettings().clear();
}

void SettingsTest::cleanup()
{
    // The controller was given window.get(), so it is destroyed before the window it points to.
    controller.reset();
    window.reset();
    // Removes the directory that unwritableFileKeepsOldSettingsAndSecret creates in place of the
    // settings file, so later tests can write the file again.
    QDir(configHome + QStringLiteral("/Quillbrook/Quillbrook.conf")).removeRecursively();
}

SystemSettingsDialog* SettingsTest::openDialog()
{
    window = std::make_unique<MainWindow>(false);
    window->show();
    controller = std::make_unique<ApplicationController>(
        window.get(), directory.filePath(QStringLiteral("settings.sqlite")), QString());
    // The secret read at start-up may still be running: ask until it opens.
    SystemSettingsDialog* dialog = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Each poll triggers the action again until a dialog child exists. If none appears
            // within 10000 ms, dialog stays null and the caller's QVERIFY(dialog) fails.
            window->findChild<QAction*>(QStringLiteral("systemSettingsAction"))->trigger();
            dialog = window->findChild<SystemSettingsDialog*>();
            return dialog != nullptr;
        },
        10000);
    return dialog;
}

void SettingsTest::outOfRangeValuesReset()
{
    {
        // The inner scope destroys this QSettings so its values are synced before the controller
        // reads them.
        QSettings stored;
        stored.setValue(QStringLiteral("display/pageSize"), 5000);
        stored.setValue(QStringLiteral("refresh/seconds"), 77);
        stored.setValue(QStringLiteral("refresh/parallelUpdates"), 3);
        stored.setValue(QStringLiteral("google/clientId"), QStringLiteral("own.client"));
    }
    SystemSettingsDialog* dialog = openDialog();
    QVERIFY(dialog);
    // Out-of-range stored values come back replaced: page size 5000 shows as 100, interval 77 as
    // 30, and 3 parallel updates as 4.
    QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("settingsPageSize"))->value(), 100);
    QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("settingsInterval"))->value(), 30);
    QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("settingsParallelUpdates"))->value(), 4);
    // The client id survives, and without a flag it means the own registration.
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("settingsGoogleClient"))->text(),
             QStringLiteral("own.client"));
    QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("settingsDefaultGoogle"))->isChecked());
}

void SettingsTest::saveWritesBothStores()
{
    writeSecret(QStringLiteral("old"));
    SystemSettingsDialog* dialog = openDialog();
    QVERIFY(dialog);
    // QPointer becomes null when the dialog is deleted, so waiting for !guard checks that a
    // successful save closes and destroys the dialog.
    QPointer<SystemSettingsDialog> guard(dialog);
    dialog->findChild<QSpinBox*>(QStringLiteral("settingsInterval"))->setValue(120);
    dialog->findChild<QLineEdit*>(QStringLiteral("settingsGoogleSecret"))
        ->setText(QStringLiteral("new"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
    QSettings stored;
    QCOMPARE(stored.value(QStringLiteral("refresh/seconds")).toInt(), 120);
    // Saving a secret also sets the configured flag in the settings file.
    QCOMPARE(stored.value(QStringLiteral("google/configured")).toBool(), true);
    QCOMPARE(readSecret(), QStringLiteral("new"));
}

void SettingsTest::unwritableFileKeepsOldSettingsAndSecret()
{
    writeSecret(QStringLiteral("old"));
    // A directory where the settings file belongs: nothing can be written.
    const QString file = configHome + QStringLiteral("/Quillbrook/Quillbrook.conf");
    // Any real file is removed first, so mkpath can create a directory under the file's own name.
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file));
    SystemSettingsDialog* dialog = openDialog();
    QVERIFY(dialog);
    dialog->findChild<QSpinBox*>(QStringLiteral("settingsPageSize"))->setValue(50);
    dialog->findChild<QLineEdit*>(QStringLiteral("settingsGoogleSecret"))
        ->setText(QStringLiteral("new"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    auto* status = dialog->findChild<QLabel*>(QStringLiteral("settingsStatus"));
    // Waits up to 10000 ms for the label to show the save-failure text.
    QTRY_COMPARE_WITH_TIMEOUT(
        status->text(),
        QStringLiteral("設定ファイルを保存できませんでした。変更は適用していません。"), 10000);
    // The dialog stays open, and the secret store still holds "old" although "new" was entered:
    // the failed file write left the secret unchanged.
    QVERIFY(dialog->isVisible());
    QCOMPARE(readSecret(), QStringLiteral("old"));
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
