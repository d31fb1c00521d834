// Adding, editing, testing and deleting accounts, and authorizing them with
// OAuth in the system browser.

#include "AccountDialog.h"
#include "AccountRegistrar.h"
#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "ClientRegistration.h"
#include "CredentialStore.h"
#include "MailService.h"
#include "MainWindow.h"
#include "OAuthClient.h"
#include "SyncBudget.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QUndoStack>

namespace quillbrook {

namespace {

const QString oauthBusy = QStringLiteral("OAuth認可を処理中です。");
const QString smtpSide = QStringLiteral("smtp");
const QString imapSide = QStringLiteral("imap");

} // namespace

bool ApplicationController::registrarIdle()
{
    if (!registrar->isSaving())
        return true;
    showStatus(QStringLiteral("アカウント設定を保存中です。完了後に再試行してください。"));
    return false;
}

void ApplicationController::openAccount(const QString& accountId)
{
    if (accountDialog) {
        accountDialog->raise();
        accountDialog->activateWindow();
        return;
    }
    if (!accountId.isEmpty() && !registrarIdle())
        return;
    accountDialog = new AccountDialog(window);
    editedAccountId = accountId;
    accountDialog->setAttribute(Qt::WA_DeleteOnClose);
    accountDialog->setWindowModality(Qt::WindowModal);
    connect(accountDialog, &QObject::destroyed, this, [this] {
        editedAccountId.clear();
        queueHeld = false;
        processNext();
    });
    connect(accountDialog, &AccountDialog::saveRequested, this,
            &ApplicationController::saveAccount);
    connect(accountDialog, &AccountDialog::testRequested, this,
            &ApplicationController::testAccount);
    connect(accountDialog, &AccountDialog::oauthRequested, this,
            &ApplicationController::authorizeFromDialog);
    connect(accountDialog, &AccountDialog::oauthCancelled, oauthClient, &OAuthClient::cancel);
    if (!accountId.isEmpty()) {
        Account account;
        for (const Account& listed : qAsConst(accounts)) {
            if (listed.id == accountId)
                account = listed;
        }
        accountDialog->loadAccount(account);
        accountDialog->setEnabled(false);
        loadStoredSecrets(account);
    }
    accountDialog->open();
}

void ApplicationController::loadStoredSecrets(const Account& account)
{
    QPointer<ApplicationController> self(this);
    credentialStore->read(
        secretKey(account.id, smtpSide, account.smtp.authentication),
        [self, account](const QString& smtpSecret, const QString& smtpError) {
            if (!self || !self->accountDialog)
                return;
            if (smtpError.isEmpty())
                self->accountDialog->setStoredSecret(true, smtpSecret);
            self->credentialStore->read(
                secretKey(account.id, imapSide, account.imap.authentication),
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

void ApplicationController::accountSaved(const QString& id, const QString& error)
{
    if (error.isEmpty() && editedAccountId.isEmpty()) {
        firstRefreshAccounts.insert(id);
    } else if (error.isEmpty()) {
        broker->invalidate(id);
        if (accountDialog) {
            // The secret kind a side no longer uses goes away with the edit.
            const Account edited = accountDialog->currentAccount();
            QPointer<ApplicationController> self(this);
            const auto reportFailure = [self](const QString&, const QString& removalError) {
                if (self && !removalError.isEmpty())
                    self->showStatus(QStringLiteral("未使用の資格情報を削除できませんでした。OS資格"
                                                    "情報を確認してください。"));
            };
            for (const auto& [protocol, side] :
                 {std::pair<QString, ServerSettings>{smtpSide, edited.smtp},
                  {imapSide, edited.imap}}) {
                const Authentication unused = side.authentication == Authentication::OAuth2
                                                  ? Authentication::Plain
                                                  : Authentication::OAuth2;
                credentialStore->remove(secretKey(id, protocol, unused), reportFailure);
            }
        }
    }
    if (accountDialog)
        accountDialog->finishSave(error);
}

void ApplicationController::testAccount(const Account& account, const QString& smtpPassword,
                                        const QString& imapPassword)
{
    if (mailService->isBusy() || operationInProgress) {
        if (accountDialog)
            accountDialog->showTestResult(QStringLiteral("別の送信または接続テストを処理中です。"),
                                          QString());
        return;
    }
    operationInProgress = true;
    QPointer<ApplicationController> self(this);
    broker->transient(
        account.smtp, smtpPassword,
        [self, account, imapPassword](const QString& smtpCredential, const QString& smtpBlob,
                                      const QString& smtpError) {
            if (!self)
                return;
            if (!smtpError.isEmpty()) {
                self->operationInProgress = false;
                if (self->accountDialog)
                    self->accountDialog->showTestResult(smtpError, QString());
                self->processNext();
                return;
            }
            if (!smtpBlob.isEmpty() && self->accountDialog)
                self->accountDialog->setOAuthSecret(true, smtpBlob, QString());
            self->broker->transient(
                account.imap, imapPassword,
                [self, account, smtpCredential](const QString& imapCredential,
                                                const QString& imapBlob, const QString& imapError) {
                    if (!self)
                        return;
                    self->operationInProgress = false;
                    if (!imapError.isEmpty()) {
                        if (self->accountDialog)
                            self->accountDialog->showTestResult(QString(), imapError);
                        self->processNext();
                        return;
                    }
                    if (!imapBlob.isEmpty() && self->accountDialog)
                        self->accountDialog->setOAuthSecret(false, imapBlob, QString());
                    self->mailService->testConnection(account, smtpCredential, imapCredential);
                });
        });
}

void ApplicationController::connectionTested(const QString& smtpError, const QString& imapError)
{
    if (accountDialog)
        accountDialog->showTestResult(smtpError, imapError);
    processNext();
}

void ApplicationController::authorizeFromDialog(bool smtp, const QString& provider,
                                                const QString& loginHint)
{
    if (oauthClient->isRunning()) {
        // One authorization at a time: answer now rather than leave the
        // dialog waiting for a browser that never opens.
        if (accountDialog)
            accountDialog->finishOAuth(smtp, QString(), QString(), oauthBusy);
        return;
    }
    oauthForSmtp = smtp;
    oauthClientIdInUse = effectiveClientId(settings, provider);
    const QString secret = provider == QStringLiteral("google")
                               ? effectiveGoogleSecret(settings, googleClientSecret)
                               : QString();
    oauthClient->authorize(provider, oauthClientIdInUse, loginHint, secret);
}

void ApplicationController::reauthorize(const QString& accountId, const QString& protocol)
{
    if (oauthClient->isRunning()) {
        showStatus(oauthBusy);
        return;
    }
    const Account* account = nullptr;
    for (const Account& listed : qAsConst(accounts)) {
        if (listed.id == accountId)
            account = &listed;
    }
    if (!account)
        return;
    const ServerSettings side = protocol == smtpSide ? account->smtp : account->imap;
    if (side.authentication != Authentication::OAuth2)
        return;
    reauthAccountId = accountId;
    reauthProtocol = protocol;
    reauthProgress =
        new QProgressDialog(QStringLiteral("外部ブラウザでOAuth認可を完了してください。"),
                            QStringLiteral("取消"), 0, 0, window);
    reauthProgress->setWindowTitle(QStringLiteral("OAuthの再認可"));
    reauthProgress->setMinimumDuration(0);
    reauthProgress->setWindowModality(Qt::WindowModal);
    connect(reauthProgress, &QProgressDialog::canceled, oauthClient, &OAuthClient::cancel);
    reauthProgress->show();
    const QString secret = side.oauthProvider == QStringLiteral("google")
                               ? secretForClientId(settings, googleClientSecret, side.oauthClientId)
                               : QString();
    oauthClient->authorize(side.oauthProvider, side.oauthClientId, side.user, secret);
}

void ApplicationController::offerReauthorization(const QString& accountId, const QString& protocol,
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
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("OAuthの再認可"),
                                email + QStringLiteral(": ") + error +
                                    QStringLiteral("\n「再認可」を押すと外部ブラウザで認可をやり"
                                                   "直します。"),
                                QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("reauthorizationOffer"));
    box->setTextFormat(Qt::PlainText);
    QPushButton* accept = box->addButton(QStringLiteral("再認可"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("後で"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<ApplicationController> self(this);
    connect(box, &QMessageBox::buttonClicked, this,
            [self, accept, accountId, protocol](QAbstractButton* clicked) {
                if (self && clicked == accept)
                    self->reauthorize(accountId, protocol);
            });
    box->open();
}

void ApplicationController::receivingServerChanged(const QString& accountId)
{
    // The history refers to messages and folders of the old server.
    undoStack->clear();
    folderTokens.clear();
    reauthOffered.remove(accountId);
    if (window)
        window->applySnapshot(accountId, QString(), {}, {}, QString(), false);
    enqueueRefresh(accountId, QString(), false, false);
}

void ApplicationController::connectOAuthClient()
{
    connect(oauthClient, &OAuthClient::authorizationUrlReady, this, [this](const QUrl& url) {
        if (QDesktopServices::openUrl(url))
            return;
        // The user must read why nothing happens, not a cancellation.
        browserFailed = true;
        oauthClient->cancel();
    });
    connect(oauthClient, &OAuthClient::authorizationCodeReceived, this, [this] {
        if (accountDialog)
            accountDialog->showAuthorizationReceived();
        if (reauthProgress)
            reauthProgress->setLabelText(
                QStringLiteral("ブラウザから認可結果を受信しました。OAuthトークンを取得中..."));
    });
    connect(oauthClient, &OAuthClient::failed, this, [this](const QString& failure) {
        const QString error =
            browserFailed ? QStringLiteral("外部ブラウザを開けませんでした。") : failure;
        browserFailed = false;
        if (reauthAccountId.isEmpty()) {
            if (accountDialog)
                accountDialog->finishOAuth(oauthForSmtp, QString(), QString(), error);
            return;
        }
        showStatus(error);
        reauthAccountId.clear();
        reauthProtocol.clear();
        if (reauthProgress) {
            reauthProgress->close();
            reauthProgress->deleteLater();
        }
    });
    connect(oauthClient, &OAuthClient::tokensReady, this, [this](const OAuthTokens& tokens) {
        const QString blob = OAuthClient::encodeRefreshToken(tokens.refreshToken);
        if (reauthAccountId.isEmpty()) {
            if (accountDialog)
                accountDialog->finishOAuth(oauthForSmtp, blob, oauthClientIdInUse, QString());
            return;
        }
        const QString accountId = reauthAccountId;
        const QString protocol = reauthProtocol;
        reauthAccountId.clear();
        reauthProtocol.clear();
        if (reauthProgress) {
            reauthProgress->close();
            reauthProgress->deleteLater();
        }
        // One authorization serves both sides when they name the same
        // provider, user and registration, as when the account was added: a
        // refused authorization is then renewed for both at once.
        QString otherKey;
        for (const Account& listed : qAsConst(accounts)) {
            const bool smtp = protocol == smtpSide;
            const ServerSettings& side = smtp ? listed.smtp : listed.imap;
            const ServerSettings& other = smtp ? listed.imap : listed.smtp;
            if (listed.id == accountId && other.authentication == Authentication::OAuth2 &&
                other.oauthProvider == side.oauthProvider && other.user == side.user &&
                other.oauthClientId == side.oauthClientId)
                otherKey = secretKey(accountId, smtp ? imapSide : smtpSide, Authentication::OAuth2);
        }
        QPointer<ApplicationController> self(this);
        const auto stored = [self, accountId](const QString& error) {
            if (!self)
                return;
            self->broker->invalidate(accountId);
            if (!error.isEmpty()) {
                self->showStatus(error);
                return;
            }
            self->reauthOffered.remove(accountId);
            self->showStatus(QStringLiteral("OAuth認可を更新しました。"));
            self->enqueueRefresh(accountId, self->shownFolderOf(accountId), false, false);
        };
        credentialStore->write(
            secretKey(accountId, protocol, Authentication::OAuth2), blob,
            [self, otherKey, blob, stored](const QString&, const QString& error) {
                if (!self)
                    return;
                if (!error.isEmpty() || otherKey.isEmpty()) {
                    stored(error);
                    return;
                }
                self->credentialStore->write(
                    otherKey, blob,
                    [stored](const QString&, const QString& otherError) { stored(otherError); });
            });
    });
}

void ApplicationController::deleteAccount(const QString& id)
{
    if (!registrarIdle())
        return;
    removingAccounts.insert(id);
    broker->forget(id);
    undoStack->clear();
    folderTokens.clear();
    if (activeRuns.contains(id)) {
        const ActiveRun run = activeRuns.value(id);
        if (run.worker->isBusy()) {
            run.worker->cancel(id);
        } else {
            activeRuns.remove(id);
            budget->giveBack();
        }
    }
    for (int i = refreshQueue.size() - 1; i >= 0; --i) {
        if (refreshQueue.at(i).accountId == id)
            refreshQueue.removeAt(i);
    }
    for (int i = accounts.size() - 1; i >= 0; --i) {
        if (accounts.at(i).id == id)
            accounts.removeAt(i);
    }
    if (window)
        window->setAccounts(accounts);
    queueHeld = true;
    repository->removeAccount(id);
}

void ApplicationController::removeSecrets(const QString& accountId, int step)
{
    if (step >= 4) {
        queueHeld = false;
        processNext();
        return;
    }
    const QString protocol = step < 2 ? imapSide : smtpSide;
    const Authentication kind = step % 2 == 1 ? Authentication::OAuth2 : Authentication::Plain;
    QPointer<ApplicationController> self(this);
    credentialStore->remove(
        secretKey(accountId, protocol, kind),
        [self, accountId, step](const QString&, const QString& error) {
            if (!self)
                return;
            if (!error.isEmpty())
                self->showMessageBox(QStringLiteral("秘密情報の削除に失敗"),
                                     QStringLiteral("アカウント設定は削除しましたが、OS資格情報の"
                                                    "一部が残っています。資格情報マネージャーで"
                                                    "削除してください。ID: ") +
                                         accountId);
            self->removeSecrets(accountId, step + 1);
        });
}

void ApplicationController::accountRemovalFailed(const QString& operation, const QString&)
{
    if (!operation.startsWith(QStringLiteral("remove:")))
        return;
    removingAccounts.remove(operation.mid(7));
    repository->loadAccounts();
    queueHeld = false;
    showStatus(QStringLiteral("アカウントを削除できませんでした。"));
    processNext();
}

} // namespace quillbrook
