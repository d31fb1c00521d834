// Deleting messages on the server, saving attachments into Downloads and
// the download history.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "ControllerTexts.h"
#include "DisplayText.h"
#include "DownloadHistoryDialog.h"
#include "MailService.h"
#include "MainWindow.h"
#include "StoreTexts.h"
#include "UiTexts.h"

#include <QStandardPaths>

namespace quillbrook {

void ApplicationController::deleteMessages(const QList<MailRecord>& identities)
{
    // An empty list does nothing. Only one deletion run may be going at a time.
    if (identities.isEmpty())
        return;
    if (operationBusy(OperationKind::Deletion)) {
        showStatus(texts::controller::otherMailOperationRunning);
        return;
    }
    // Only the first identity's account is checked here. Each message's account is checked again
    // in deleteNextMessage.
    if (!deletionAccount(identities.first().accountId))
        return;
    // The identities are all the server needs; the content stays here.
    pendingDeletions.clear();
    for (MailRecord identity : identities) {
        static_cast<MailContent&>(identity) = MailContent();
        pendingDeletions.append(identity);
    }
    // Counted before the run starts, so the final status can report how many messages were asked
    // for.
    deletionCount = pendingDeletions.size();
    deletedFolders.clear();
    deleteNextMessage();
}

const Account* ApplicationController::deletionAccount(const QString& accountId) const
{
    // Matches a listed account only if it isn't being removed.
    for (const Account& listed : accounts) {
        if (listed.id == accountId && !removingAccounts.contains(listed.id))
            return &listed;
    }
    return nullptr;
}

void ApplicationController::deleteNextMessage()
{
    // One message after another, each as a deletion of its own; the first
    // failure ends the run.
    const MailRecord target = pendingDeletions.first();
    const Account* account = deletionAccount(target.accountId);
    if (!account) {
        finishDeletions(texts::accountDeleted);
        return;
    }
    busyOperations.begin(OperationKind::Deletion);
    const Account chosen = *account;
    QPointer<ApplicationController> self(this);
    broker->acquire(chosen, ServerSide::Imap,
                    [self, chosen, target](const QString& secret, const QString& error) {
                        if (!self)
                            return;
                        // Checked again in the callback, because the account may have started
                        // being removed while the credential was pending.
                        const bool removed = self->removingAccounts.contains(chosen.id);
                        if (error.isEmpty() && !removed) {
                            self->deletionService->deleteMessage(chosen, secret, target);
                            return;
                        }
                        self->finishDeletions(removed ? texts::accountDeleted : error);
                    });
}

void ApplicationController::messageDeleted(const MailRecord& identity, const QString& error)
{
    if (!error.isEmpty()) {
        finishDeletions(error);
        return;
    }
    if (!pendingDeletions.isEmpty())
        pendingDeletions.removeFirst();
    // The folder that physically held it is refreshed in full.
    const QPair<QString, QString> held(identity.accountId, identity.storageFolder.isEmpty()
                                                               ? identity.folder
                                                               : identity.storageFolder);
    if (!deletedFolders.contains(held))
        deletedFolders.append(held);
    if (!pendingDeletions.isEmpty()) {
        deleteNextMessage();
        return;
    }
    finishDeletions(QString());
}

void ApplicationController::finishDeletions(const QString& error)
{
    busyOperations.end(OperationKind::Deletion);
    pendingDeletions.clear();
    if (!error.isEmpty())
        showStatus(error);
    else
        showStatus(deletionCount == 1 ? texts::messageDeleted
                                      : texts::messagesDeleted.arg(deletionCount));
    // Messages deleted before a failure are gone too.
    for (const QPair<QString, QString>& folder : qAsConst(deletedFolders))
        enqueueRefresh(folder.first, folder.second, true, true);
    deletedFolders.clear();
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
        showStatus(texts::controller::sentDraftNotDeletedPrefix + error);
    // Either way, the scheduler gets another pass.
    processNext();
}

void ApplicationController::downloadAttachment(const MailRecord& message, const QString& partId)
{
    QString name;
    for (const MailAttachment& attachment : message.attachments) {
        // The last attachment with a matching part wins. Without a name, the placeholder is used.
        if (attachment.part == partId)
            name = attachment.name;
    }
    if (name.isEmpty())
        name = texts::unnamedAttachment;
    showStatus(displayLine(name) + texts::controller::downloadingSuffix);
    // The file goes into the user's Downloads location. The result comes back through
    // attachmentSaved.
    repository->saveAttachment(message, partId,
                               QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

void ApplicationController::attachmentSaved(const DownloadEntry& entry, const QString& error)
{
    if (error.isEmpty())
        showStatus(entry.path + texts::controller::savedSuffix);
    else
        showStatus(entry.path.isEmpty() ? error : error + QLatin1Char('\n') + entry.path);
    // The history is reloaded only while its dialog is open.
    if (historyDialog)
        repository->loadHistory();
}

void ApplicationController::openHistory()
{
    // The history dialog is created once and reused; every call reloads its contents.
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
    // An entry whose account is no longer listed can't be shown, so only a status message appears.
    for (const Account& account : qAsConst(accounts))
        known = known || account.id == entry.account;
    if (!known) {
        showStatus(texts::controller::sourceAccountMissing);
        return;
    }
    if (!window)
        return;
    window->revealMessage(entry.account, entry.folder, entry.uidValidity, entry.uid, QString());
    window->show();
    window->raise();
}

} // namespace quillbrook
