// Adding, editing, testing and deleting accounts, and the browser
// authorizations they need: one for the account dialog, or a
// re-authorization of a listed account, never both at once.

#include "AccountDialog.h"
#include "AccountRegistrar.h"
#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "ClientRegistration.h"
#include "ComposerSession.h"
#include "ControllerTexts.h"
#include "CredentialStore.h"
#include "MailService.h"
#include "MainWindow.h"
#include "OAuthFlow.h"
#include "Reauthorization.h"
#include "RefreshScheduler.h"
#include "UiTexts.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QUndoStack>

namespace quillbrook {

// Returns true when the registrar has no save in progress; otherwise it reports that accounts are
// being saved and returns false, so that editing and deleting wait instead of acting while a save
// is pending.
bool ApplicationController::registrarIdle()
{
    if (!registrar->isSaving())
        return true;
    showStatus(texts::controller::accountsSaving);
    return false;
}

// Only one account dialog exists at a time, so a second request just brings the open one forward.
// An empty id means a new account. editedAccountId records which account is being edited, and
// saveAccount and accountSaved read it to tell an edit from a new registration.
void ApplicationController::openAccount(const QString& accountId)
{
    if (accountDialog) {
        accountDialog->raise();
        accountDialog->activateWindow();
        return;
    }
    // Only editing an existing account waits for the registrar; a new account's dialog opens at
    // once.
    if (!accountId.isEmpty() && !registrarIdle())
        return;
    accountDialog = new AccountDialog(window);
    editedAccountId = accountId;
    accountDialog->setAttribute(Qt::WA_DeleteOnClose);
    accountDialog->setWindowModality(Qt::WindowModal);
    // With WA_DeleteOnClose, closing the dialog destroys it, so this handler is where the edit
    // state is reset and the refresh scheduler's hold is lifted.
    connect(accountDialog, &QObject::destroyed, this, [this] {
        editedAccountId.clear();
        refreshScheduler->setHeld(false);
    });
    connect(accountDialog, &AccountDialog::saveRequested, this,
            &ApplicationController::saveAccount);
    connect(accountDialog, &AccountDialog::testRequested, this,
            &ApplicationController::testAccount);
    connect(accountDialog, &AccountDialog::oauthRequested, this,
            &ApplicationController::authorizeFromDialog);
    if (!accountId.isEmpty()) {
        Account account;
        // If several listed accounts share the id, the last one wins. If none matches, a default
        // Account is loaded.
        for (const Account& listed : qAsConst(accounts)) {
            if (listed.id == accountId)
                account = listed;
        }
        accountDialog->loadAccount(account);
        // The dialog stays disabled until loadStoredSecrets has answered for both sides, so
        // nothing can be saved or tested before the stored secrets are filled in.
        accountDialog->setEnabled(false);
        loadStoredSecrets(account);
    }
    accountDialog->open();
}

// Reads the SMTP secret and then, inside its callback, the IMAP secret, so the two reads never
// overlap. Each key includes the side's current authentication kind, so only the secret that kind
// uses is fetched. A read error doesn't stop the chain: the dialog is enabled either way, and any
// errors are shown through its test-result area. Both callbacks check the controller and the
// dialog again, because either may be gone by the time the store answers.
void ApplicationController::loadStoredSecrets(const Account& account)
{
    QPointer<ApplicationController> self(this);
    credentialStore->read(
        secretKey(account.id, ServerSide::Smtp, account.smtp.authentication),
        [self, account](const QString& smtpSecret, const QString& smtpError) {
            if (!self || !self->accountDialog)
                return;
            if (smtpError.isEmpty())
                self->accountDialog->setStoredSecret(true, smtpSecret);
            self->credentialStore->read(
                secretKey(account.id, ServerSide::Imap, account.imap.authentication),
                [self, smtpError](const QString& imapSecret, const QString& imapError) {
                    if (!self || !self->accountDialog)
                        return;
                    if (imapError.isEmpty())
                        self->accountDialog->setStoredSecret(false, imapSecret);
                    self->accountDialog->setEnabled(true);
                    if (!smtpError.isEmpty() || !imapError.isEmpty())
                        self->accountDialog->showTestResult(smtpError, imapError);
                },
                false);
        },
        false);
}

// With no edited id, the account is registered as new. An edit first makes the broker drop what it
// holds for that account id, and only then passes the edit to the registrar.
void ApplicationController::saveAccount(const Account& account, const QString& smtpPassword,
                                        const QString& imapPassword)
{
    if (editedAccountId.isEmpty()) {
        registrar->registerAccount(account, smtpPassword, imapPassword);
        return;
    }
    broker->invalidate(account.id);
    registrar->edit(account, smtpPassword, imapPassword);
}

// A successful new account is added to firstRefreshAccounts. A successful edit invalidates the
// broker again and removes the unused secret kind on each side. finishSave is called with the
// error whenever the dialog is still open, whether the save succeeded or failed.
void ApplicationController::accountSaved(const QString& id, const QString& error)
{
    if (error.isEmpty() && editedAccountId.isEmpty()) {
        firstRefreshAccounts.insert(id);
    } else if (error.isEmpty()) {
        broker->invalidate(id);
        // The edited settings are read back from the dialog, so unused secrets are removed only
        // while the dialog still exists.
        if (accountDialog) {
            // The secret kind a side no longer uses goes away with the edit.
            const Account edited = accountDialog->currentAccount();
            QPointer<ApplicationController> self(this);
            const auto reportFailure = [self](const QString&, const QString& removalError) {
                if (self && !removalError.isEmpty())
                    self->showStatus(texts::controller::unusedSecretsNotRemoved);
            };
            // Example: after an edit that leaves SMTP on OAuth2 and IMAP on Plain, this removes
            // the SMTP Plain secret and the IMAP OAuth2 secret. A failed removal only shows a
            // status message.
            for (const ServerSide side : {ServerSide::Smtp, ServerSide::Imap}) {
                const Authentication unused =
                    edited.server(side).authentication == Authentication::OAuth2
                        ? Authentication::Plain
                        : Authentication::OAuth2;
                credentialStore->remove(secretKey(id, side, unused), reportFailure);
            }
        }
    }
    if (accountDialog)
        accountDialog->finishSave(error);
}

// Only one ConnectionTest may run at a time. The test first gets a transient SMTP credential, then
// an IMAP one, then asks testService to connect. A failure at either credential step ends the busy
// state there. On success, connectionTested ends it.
void ApplicationController::testAccount(const Account& account, const QString& smtpPassword,
                                        const QString& imapPassword)
{
    if (operationBusy(OperationKind::ConnectionTest)) {
        if (accountDialog)
            accountDialog->showTestResult(texts::controller::otherSendOrTestRunning, QString());
        return;
    }
    busyOperations.begin(OperationKind::ConnectionTest);
    QPointer<ApplicationController> self(this);
    broker->transient(
        account.smtp, smtpPassword,
        [self, account, imapPassword](const QString& smtpCredential, const QString& smtpBlob,
                                      const QString& smtpError) {
            if (!self)
                return;
            if (!smtpError.isEmpty()) {
                self->busyOperations.end(OperationKind::ConnectionTest);
                if (self->accountDialog)
                    self->accountDialog->showTestResult(smtpError, QString());
                self->processNext();
                return;
            }
            // A non-empty blob from the broker is handed to the dialog (true for SMTP, false for
            // IMAP), so the dialog can keep what the test obtained.
            if (!smtpBlob.isEmpty() && self->accountDialog)
                self->accountDialog->setOAuthSecret(true, smtpBlob, QString());
            self->broker->transient(
                account.imap, imapPassword,
                [self, account, smtpCredential](const QString& imapCredential,
                                                const QString& imapBlob, const QString& imapError) {
                    if (!self)
                        return;
                    if (!imapError.isEmpty()) {
                        self->busyOperations.end(OperationKind::ConnectionTest);
                        if (self->accountDialog)
                            self->accountDialog->showTestResult(QString(), imapError);
                        self->processNext();
                        return;
                    }
                    if (!imapBlob.isEmpty() && self->accountDialog)
                        self->accountDialog->setOAuthSecret(false, imapBlob, QString());
                    self->testService->testConnection(account, smtpCredential, imapCredential);
                });
        });
}

// Answers the test started in testAccount: it ends that busy state, shows both results and lets
// the scheduler run another pass.
void ApplicationController::connectionTested(const QString& smtpError, const QString& imapError)
{
    busyOperations.end(OperationKind::ConnectionTest);
    if (accountDialog)
        accountDialog->showTestResult(smtpError, imapError);
    processNext();
}

// True while either kind of authorization object exists. Each pointer is cleared in its own
// finished handler, so at most one browser authorization runs at a time.
bool ApplicationController::authorizationRunning() const
{
    return dialogAuthorization || reauthorization;
}

void ApplicationController::authorizeFromDialog(bool smtp, const QString& provider,
                                                const QString& loginHint)
{
    if (authorizationRunning()) {
        // One authorization at a time: answer now rather than leave the
        // dialog waiting for a browser that never opens.
        if (accountDialog)
            accountDialog->finishOAuth(smtp, QString(), QString(), texts::controller::oauthBusy);
        return;
    }
    // A client secret is used only for the google provider; for any other provider it stays empty.
    const QString clientId = effectiveClientId(settings, provider);
    const QString secret = provider == QStringLiteral("google")
                               ? effectiveGoogleSecret(settings, googleClientSecret)
                               : QString();
    auto* flow = new OAuthFlow(oauthConfiguration, this);
    dialogAuthorization = flow;
    // Held as a QPointer so that signals arriving after the dialog has closed are dropped instead
    // of reaching a deleted dialog.
    const QPointer<AccountDialog> dialog(accountDialog);
    connect(flow, &OAuthFlow::authorizationReceived, this, [dialog] {
        if (dialog)
            dialog->showAuthorizationReceived();
    });
    connect(flow, &OAuthFlow::finished, this,
            [this, flow, dialog, smtp, clientId](const QString& blob, const QString& error) {
                dialogAuthorization = nullptr;
                // deleteLater, not delete, because this runs inside one of the flow's own signals.
                flow->deleteLater();
                // The dialog keeps the authorization until the account is saved.
                if (dialog)
                    dialog->finishOAuth(smtp, blob, error.isEmpty() ? clientId : QString(), error);
            });
    if (dialog) {
        connect(dialog, &AccountDialog::oauthCancelled, flow, &OAuthFlow::cancel);
        // Nobody is left to receive the result: the browser's redirect finds
        // no listener any more.
        connect(dialog, &QObject::destroyed, flow, &OAuthFlow::cancel);
    }
    // Starts only after every connection is in place, so no early signal is missed.
    flow->start(provider, clientId, loginHint, secret);
}

void ApplicationController::reauthorize(const QString& accountId, ServerSide side)
{
    if (authorizationRunning()) {
        showStatus(texts::controller::oauthBusy);
        return;
    }
    // A pointer into accounts, read before anything else in this call changes the list. The last
    // matching entry wins.
    const Account* account = nullptr;
    for (const Account& listed : qAsConst(accounts)) {
        if (listed.id == accountId)
            account = &listed;
    }
    if (!account || !Reauthorization::applies(*account, side))
        return;
    const ServerSettings& server = account->server(side);
    // Google servers use the secret that matches the client id stored for that server, not the
    // current default.
    const QString secret =
        server.oauthProvider == QStringLiteral("google")
            ? secretForClientId(settings, googleClientSecret, server.oauthClientId)
            : QString();
    auto* renewal =
        new Reauthorization(*account, side, credentialStore, broker, oauthConfiguration, this);
    reauthorization = renewal;
    // A range of 0 to 0 makes the dialog a busy indicator, and a minimum duration of 0 shows it at
    // once. The QPointer lets the finished handler skip a progress dialog that is already gone.
    QPointer<QProgressDialog> progress =
        new QProgressDialog(texts::account::browserWait, texts::controller::cancel, 0, 0, window);
    progress->setWindowTitle(texts::controller::reauthorizationTitle);
    progress->setMinimumDuration(0);
    progress->setWindowModality(Qt::WindowModal);
    connect(progress, &QProgressDialog::canceled, renewal, &Reauthorization::cancel);
    connect(renewal, &Reauthorization::authorizationReceived, progress,
            [progress] { progress->setLabelText(texts::account::authorizationReceived); });
    connect(renewal, &Reauthorization::finished, this,
            [this, renewal, progress](const QString& error) {
                reauthorization = nullptr;
                renewal->deleteLater();
                if (progress) {
                    progress->close();
                    progress->deleteLater();
                }
                // renewal can still be read here because deleteLater defers its deletion to the
                // event loop.
                reauthorizationFinished(renewal->accountId(), error);
            });
    progress->show();
    renewal->start(secret);
}

// On failure the account stays in reauthOffered, so no new offer appears for it. On success the
// entry is removed so a later failure can offer again, and a recent refresh of the shown folder is
// queued; that folder is empty when another account is on screen.
void ApplicationController::reauthorizationFinished(const QString& accountId, const QString& error)
{
    if (!error.isEmpty()) {
        showStatus(error);
        return;
    }
    reauthOffered.remove(accountId);
    showStatus(texts::controller::authorizationRenewed);
    enqueueRefresh(accountId, shownFolderOf(accountId), false, false);
}

// Makes at most one offer per account until its reauthOffered entry is removed, which happens
// after a successful renewal or a receiving-server change. Choosing Later keeps the entry.
// Accounts that aren't listed, or that have an empty email, get no offer. The box opens without
// blocking, and plain text format shows the error literally.
void ApplicationController::offerReauthorization(const QString& accountId, ServerSide side,
                                                 const QString& error)
{
    if (reauthOffered.contains(accountId))
        return;
    QString email;
    for (const Account& listed : qAsConst(accounts)) {
        if (listed.id == accountId)
            email = listed.email;
    }
    if (email.isEmpty())
        return;
    reauthOffered.insert(accountId);
    auto* box = new QMessageBox(QMessageBox::Warning, texts::controller::reauthorizationTitle,
                                email + QStringLiteral(": ") + error +
                                    texts::controller::reauthorizationOfferSuffix,
                                QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("reauthorizationOffer"));
    box->setTextFormat(Qt::PlainText);
    QPushButton* accept = box->addButton(texts::controller::reauthorize, QMessageBox::AcceptRole);
    box->addButton(texts::controller::later, QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<ApplicationController> self(this);
    connect(box, &QMessageBox::buttonClicked, this,
            [self, accept, accountId, side](QAbstractButton* clicked) {
                // The accept pointer is only compared here, never dereferenced.
                if (self && clicked == accept)
                    self->reauthorize(accountId, side);
            });
    box->open();
}

// Clears the reauthorization mark and the window's snapshot for the account, then queues a recent
// refresh of all its folders: an empty folder with targeted false.
void ApplicationController::receivingServerChanged(const QString& accountId)
{
    // The history refers to messages and folders of the old server.
    undoStack->clear();
    reauthOffered.remove(accountId);
    if (window)
        window->applySnapshot(accountId, QString(), {}, {}, QString(), false);
    enqueueRefresh(accountId, QString(), false, false);
}

void ApplicationController::setComposersAccountRemoved(const QString& accountId, bool removed)
{
    // Checks both the open composer and the one whose submission is running. Either may be null,
    // and both may be the same session.
    for (ComposerSession* session : {composer.data(), submittingComposer.data()}) {
        if (session && session->account().id == accountId)
            session->setAccountRemoved(removed);
    }
}

// The order matters. The id goes into removingAccounts first, so refresh, credential, deletion and
// compose paths ignore the account from this point on. The list is walked backwards so that
// removeAt doesn't skip entries. The scheduler stays held until removeSecrets runs past its last
// step or accountRemovalFailed releases it.
void ApplicationController::deleteAccount(const QString& id)
{
    if (!registrarIdle())
        return;
    removingAccounts.insert(id);
    broker->forget(id);
    setComposersAccountRemoved(id, true);
    undoStack->clear();
    refreshScheduler->removeAccount(id);
    for (int i = accounts.size() - 1; i >= 0; --i) {
        if (accounts.at(i).id == id)
            accounts.removeAt(i);
    }
    if (window)
        window->setAccounts(accounts);
    refreshScheduler->setHeld(true);
    repository->removeAccount(id);
}

// Removes the four possible secrets one at a time, each after the previous callback: step 0
// removes IMAP Plain, 1 IMAP OAuth2, 2 SMTP Plain and 3 SMTP OAuth2. A failed removal shows a
// message but the chain goes on. Step 4 lifts the scheduler hold.
void ApplicationController::removeSecrets(const QString& accountId, int step)
{
    if (step >= 4) {
        refreshScheduler->setHeld(false);
        return;
    }
    const ServerSide side = step < 2 ? ServerSide::Imap : ServerSide::Smtp;
    const Authentication kind = step % 2 == 1 ? Authentication::OAuth2 : Authentication::Plain;
    QPointer<ApplicationController> self(this);
    credentialStore->remove(secretKey(accountId, side, kind),
                            [self, accountId, step](const QString&, const QString& error) {
                                if (!self)
                                    return;
                                if (!error.isEmpty())
                                    self->showMessageBox(
                                        texts::controller::secretsNotRemovedTitle,
                                        texts::controller::secretsNotRemovedPrefix + accountId);
                                self->removeSecrets(accountId, step + 1);
                            });
}

// Undoes the marks set by deleteAccount and reloads the account list from the repository, since
// deleteAccount has already taken the account out of the list shown in the window.
void ApplicationController::accountRemovalFailed(const QString& accountId)
{
    removingAccounts.remove(accountId);
    setComposersAccountRemoved(accountId, false);
    repository->loadAccounts();
    showStatus(texts::controller::accountNotDeleted);
    refreshScheduler->setHeld(false);
}

} // namespace quillbrook
