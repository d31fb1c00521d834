// Deleting a message on the server, saving attachments into Downloads and
// the download history.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "DisplayText.h"
#include "DownloadHistoryDialog.h"
#include "MailService.h"
#include "MainWindow.h"

#include <QStandardPaths>

namespace quillbrook {

void ApplicationController::deleteMessage(const MailRecord& identity)
{
    if (operationBusy(OperationKind::Deletion)) {
        showStatus(QStringLiteral("別のメール操作を処理中です。完了後に再試行してください。"));
        return;
    }
    const Account* account = nullptr;
    for (const Account& listed : qAsConst(accounts)) {
        if (listed.id == identity.accountId && !removingAccounts.contains(listed.id))
            account = &listed;
    }
    if (!account)
        return;
    busyOperations.begin(OperationKind::Deletion);
    // The identity is all the server needs; the content stays here.
    MailRecord target = identity;
    static_cast<MailContent&>(target) = MailContent();
    const Account chosen = *account;
    QPointer<ApplicationController> self(this);
    broker->acquire(chosen, QStringLiteral("imap"),
                    [self, chosen, target](const QString& secret, const QString& error) {
                        if (!self)
                            return;
                        const bool removed = self->removingAccounts.contains(chosen.id);
                        if (error.isEmpty() && !removed) {
                            self->deletionService->deleteMessage(chosen, secret, target);
                            return;
                        }
                        self->busyOperations.end(OperationKind::Deletion);
                        self->showStatus(removed ? QStringLiteral("アカウントが削除されました。")
                                                 : error);
                        self->processNext();
                    });
}

void ApplicationController::messageDeleted(const MailRecord& identity, const QString& error)
{
    busyOperations.end(OperationKind::Deletion);
    if (!error.isEmpty()) {
        showStatus(error);
        processNext();
        return;
    }
    showStatus(QStringLiteral("メールを削除しました。"));
    // The folder that physically held it is refreshed in full.
    enqueueRefresh(identity.accountId,
                   identity.storageFolder.isEmpty() ? identity.folder : identity.storageFolder,
                   true, true);
    processNext();
}

void ApplicationController::sentDraftRemoved(const MailRecord& draft, const QString& error)
{
    // The message itself went out; only its old draft may have stayed. The
    // composer session ends the send's busy state when it lets go.
    if (error.isEmpty())
        enqueueRefresh(draft.accountId,
                       draft.storageFolder.isEmpty() ? draft.folder : draft.storageFolder, true,
                       true);
    else
        showStatus(QStringLiteral("メールを送信しましたが、下書きを削除できません: ") + error);
    processNext();
}

void ApplicationController::downloadAttachment(const MailRecord& message, const QString& partId)
{
    QString name;
    for (const MailAttachment& attachment : message.attachments) {
        if (attachment.part == partId)
            name = attachment.name;
    }
    if (name.isEmpty())
        name = texts::unnamedAttachment;
    showStatus(displayLine(name) + QStringLiteral(" をダウンロード中..."));
    repository->saveAttachment(message, partId,
                               QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

void ApplicationController::attachmentSaved(const DownloadEntry& entry, const QString& error)
{
    if (error.isEmpty())
        showStatus(entry.path + QStringLiteral(" に保存しました"));
    else
        showStatus(entry.path.isEmpty() ? error : error + QLatin1Char('\n') + entry.path);
    if (historyDialog)
        repository->loadHistory();
}

void ApplicationController::openHistory()
{
    if (!historyDialog) {
        historyDialog = new DownloadHistoryDialog(window);
        historyDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(historyDialog, &DownloadHistoryDialog::sourceRequested, this,
                &ApplicationController::showDownloadSource);
    }
    historyDialog->show();
    historyDialog->raise();
    repository->loadHistory();
}

void ApplicationController::showDownloadSource(const DownloadEntry& entry)
{
    bool known = false;
    for (const Account& account : qAsConst(accounts))
        known = known || account.id == entry.account;
    if (!known) {
        showStatus(QStringLiteral("元アカウントが見つかりません。"));
        return;
    }
    if (!window)
        return;
    window->revealMessage(entry.account, entry.folder, entry.uidValidity, entry.uid, QString());
    window->show();
    window->raise();
}

} // namespace quillbrook
