// The system settings dialog and the save that keeps the settings file and
// the Google client secret in the credential store consistent.

#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "ControllerTexts.h"
#include "CredentialStore.h"
#include "MainWindow.h"
#include "SystemSettingsDialog.h"

#include <QSettings>

namespace quillbrook {

// Only one settings dialog exists at a time: a second request brings the open one to the front, so
// saveSettings always answers the dialog this pointer names.
void ApplicationController::openSystemSettings()
{
    if (settingsDialog) {
        settingsDialog->raise();
        settingsDialog->activateWindow();
        return;
    }
    if (!secretsReady) {
        // A keychain that was locked at start-up may be open now: ask again
        // instead of locking the settings for the whole session.
        showStatus(texts::controller::secretStoreNotReady);
        readGoogleClientSecret(true);
        return;
    }
    // The dialog starts from the controller's current settings and secret, which change only after
    // a save has gone through to both stores.
    settingsDialog = new SystemSettingsDialog(settings, googleClientSecret, window);
    settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
    settingsDialog->setWindowModality(Qt::WindowModal);
    connect(settingsDialog, &SystemSettingsDialog::saveRequested, this,
            &ApplicationController::saveSettings);
    settingsDialog->open();
}

// The secret is written to the credential store first and the settings file second. If the file
// then fails, writeSettingsFile puts the old secret back, so the two stores never keep halves of
// different saves.
void ApplicationController::saveSettings(const SystemSettings& newSettings,
                                         const QString& newSecret)
{
    // Out-of-range values are refused before either store is touched.
    if (!newSettings.isWithinLimits()) {
        settingsDialog->finishSave(texts::controller::settingsOutOfRange);
        return;
    }
    // The old secret is copied now because the rollback in writeSettingsFile needs it after the
    // asynchronous write has finished.
    const QString oldSecret = googleClientSecret;
    QPointer<ApplicationController> self(this);
    credentialStore->write(
        googleClientSecretKey(), newSecret,
        [self, newSettings, newSecret, oldSecret](const QString&, const QString& error) {
            // If the controller or the dialog has gone by the time the write returns, the settings
            // file is not written.
            if (!self || !self->settingsDialog)
                return;
            if (!error.isEmpty()) {
                self->settingsDialog->finishSave(error);
                return;
            }
            self->writeSettingsFile(newSettings, newSecret, oldSecret);
        });
}

void ApplicationController::writeSettingsFile(const SystemSettings& newSettings,
                                              const QString& newSecret, const QString& oldSecret)
{
    using namespace settingkeys;
    QSettings store;
    // Only keys that existed are remembered, so the rollback can remove the ones this save added
    // instead of writing empty values.
    QHash<QString, QVariant> before;
    for (const QString name : savedKeys) {
        if (store.contains(name))
            before.insert(name, store.value(name));
    }
    store.setValue(pageSize.key, newSettings.pageSize);
    store.setValue(refreshSeconds.key, newSettings.refreshSeconds);
    store.setValue(googleClientId, newSettings.googleClientId);
    store.setValue(googleConfigured, true);
    store.setValue(parallelUpdates.key, newSettings.parallelUpdates);
    store.setValue(microsoftClientId, newSettings.microsoftClientId);
    store.setValue(googleUseDefault, newSettings.googleUseDefault);
    store.setValue(microsoftUseDefault, newSettings.microsoftUseDefault);
    // sync flushes the file so that status reports whether it was actually written.
    store.sync();
    if (store.status() != QSettings::NoError) {
        // Put both stores back as they were.
        for (const QString name : savedKeys) {
            if (before.contains(name))
                store.setValue(name, before.value(name));
            else
                store.remove(name);
        }
        store.sync();
        QPointer<ApplicationController> self(this);
        // The failure text depends on whether the old secret could be restored, which tells the
        // user whether the credential store now disagrees with the file.
        credentialStore->write(
            googleClientSecretKey(), oldSecret, [self](const QString&, const QString& error) {
                if (!self || !self->settingsDialog)
                    return;
                self->settingsDialog->finishSave(
                    error.isEmpty() ? texts::controller::settingsNotSaved
                                    : texts::controller::settingsAndSecretNotRestored);
            });
        return;
    }
    // Memory, the broker and the window take the new values only after both stores succeeded.
    settings = newSettings;
    googleClientSecret = newSecret;
    broker->setClientSettings(settings, googleClientSecret);
    if (window)
        window->applySettings(settings);
    settingsDialog->finishSave(QString());
    processNext();
}

} // namespace quillbrook
