/*
 * Collects one mail account: an address, one OAuth provider choice shared by both sides, and an
 * IMAP and an SMTP server group, each with host, port, user, password, authentication and
 * encryption. Every edit that affects the connection resets the test state and disables the
 * confirm button, so an account can only be saved after a passing test on its current values.
 * startTest validates, locks the form and calls runTest. For each side using OAuth without a
 * secret, runTest emits oauthRequested and waits for finishOAuth, which stores the result and
 * calls runTest again. Once every side has a secret, runTest emits testRequested; showTestResult
 * then unlocks the form and sets testOk, and saveAccount and finishSave complete the save. The
 * flags testing, oauthPending, locked and testOk are shared by all these steps.
 */
#include "AccountDialog.h"

#include "AccountDocument.h"
#include "ConnectionTestButton.h"
#include "UiTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUuid>
#include <QVBoxLayout>

namespace quillbrook {

namespace {

const QString googleProvider = QStringLiteral("google");
const QString microsoftProvider = QStringLiteral("microsoft");

// Consumer mail domains whose accounts sign in through the provider's OAuth.
// Microsoft hands out regional domains as well, Japanese users among them.
const QStringList googleDomains = {QStringLiteral("gmail.com"), QStringLiteral("googlemail.com")};
// Domains are matched whole against the part after the "@"; any other domain leaves the provider
// choice as it is.
const QStringList microsoftDomains = {
    QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"), QStringLiteral("live.com"),
    QStringLiteral("msn.com"),     QStringLiteral("outlook.jp"),  QStringLiteral("hotmail.co.jp"),
    QStringLiteral("live.jp"),
};

// The standard ports: implicit TLS, STARTTLS on the submission or IMAP port,
// and the plain relay port for SMTP without encryption.
int defaultPort(bool smtp, Encryption encryption)
{
    // For example, SMTP over SSL/TLS gets 465 and IMAP with STARTTLS gets 143; None falls through
    // to 25 for SMTP and 143 for IMAP.
    switch (encryption) {
    case Encryption::Tls:
        return smtp ? 465 : 993;
    case Encryption::StartTls:
        return smtp ? 587 : 143;
    case Encryption::None:
        break;
    }
    return smtp ? 25 : 143;
}

void selectData(QComboBox* combo, const QVariant& data)
{
    // A value absent from the combo leaves the current selection unchanged.
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

AccountDialog::AccountDialog(QWidget* parent)
    : QDialog(parent), accountId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    setObjectName(QStringLiteral("accountDialog"));
    setWindowTitle(texts::action::addAccount);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    // A fixed size lets the dialog grow and shrink as the OAuth box and the error label are shown
    // or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* addressForm = new QFormLayout;
    email = new QLineEdit(this);
    email->setObjectName(QStringLiteral("accountEmail"));
    email->setMinimumWidth(360);
    addressForm->addRow(texts::account::email, email);
    layout->addLayout(addressForm);

    oauthBox = new QGroupBox(QStringLiteral("OAuth"), this);
    oauthBox->setObjectName(QStringLiteral("accountOAuthGroup"));
    auto* oauthForm = new QFormLayout(oauthBox);
    provider = new QComboBox(oauthBox);
    provider->setObjectName(QStringLiteral("accountOAuthProvider"));
    provider->addItem(QStringLiteral("Gmail"), googleProvider);
    provider->addItem(QStringLiteral("Outlook"), microsoftProvider);
    oauthForm->addRow(texts::account::oauthProvider, provider);
    oauthBox->setVisible(false);
    layout->addWidget(oauthBox);

    serverLayout = new QVBoxLayout;
    // This must be set before buildGroup, which reads group.smtp to pick the starting port, 465
    // rather than 993.
    smtpGroup.smtp = true;
    buildGroup(imapGroup, QStringLiteral("IMAP4"));
    buildGroup(smtpGroup, QStringLiteral("SMTP"));
    layout->addLayout(serverLayout);

    testButton = new ConnectionTestButton(this);
    testButton->setObjectName(QStringLiteral("connectionTest"));
    QFont bold = testButton->font();
    bold.setWeight(QFont::Bold);
    testButton->setFont(bold);
    testButton->setText(texts::account::untested);
    layout->addWidget(testButton);

    error = new QLabel(this);
    error->setObjectName(QStringLiteral("accountError"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setVisible(false);
    layout->addWidget(error);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(texts::account::confirm);
    // OK stays disabled until a test passes.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    layout->addWidget(buttons);

    connect(email, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The provider is detected before the reset. A detected provider change fires
        // providerChanged, which drops both sides' OAuth results.
        detectProvider(text);
        resetTestState();
    });
    connect(provider, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AccountDialog::providerChanged);
    connectGroup(imapGroup);
    connectGroup(smtpGroup);
    connect(testButton, &QPushButton::clicked, this, &AccountDialog::startTest);
    connect(buttons, &QDialogButtonBox::accepted, this, &AccountDialog::saveAccount);
    connect(buttons, &QDialogButtonBox::rejected, this, &AccountDialog::reject);
}

void AccountDialog::buildGroup(ServerGroup& group, const QString& title)
{
    group.box = new QGroupBox(title, this);
    auto* form = new QFormLayout(group.box);
    // Object names join the title and a suffix, for example "IMAP4Host" or "SMTPPort".
    const auto name = [&title](const char* suffix) -> QString {
        return title + QLatin1String(suffix);
    };

    group.host = new QLineEdit(group.box);
    group.host->setObjectName(name("Host"));
    group.port = new QSpinBox(group.box);
    group.port->setObjectName(name("Port"));
    group.port->setRange(1, 65535);
    group.port->setValue(defaultPort(group.smtp, Encryption::Tls));
    group.user = new QLineEdit(group.box);
    group.user->setObjectName(name("User"));
    group.password = new QLineEdit(group.box);
    group.password->setObjectName(name("Password"));
    group.password->setEchoMode(QLineEdit::Password);
    group.authentication = new QComboBox(group.box);
    group.authentication->setObjectName(name("Authentication"));
    group.authentication->addItem(QStringLiteral("PLAIN"),
                                  storedAuthentication(Authentication::Plain));
    group.authentication->addItem(QStringLiteral("LOGIN"),
                                  storedAuthentication(Authentication::Login));
    group.authentication->addItem(QStringLiteral("OAuth2"),
                                  storedAuthentication(Authentication::OAuth2));
    group.encryption = new QComboBox(group.box);
    group.encryption->setObjectName(name("Encryption"));
    group.encryption->addItem(QStringLiteral("SSL/TLS"), storedEncryption(Encryption::Tls));
    group.encryption->addItem(QStringLiteral("STARTTLS"), storedEncryption(Encryption::StartTls));
    group.encryption->addItem(texts::account::noEncryption, storedEncryption(Encryption::None));
    // Both groups point at the one provider combo, so both sides always save the same provider.
    group.provider = provider;

    form->addRow(texts::account::server, group.host);
    form->addRow(texts::account::port, group.port);
    form->addRow(texts::account::user, group.user);
    form->addRow(texts::account::password, group.password);
    form->addRow(texts::account::authentication, group.authentication);
    form->addRow(texts::account::encryption, group.encryption);
    serverLayout->addWidget(group.box);
}

void AccountDialog::connectGroup(ServerGroup& group)
{
    // The lambdas capture a pointer to a member group of the dialog, so it lives as long as the
    // connections do.
    ServerGroup* const target = &group;
    connect(group.host, &QLineEdit::textChanged, this, &AccountDialog::resetTestState);
    connect(group.password, &QLineEdit::textChanged, this, &AccountDialog::resetTestState);
    connect(group.port, qOverload<int>(&QSpinBox::valueChanged), this,
            &AccountDialog::resetTestState);
    // A stored authorization belongs to one user; a different login name
    // needs a new one.
    connect(group.user, &QLineEdit::textChanged, this, [this, target] {
        clearOAuth(*target);
        resetTestState();
    });
    connect(group.authentication, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this, target] { authenticationChanged(*target); });
    connect(group.encryption, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this, target] { encryptionChanged(*target); });
}

Authentication AccountDialog::authenticationOf(const ServerGroup& group)
{
    return authenticationFromStored(group.authentication->currentData().toInt());
}

Encryption AccountDialog::encryptionOf(const ServerGroup& group)
{
    return encryptionFromStored(group.encryption->currentData().toInt());
}

ServerSettings AccountDialog::groupSettings(const ServerGroup& group) const
{
    ServerSettings settings;
    // Only the host is trimmed; the user name is kept exactly as typed.
    settings.host = group.host->text().trimmed();
    settings.port = group.port->value();
    settings.user = group.user->text();
    settings.authentication = authenticationOf(group);
    settings.encryption = encryptionOf(group);
    settings.oauthProvider = group.provider->currentData().toString();
    settings.oauthClientId = group.oauthClientId;
    return settings;
}

QString AccountDialog::groupSecret(const ServerGroup& group) const
{
    // With OAuth the secret is the authorization obtained through the browser, not the disabled
    // password field.
    return authenticationOf(group) == Authentication::OAuth2 ? group.oauthSecret
                                                             : group.password->text();
}

void AccountDialog::fillGroup(ServerGroup& group, const ServerSettings& settings)
{
    group.host->setText(settings.host);
    group.user->setText(settings.user);
    selectData(group.authentication, storedAuthentication(settings.authentication));
    // The encryption sets its standard port first; the stored port wins.
    selectData(group.encryption, storedEncryption(settings.encryption));
    group.port->setValue(settings.port);
    // The client id is set last because the setText and selectData calls above fire user and
    // authentication handlers that clear it.
    group.oauthClientId = settings.oauthClientId;
}

void AccountDialog::clearOAuth(ServerGroup& group)
{
    group.oauthSecret.clear();
    group.oauthClientId.clear();
}

void AccountDialog::authenticationChanged(ServerGroup& group)
{
    const bool oauth = authenticationOf(group) == Authentication::OAuth2;
    // Choosing OAuth empties the password. The field is enabled only when the form is unlocked and
    // OAuth is not in use, and any earlier authorization is dropped.
    if (oauth)
        group.password->clear();
    group.password->setEnabled(!locked && !oauth);
    updateOAuthVisibility();
    clearOAuth(group);
    resetTestState();
}

void AccountDialog::encryptionChanged(ServerGroup& group)
{
    // Changing encryption overwrites any custom port with the standard one; for example, switching
    // IMAP to STARTTLS sets 143.
    group.port->setValue(defaultPort(group.smtp, encryptionOf(group)));
    resetTestState();
}

void AccountDialog::providerChanged()
{
    // One provider combo serves both sides, so both lose their authorization.
    clearOAuth(smtpGroup);
    clearOAuth(imapGroup);
    resetTestState();
}

void AccountDialog::updateOAuthVisibility()
{
    oauthBox->setVisible(authenticationOf(smtpGroup) == Authentication::OAuth2 ||
                         authenticationOf(imapGroup) == Authentication::OAuth2);
}

void AccountDialog::detectProvider(const QString& address)
{
    const QString trimmed = address.trimmed();
    const int at = trimmed.indexOf(QLatin1Char('@'));
    if (at < 0)
        return;
    const QString domain = trimmed.mid(at + 1).toLower();
    if (googleDomains.contains(domain))
        selectData(provider, googleProvider);
    else if (microsoftDomains.contains(domain))
        selectData(provider, microsoftProvider);
}

void AccountDialog::resetTestState()
{
    testOk = false;
    testButton->setTestPassed(false);
    testButton->setText(texts::account::untested);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void AccountDialog::setLocked(bool lock)
{
    locked = lock;
    email->setEnabled(!lock);
    testButton->setEnabled(!lock);
    provider->setEnabled(!lock);
    for (ServerGroup* group : {&smtpGroup, &imapGroup}) {
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 group->host, group->port, group->user, group->authentication, group->encryption})
            widget->setEnabled(!lock);
        // The password of an OAuth side stays disabled even when the form unlocks.
        group->password->setEnabled(!lock && authenticationOf(*group) != Authentication::OAuth2);
    }
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    // While the browser authorization runs, Cancel stays usable so that the
    // user can abandon it.
    const bool boxUsable = !lock || oauthPending;
    buttons->setEnabled(boxUsable);
    // OK returns only after a passing test; resetTestState is the only other place that sets it,
    // and there it is disabled.
    ok->setEnabled(!lock && testOk);
    cancel->setEnabled(boxUsable);
}

void AccountDialog::showMessage(const QString& text)
{
    error->setText(text);
    error->setVisible(true);
}

void AccountDialog::startTest()
{
    error->setVisible(true);
    // The first check is made with false as the second argument; runTest checks again with true
    // once every OAuth secret is present.
    const QString invalid = validateAccount(currentAccount(), false);
    if (!invalid.isEmpty()) {
        showMessage(invalid);
        return;
    }
    // The reset comes before locking so that the OK state setLocked computes reflects the cleared
    // result.
    resetTestState();
    testing = true;
    setLocked(true);
    runTest();
}

void AccountDialog::runTest()
{
    // SMTP is checked before IMAP, and only the first side still lacking a secret or client id is
    // requested. finishOAuth reruns this loop, so a second side is requested afterwards unless the
    // first authorization was shared with it.
    for (ServerGroup* group : {&smtpGroup, &imapGroup}) {
        if (authenticationOf(*group) != Authentication::OAuth2)
            continue;
        if (!group->oauthSecret.isEmpty() && !group->oauthClientId.isEmpty())
            continue;
        oauthPending = true;
        // Remembers which side asked, so that finishOAuth ignores answers for the other side.
        oauthProtocolSmtp = group->smtp;
        setLocked(true);
        showMessage(texts::account::browserWait);
        emit oauthRequested(group->smtp, provider->currentData().toString(), group->user->text());
        return;
    }

    const Account account = currentAccount();
    const QString invalid = validateAccount(account, true);
    // A failed full check ends the test and unlocks the form so that the user can correct the
    // fields.
    if (!invalid.isEmpty()) {
        testing = false;
        setLocked(false);
        showMessage(invalid);
        return;
    }
    setLocked(true);
    showMessage(texts::account::testing);
    emit testRequested(account, groupSecret(smtpGroup), groupSecret(imapGroup));
}

void AccountDialog::saveAccount()
{
    // Does nothing unless the current values passed a test, or while a test or a save is running.
    if (!testOk || locked)
        return;
    const Account account = currentAccount();
    const QString invalid = validateAccount(account, true);
    if (!invalid.isEmpty()) {
        showMessage(invalid);
        return;
    }
    setLocked(true);
    showMessage(texts::account::saving);
    emit saveRequested(account, groupSecret(smtpGroup), groupSecret(imapGroup));
}

void AccountDialog::clearPasswords()
{
    smtpGroup.password->clear();
    imapGroup.password->clear();
}

void AccountDialog::loadAccount(const Account& account)
{
    accountId = account.id;
    email->setText(account.email);
    // The provider comes from IMAP when IMAP uses OAuth, otherwise from SMTP. It is selected after
    // the address, so the stored choice overrides the one detected from the domain.
    const QString storedProvider = account.imap.authentication == Authentication::OAuth2
                                       ? account.imap.oauthProvider
                                       : account.smtp.oauthProvider;
    selectData(provider, storedProvider);
    setWindowTitle(texts::action::editAccount);
    fillGroup(smtpGroup, account.smtp);
    fillGroup(imapGroup, account.imap);
}

Account AccountDialog::currentAccount() const
{
    Account account;
    account.id = accountId;
    account.email = email->text().trimmed();
    account.smtp = groupSettings(smtpGroup);
    account.imap = groupSettings(imapGroup);
    return account;
}

void AccountDialog::setStoredSecret(bool smtp, const QString& secret)
{
    ServerGroup& group = groupFor(smtp);
    // An OAuth token goes to the hidden secret. A password goes into the field, whose textChanged
    // already resets the test.
    if (authenticationOf(group) == Authentication::OAuth2) {
        resetTestState();
        group.oauthSecret = secret;
    } else {
        group.password->setText(secret);
    }
}

void AccountDialog::setOAuthSecret(bool smtp, const QString& secret, const QString& clientId)
{
    resetTestState();
    ServerGroup& group = groupFor(smtp);
    group.oauthSecret = secret;
    // An empty client id keeps the one already held.
    if (!clientId.isEmpty())
        group.oauthClientId = clientId;
}

void AccountDialog::showAuthorizationReceived()
{
    // The message appears only while a test waits on the browser; otherwise the call does nothing.
    if (testing && oauthPending)
        showMessage(texts::account::authorizationReceived);
}

void AccountDialog::finishOAuth(bool smtp, const QString& secret, const QString& clientId,
                                const QString& failure)
{
    // Answers arriving outside a pending test, or for the side not asked, are dropped.
    if (!testing || !oauthPending || smtp != oauthProtocolSmtp)
        return;
    oauthPending = false;
    // A result missing its secret or its client id counts as a failure. Without failure text, the
    // generic incomplete-authorization message is shown.
    if (!failure.isEmpty() || secret.isEmpty() || clientId.isEmpty()) {
        testing = false;
        setLocked(false);
        showMessage(failure.isEmpty() ? texts::account::authorizationIncomplete : failure);
        return;
    }
    setOAuthSecret(smtp, secret, clientId);
    // One browser authorization serves both sides when they log in as the
    // same user of the same provider.
    const ServerGroup& authorized = groupFor(smtp);
    ServerGroup& other = groupFor(!smtp);
    // The provider combo is shared, so a matching user on the other OAuth side is enough; a secret
    // that side already has is kept.
    if (authenticationOf(other) == Authentication::OAuth2 &&
        other.user->text() == authorized.user->text() && other.oauthSecret.isEmpty())
        setOAuthSecret(!smtp, secret, clientId);
    // oauthPending is already false, so runTest either requests the remaining side or starts the
    // connection test.
    runTest();
}

void AccountDialog::showTestResult(const QString& smtpError, const QString& imapError)
{
    // Results are ignored while a browser authorization is pending.
    if (oauthPending)
        return;
    const bool failed = !smtpError.isEmpty() || !imapError.isEmpty();
    if (failed)
        error->setVisible(true);
    // A result that arrives while no test is running changes nothing when it succeeded. A failure
    // resets the test state and lists the raw error texts without side prefixes.
    if (!testing) {
        if (!failed)
            return;
        resetTestState();
        QStringList lines;
        for (const QString& text : {smtpError, imapError})
            if (!text.isEmpty())
                lines << text;
        showMessage(lines.join(QLatin1Char('\n')));
        return;
    }

    testing = false;
    testOk = !failed;
    QStringList lines;
    if (!smtpError.isEmpty()) {
        lines << texts::account::smtpFailed + smtpError;
        // A failed OAuth side loses its token, so the next test asks the browser again instead of
        // reusing it.
        if (authenticationOf(smtpGroup) == Authentication::OAuth2)
            smtpGroup.oauthSecret.clear();
    }
    if (!imapError.isEmpty()) {
        lines << texts::account::imapFailed + imapError;
        if (authenticationOf(imapGroup) == Authentication::OAuth2)
            imapGroup.oauthSecret.clear();
    }
    testButton->setTestPassed(testOk);
    testButton->setText(testOk ? texts::account::passed : texts::account::untested);
    setLocked(false);
    // On success only the passed message is shown; otherwise each failed side gets its prefixed
    // line.
    showMessage(testOk ? texts::account::testPassed : lines.join(QLatin1Char('\n')));
}

void AccountDialog::finishSave(const QString& failure)
{
    // The form unlocks even on success, just before the dialog closes.
    setLocked(false);
    if (!failure.isEmpty()) {
        showMessage(failure);
        return;
    }
    clearPasswords();
    accept();
}

void AccountDialog::reject()
{
    // Closes nothing here: it ends the pending authorization, and the emitted oauthCancelled tells
    // the owner to stop it.
    if (oauthPending) {
        oauthPending = false;
        testing = false;
        emit oauthCancelled();
        setLocked(false);
        // Cancel abandons the browser authorization and keeps what the user
        // typed; a second Cancel closes the dialog.
        error->clear();
        error->setVisible(false);
        return;
    }
    // While a test or save runs without a browser wait, Cancel and Escape are ignored; the outcome
    // arrives through showTestResult or finishSave.
    if (locked)
        return;
    // Typed passwords are cleared from the fields before the dialog closes, as they are after a
    // successful save.
    clearPasswords();
    QDialog::reject();
}

} // namespace quillbrook
