// The system settings dialog: what counts as a change, locking while saving
// and the discard question.

#include "SystemSettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using namespace quillbrook;

namespace {

// Builds the starting settings that every test opens the dialog with: a client id that is not the
// default, and the default-client box off, so the id and secret fields start enabled and editable.
SystemSettings initial()
{
    SystemSettings settings;
    settings.googleClientId = QStringLiteral("client.apps.example");
    settings.googleUseDefault = false;
    return settings;
}

// Finds a child widget by its object name; findChild returns null when no child of that type has
// that name.
template <typename T> T* child(QWidget& dialog, const char* name)
{
    return dialog.findChild<T*>(QLatin1String(name));
}

// Takes the first button box found in the dialog, and its Save button; the tests assume the dialog
// has only one box.
QPushButton* saveButton(QWidget& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
}

} // namespace

class SettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. The spy in savingLocksAndReportsBack reads a SystemSettings
    // argument back out of a QVariant, which needs that type known to the meta-type system.
    void initTestCase() { registerMetaTypes(); }
    void dirtyRules_data();
    void dirtyRules();
    void savingLocksAndReportsBack();
    void defaultClientDisablesFields();
    void cancelWithoutChangesAsksNothing();
    void cancelWithChangesAsks();
};

// Each row edits one line edit and says whether the dialog should then count as changed. The
// client id is compared after trimming, the secret is compared exactly, and the Microsoft client
// id, unset in initial(), counts as changed once it is filled.
void SettingsDialogTest::dirtyRules_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dirty");
    QTest::newRow("spaces around the client id") << "settingsGoogleClient"
                                                 << " client.apps.example  " << false;
    QTest::newRow("another client id") << "settingsGoogleClient"
                                       << "other" << true;
    QTest::newRow("a space added to the secret") << "settingsGoogleSecret"
                                                 << "s3cret " << true;
    QTest::newRow("the same secret") << "settingsGoogleSecret"
                                     << "s3cret" << false;
    QTest::newRow("microsoft client") << "settingsMicrosoftClient"
                                      << "ms-client" << true;
}

void SettingsDialogTest::dirtyRules()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, dirty);
    // A fresh dialog holds exactly its input, so Save starts disabled; "s3cret" is the stored
    // secret that the secret rows compare against.
    SystemSettingsDialog dialog(initial(), QStringLiteral("s3cret"));
    QVERIFY(!saveButton(dialog)->isEnabled());
    dialog.findChild<QLineEdit*>(field)->setText(text);
    QCOMPARE(saveButton(dialog)->isEnabled(), dirty);
    // A value changed and changed back is no change.
    auto* pageSize = child<QSpinBox>(dialog, "settingsPageSize");
    pageSize->setValue(50);
    QVERIFY(saveButton(dialog)->isEnabled());
    // Setting the page size back to 100 undoes that change, so the result again depends only on
    // the row's own field. Change is therefore judged against the values given at construction,
    // not by whether a widget was touched.
    pageSize->setValue(100);
    QCOMPARE(saveButton(dialog)->isEnabled(), dirty);
}

void SettingsDialogTest::savingLocksAndReportsBack()
{
    SystemSettingsDialog dialog(initial(), QStringLiteral("s3cret"));
    dialog.show();
    // The save is reported through saveRequested, with the settings as the first argument and the
    // secret as the second.
    QSignalSpy requests(&dialog, &SystemSettingsDialog::saveRequested);
    child<QSpinBox>(dialog, "settingsInterval")->setValue(120);
    child<QLineEdit>(dialog, "settingsGoogleClient")->setText(QStringLiteral("  new.client "));
    child<QLineEdit>(dialog, "settingsGoogleSecret")->setText(QStringLiteral(" new secret "));
    saveButton(dialog)->click();
    QCOMPARE(requests.count(), 1);
    const SystemSettings sent = requests.first().at(0).value<SystemSettings>();
    QCOMPARE(sent.refreshSeconds, 120);
    // The client id arrives trimmed, while the secret below keeps its spaces exactly as typed.
    QCOMPARE(sent.googleClientId, QStringLiteral("new.client"));
    QCOMPARE(requests.first().at(1).toString(), QStringLiteral(" new secret "));
    // Locked while saving; Escape does not close it.
    QVERIFY(!child<QSpinBox>(dialog, "settingsInterval")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog, "settingsGoogleClient")->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog, "settingsDefaultGoogle")->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    // A non-empty text means the save failed. It goes to the status label, the fields unlock, and
    // Save is enabled again because the edits are still unsaved.
    dialog.finishSave(QStringLiteral("設定値が範囲外です。"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("settingsStatus"))->text(),
             QStringLiteral("設定値が範囲外です。"));
    QVERIFY(child<QSpinBox>(dialog, "settingsInterval")->isEnabled());
    QVERIFY(saveButton(dialog)->isEnabled());
    saveButton(dialog)->click();
    // An empty text means success: the dialog accepts and hides.
    dialog.finishSave(QString());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void SettingsDialogTest::defaultClientDisablesFields()
{
    SystemSettingsDialog dialog(initial(), QStringLiteral("s3cret"));
    auto* useDefault = child<QCheckBox>(dialog, "settingsDefaultGoogle");
    QVERIFY(!useDefault->isChecked());
    // Switching to the default client disables the id and secret fields but keeps their text; the
    // switch by itself is a change, so it enables Save.
    useDefault->setChecked(true);
    QVERIFY(!child<QLineEdit>(dialog, "settingsGoogleClient")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog, "settingsGoogleSecret")->isEnabled());
    QCOMPARE(child<QLineEdit>(dialog, "settingsGoogleClient")->text(),
             QStringLiteral("client.apps.example"));
    QVERIFY(saveButton(dialog)->isEnabled());
}

void SettingsDialogTest::cancelWithoutChangesAsksNothing()
{
    SystemSettingsDialog dialog(initial(), QString());
    dialog.show();
    // With nothing changed, Escape closes the dialog at once and no question box appears.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}

void SettingsDialogTest::cancelWithChangesAsks()
{
    SystemSettingsDialog dialog(initial(), QString());
    dialog.show();
    child<QSpinBox>(dialog, "settingsParallelUpdates")->setValue(8);
    QString asked;
    // The question is a modal box run inside reject(), so the answer is given from a timer that
    // fires within that nested loop. The timer records the box text for the check made after
    // reject() returns.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        asked = box->text();
        // Cancel is the default button, so pressing Enter keeps the changes.
        QVERIFY(box->defaultButton() == box->button(QMessageBox::Cancel));
        box->button(QMessageBox::Cancel)->click();
    });
    dialog.reject();
    QCOMPARE(asked, QStringLiteral("保存していない変更を破棄しますか？"));
    // Cancel keeps the dialog open; the second round below chooses Discard, which closes it.
    QVERIFY(dialog.isVisible());
    QTimer::singleShot(50, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(QMessageBox::Discard)->click();
    });
    dialog.reject();
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(SettingsDialogTest)
#include "tst_settingsdialog.moc"
