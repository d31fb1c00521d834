#pragma once

#include "Records.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace quillbrook {

// Edits the application settings and the Google client secret. It stores
// nothing itself: Save hands the values to the controller and waits, locked,
// for finishSave.
class SystemSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SystemSettingsDialog(const SystemSettings& settings, const QString& secret,
                         QWidget* parent = nullptr);

    // Empty: saved, the dialog closes. Otherwise the text is shown.
    void finishSave(const QString& error);
    void reject() override;

signals:
    void saveRequested(quillbrook::SystemSettings settings, QString secret);

private:
    SystemSettings currentSettings() const;
    bool isDirty() const;
    void updateFieldStates();
    void updateSaveButton();
    void save();

    const SystemSettings initialSettings;
    const QString initialSecret;
    bool saving = false;

    QSpinBox* pageSize = nullptr;
    QSpinBox* interval = nullptr;
    QSpinBox* parallelUpdates = nullptr;
    QLineEdit* googleClient = nullptr;
    QLineEdit* googleSecret = nullptr;
    QCheckBox* defaultGoogle = nullptr;
    QLineEdit* microsoftClient = nullptr;
    QCheckBox* defaultMicrosoft = nullptr;
    QLabel* status = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

} // namespace quillbrook
