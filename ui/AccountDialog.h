#pragma once

#include "Records.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;

namespace quillbrook {

class ConnectionTestButton;

// Creates or edits one account. It never reaches the network or the
// credential store: the test, the browser authorization and the save leave as
// request signals, the dialog locks its inputs, and the controller answers
// through the public calls below (an empty error text means success). OK is
// enabled only after a passed test of exactly the settings on screen.
class AccountDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AccountDialog(QWidget* parent = nullptr);

    // Fills the dialog with a stored account for editing.
    void loadAccount(const Account& account);
    Account currentAccount() const;

    // A secret read from the credential store: the OAuth authorization of a
    // side that uses OAuth2, else its password.
    void setStoredSecret(bool smtp, const QString& secret);
    // A renewed or new OAuth authorization; an empty client id keeps the
    // one the side has.
    void setOAuthSecret(bool smtp, const QString& secret, const QString& clientId);
    void showAuthorizationReceived();
    // The end of the browser authorization asked for by oauthRequested.
    void finishOAuth(bool smtp, const QString& secret, const QString& clientId,
                     const QString& error);
    // The end of the test asked for by testRequested; outside a test, errors
    // (such as a stored secret that could not be read) are shown as they are.
    void showTestResult(const QString& smtpError, const QString& imapError);
    // The end of the save asked for by saveRequested.
    void finishSave(const QString& error);

    void reject() override;

signals:
    void saveRequested(quillbrook::Account account, QString smtpPassword, QString imapPassword);
    void testRequested(quillbrook::Account account, QString smtpPassword, QString imapPassword);
    void oauthRequested(bool smtp, QString provider, QString loginHint);
    void oauthCancelled();

private:
    struct ServerGroup
    {
        bool smtp = false;
        QGroupBox* box = nullptr;
        QLineEdit* host = nullptr;
        QSpinBox* port = nullptr;
        QLineEdit* user = nullptr;
        QLineEdit* password = nullptr;
        QComboBox* authentication = nullptr;
        QComboBox* encryption = nullptr;
        QComboBox* provider = nullptr;
        QString oauthSecret;
        QString oauthClientId;
    };

    void buildGroup(ServerGroup& group, const QString& title);
    void connectGroup(ServerGroup& group);
    ServerGroup& groupFor(bool smtp) { return smtp ? smtpGroup : imapGroup; }
    static Authentication authenticationOf(const ServerGroup& group);
    static Encryption encryptionOf(const ServerGroup& group);
    ServerSettings groupSettings(const ServerGroup& group) const;
    QString groupSecret(const ServerGroup& group) const;
    void fillGroup(ServerGroup& group, const ServerSettings& settings);
    void clearOAuth(ServerGroup& group);
    void authenticationChanged(ServerGroup& group);
    void encryptionChanged(ServerGroup& group);
    void providerChanged();
    void updateOAuthVisibility();

    void detectProvider(const QString& address);
    void resetTestState();
    void setLocked(bool lock);
    void showMessage(const QString& text);
    void startTest();
    void runTest();
    void saveAccount();
    void clearPasswords();

    QLineEdit* email = nullptr;
    QLabel* error = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QVBoxLayout* serverLayout = nullptr;
    ConnectionTestButton* testButton = nullptr;
    QGroupBox* oauthBox = nullptr;
    QComboBox* provider = nullptr;
    ServerGroup smtpGroup;
    ServerGroup imapGroup;
    QString accountId;
    bool locked = false;
    bool oauthPending = false;
    bool testing = false;
    bool testOk = false;
    bool oauthProtocolSmtp = false;
};

} // namespace quillbrook
