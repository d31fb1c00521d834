/*
 * Edits the page size, refresh interval, parallel updates and the Gmail and Outlook OAuth client
 * settings, plus the Google client secret. Every field change rechecks whether the values differ
 * from those given at construction; only then is Save enabled. Save emits saveRequested and locks
 * the whole dialog until finishSave reports the outcome. Success closes the dialog, while an error
 * is shown and unlocks it. reject refuses to close during a save and asks before discarding edits.
 */
#include "SystemSettingsDialog.h"

#include "UiTexts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quillbrook {

namespace {

// Builds a spin box whose range comes from the setting's own limits; the object name lets the
// widget be found by name.
QSpinBox* spinBox(const char* name, const settingkeys::Number& setting, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(setting.minimum, setting.maximum);
    box->setValue(value);
    return box;
}

// Builds a named line edit preset to the given text.
QLineEdit* lineEdit(const char* name, const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

SystemSettingsDialog::SystemSettingsDialog(const SystemSettings& settings, const QString& secret,
                                           QWidget* parent)
    : QDialog(parent), initialSettings(settings), initialSecret(secret)
{
    setObjectName(QStringLiteral("systemSettingsDialog"));
    setWindowTitle(texts::action::systemSettings);
    auto* layout = new QFormLayout(this);

    auto* display = new QGroupBox(texts::settings::displayGroup, this);
    display->setObjectName(QStringLiteral("settingsDisplayGroup"));
    auto* displayForm = new QFormLayout(display);
    // Each group's widgets are parented to their group box, which the outer form places in the
    // dialog.
    pageSize = spinBox("settingsPageSize", settingkeys::pageSize, settings.pageSize, display);
    displayForm->addRow(texts::settings::pageSize, pageSize);
    layout->addRow(display);

    auto* refresh = new QGroupBox(texts::settings::refreshGroup, this);
    refresh->setObjectName(QStringLiteral("settingsRefreshGroup"));
    auto* refreshForm = new QFormLayout(refresh);
    parallelUpdates = spinBox("settingsParallelUpdates", settingkeys::parallelUpdates,
                              settings.parallelUpdates, refresh);
    interval =
        spinBox("settingsInterval", settingkeys::refreshSeconds, settings.refreshSeconds, refresh);
    refreshForm->addRow(texts::settings::parallelUpdates, parallelUpdates);
    refreshForm->addRow(texts::settings::interval, interval);
    layout->addRow(refresh);

    auto* oauth = new QGroupBox(texts::settings::oauthGroup, this);
    oauth->setObjectName(QStringLiteral("settingsOAuthGroup"));
    auto* oauthLayout = new QVBoxLayout(oauth);
    // Gmail and Outlook are provider names and are not run through the translated texts.
    auto* gmail = new QGroupBox(QStringLiteral("Gmail"), oauth);
    auto* gmailForm = new QFormLayout(gmail);
    defaultGoogle = new QCheckBox(texts::settings::useDefaultClient, gmail);
    defaultGoogle->setObjectName(QStringLiteral("settingsDefaultGoogle"));
    defaultGoogle->setChecked(settings.googleUseDefault);
    googleClient = lineEdit("settingsGoogleClient", settings.googleClientId, gmail);
    googleSecret = lineEdit("settingsGoogleSecret", secret, gmail);
    // The secret is masked while typed; only Gmail has a secret field.
    googleSecret->setEchoMode(QLineEdit::Password);
    gmailForm->addRow(defaultGoogle);
    gmailForm->addRow(texts::settings::clientId, googleClient);
    gmailForm->addRow(texts::settings::clientSecret, googleSecret);
    auto* outlook = new QGroupBox(QStringLiteral("Outlook"), oauth);
    auto* outlookForm = new QFormLayout(outlook);
    defaultMicrosoft = new QCheckBox(texts::settings::useDefaultClient, outlook);
    defaultMicrosoft->setObjectName(QStringLiteral("settingsDefaultMicrosoft"));
    defaultMicrosoft->setChecked(settings.microsoftUseDefault);
    microsoftClient = lineEdit("settingsMicrosoftClient", settings.microsoftClientId, outlook);
    outlookForm->addRow(defaultMicrosoft);
    outlookForm->addRow(texts::settings::clientId, microsoftClient);
    oauthLayout->addWidget(gmail);
    oauthLayout->addWidget(outlook);
    layout->addRow(oauth);

    status = new QLabel(this);
    status->setObjectName(QStringLiteral("settingsStatus"));
    // Plain text, so an error message is never read as markup.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addRow(status);
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    layout->addRow(buttons);
    // Save goes through save rather than accept, so the dialog stays open until finishSave.
    connect(buttons, &QDialogButtonBox::accepted, this, &SystemSettingsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &SystemSettingsDialog::reject);

    // Any edit re-evaluates isDirty, so Save is enabled after a change and disabled again when a
    // value returns to where it started.
    for (QSpinBox* box : {pageSize, interval, parallelUpdates})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this,
                &SystemSettingsDialog::updateSaveButton);
    for (QLineEdit* edit : {googleClient, googleSecret, microsoftClient})
        connect(edit, &QLineEdit::textChanged, this, &SystemSettingsDialog::updateSaveButton);
    // A checkbox also changes which client fields are editable.
    for (QCheckBox* box : {defaultGoogle, defaultMicrosoft})
        connect(box, &QCheckBox::toggled, this, [this] {
            updateFieldStates();
            updateSaveButton();
        });
    // Sets the initial enabled states; Save starts disabled because nothing differs yet.
    updateFieldStates();
    updateSaveButton();
    // The width is 560, and the height is as much as the contents need.
    resize(560, sizeHint().height());
}

SystemSettings SystemSettingsDialog::currentSettings() const
{
    SystemSettings settings;
    settings.pageSize = pageSize->value();
    settings.refreshSeconds = interval->value();
    settings.parallelUpdates = parallelUpdates->value();
    // Client IDs are trimmed, so a stray space alone does not count as a change. The secret is
    // compared and sent untrimmed.
    settings.googleClientId = googleClient->text().trimmed();
    settings.microsoftClientId = microsoftClient->text().trimmed();
    settings.googleUseDefault = defaultGoogle->isChecked();
    settings.microsoftUseDefault = defaultMicrosoft->isChecked();
    return settings;
}

bool SystemSettingsDialog::isDirty() const
{
    return currentSettings() != initialSettings || googleSecret->text() != initialSecret;
}

void SystemSettingsDialog::updateFieldStates()
{
    defaultGoogle->setEnabled(!saving);
    defaultMicrosoft->setEnabled(!saving);
    // A client's own fields are editable only when its default client is not chosen, and nothing
    // is editable while saving.
    googleClient->setEnabled(!saving && !defaultGoogle->isChecked());
    googleSecret->setEnabled(!saving && !defaultGoogle->isChecked());
    microsoftClient->setEnabled(!saving && !defaultMicrosoft->isChecked());
}

void SystemSettingsDialog::updateSaveButton()
{
    // Save is enabled only while not saving and when something differs.
    buttons->button(QDialogButtonBox::Save)->setEnabled(!saving && isDirty());
}

void SystemSettingsDialog::save()
{
    // Ignores a Save triggered while nothing has changed.
    if (!isDirty())
        return;
    saving = true;
    // The spin boxes are locked here and in finishSave because updateFieldStates does not touch
    // them.
    buttons->setEnabled(false);
    for (QSpinBox* box : {pageSize, interval, parallelUpdates})
        box->setEnabled(false);
    updateFieldStates();
    emit saveRequested(currentSettings(), googleSecret->text());
}

void SystemSettingsDialog::finishSave(const QString& error)
{
    saving = false;
    // An empty error means success, and accept closes the dialog without the discard question.
    if (error.isEmpty()) {
        accept();
        return;
    }
    // The edits stay in place so they can be corrected and saved again; the Save button follows
    // isDirty once more.
    status->setText(error);
    buttons->setEnabled(true);
    for (QSpinBox* box : {pageSize, interval, parallelUpdates})
        box->setEnabled(true);
    updateFieldStates();
    updateSaveButton();
}

void SystemSettingsDialog::reject()
{
    // Cancel and Escape do nothing while a save is pending, so the dialog cannot close before
    // finishSave.
    if (saving)
        return;
    if (isDirty()) {
        QMessageBox question(QMessageBox::Question, texts::settings::discardTitle,
                             texts::settings::discardQuestion,
                             QMessageBox::Discard | QMessageBox::Cancel, this);
        question.setObjectName(QStringLiteral("discardQuestion"));
        // Cancel is the default, so pressing Enter keeps the edits.
        question.setDefaultButton(QMessageBox::Cancel);
        if (question.exec() != QMessageBox::Discard)
            return;
    }
    QDialog::reject();
}

} // namespace quillbrook
