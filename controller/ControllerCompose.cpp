// Opening the composer (new, reply, re-edited draft or restored after a
// crash), sending and saving drafts through the mail service, and the
// attachments the composer hands back.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "AuthenticationBroker.h"
#include "ComposeDialog.h"
#include "ComposeRecovery.h"
#include "MailService.h"
#include "MainWindow.h"
#include "OutgoingMessage.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QUuid>

namespace quillbrook {

namespace {

// The identity fields only: what the server and the store need to find it.
MailRecord identityOf(const MailRecord& record)
{
    MailRecord identity = record;
    static_cast<MailContent&>(identity) = MailContent();
    identity.messageId = record.messageId;
    return identity;
}

bool isPresent(const MailRecord& record)
{
    return !record.accountId.isEmpty();
}

} // namespace

const Account* ApplicationController::usableAccount(const QString& accountId) const
{
    if (removingAccounts.contains(accountId))
        return nullptr;
    for (const Account& account : accounts) {
        if (account.id == accountId)
            return &account;
    }
    return nullptr;
}

bool ApplicationController::raiseComposer()
{
    if (!composer)
        return false;
    composer->show();
    composer->raise();
    composer->activateWindow();
    return true;
}

void ApplicationController::composeRequested(bool reply)
{
    if (raiseComposer() || !window)
        return;
    if (reply) {
        if (const std::optional<MailRecord> message = window->currentMessage())
            messageComposeRequested(*message, false);
        return;
    }
    ++composeRequestSerial;
    if (const Account* account = usableAccount(window->currentAccountId()))
        showComposer(*account, MailRecord(), MailRecord(), false);
}

void ApplicationController::messageComposeRequested(const MailRecord& identity, bool editing)
{
    if (raiseComposer())
        return;
    editingDraft = editing;
    const quint64 request = ++composeRequestSerial;
    if (!editing && !identity.raw.isEmpty()) {
        if (const Account* account = usableAccount(identity.accountId)) {
            showComposer(*account, identity, identity, false);
            return;
        }
    }
    repository->loadComposeSource(request, identityOf(identity), editing);
}

void ApplicationController::composeMessageLoaded(qulonglong request, const MailRecord& message,
                                                 const MailRecord& parent, const QString& error)
{
    if (request != composeRequestSerial || composer)
        return;
    if (!error.isEmpty()) {
        showStatus(error);
        return;
    }
    if (const Account* account = usableAccount(message.accountId))
        showComposer(*account, message, editingDraft ? parent : message, editingDraft);
}

void ApplicationController::showComposer(const Account& account, const MailRecord& source,
                                         const MailRecord& parent, bool editing)
{
    ComposeSnapshot context;
    context.accountId = account.id;
    context.editing = editing;
    context.data.from = account.email;
    if (editing) {
        context.data = composeFromDraft(account.email, source);
        context.data.replySubject = isPresent(parent) || context.data.inReplyTo.isEmpty()
                                        ? parent.subject
                                        : QStringLiteral("（返信先メールが見つかりません）");
    } else if (isPresent(parent)) {
        context.data = composeReply(account.email, parent);
    }
    context.showReplySource = isPresent(parent) || (editing && !context.data.inReplyTo.isEmpty());
    if (editing)
        context.draftRecord = identityOf(source);
    if (isPresent(parent))
        context.parent = identityOf(parent);
    openComposer(account, context, editing ? source : MailRecord(), nullptr);
}

void ApplicationController::openComposer(const Account& account, const ComposeSnapshot& context,
                                         const MailRecord& carried, const ComposeData* restored)
{
    draftRecord = context.draftRecord;
    composerContext = context;
    auto* dialog =
        new ComposeDialog(context.data, window, context.showReplySource, context.editing);
    composer = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (restored)
        dialog->restoreContent(*restored);

    connect(dialog, &ComposeDialog::attachmentDownloadRequested, this,
            [this, account, carried](const QString& subject, const QString& fileName,
                                     const QString& mediaType, const QByteArray& data,
                                     const QString& sourcePartId) {
                const QString downloads =
                    QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
                if (sourcePartId.isEmpty()) {
                    MailRecord record;
                    record.accountId = account.id;
                    record.subject = subject;
                    repository->saveAttachmentData(record, fileName, mediaType, data, downloads);
                } else {
                    repository->saveAttachment(carried, sourcePartId, downloads);
                }
            });

    if (isPresent(context.parent)) {
        const QString handle = QUuid::createUuid().toString(QUuid::WithoutBraces);
        replyHandle = handle;
        repository->registerHandle(handle, context.parent);
        connect(dialog, &ComposeDialog::replySourceRequested, this,
                [this, handle] { repository->locateMessage(handle); });
        connect(dialog, &QObject::destroyed, this, [this, handle] {
            repository->forgetHandle(handle);
            if (replyHandle == handle)
                replyHandle.clear();
        });
    } else if (context.showReplySource) {
        connect(dialog, &ComposeDialog::replySourceRequested, dialog, [dialog] {
            dialog->showReplySourceError(
                QStringLiteral("返信先メールがキャッシュに見つかりません。"));
        });
    }
    connect(dialog, &ComposeDialog::submitRequested, this,
            [this, account](const ComposeData& draft, bool saveAsDraft) {
                submit(account, draft, saveAsDraft, false);
            });
    connect(dialog, &ComposeDialog::draftFolderCreationRequested, this,
            [this, account](const ComposeData& draft) { submit(account, draft, true, true); });
    for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
        connect(field, &QLineEdit::textChanged, this, &ApplicationController::updateUndoRedo);
    for (QPlainTextEdit* editor : dialog->findChildren<QPlainTextEdit*>()) {
        connect(editor, &QPlainTextEdit::undoAvailable, this,
                &ApplicationController::updateUndoRedo);
        connect(editor, &QPlainTextEdit::redoAvailable, this,
                &ApplicationController::updateUndoRedo);
    }
    connect(dialog, &QObject::destroyed, this, &ApplicationController::updateUndoRedo);
    recovery->track(dialog, context);
    dialog->show();
}

void ApplicationController::replySourceLocated(const QString& handle, const MailRecord& message,
                                               const QString& error)
{
    if (!composer || handle != replyHandle)
        return;
    if (!error.isEmpty() || removingAccounts.contains(message.accountId)) {
        composer->showReplySourceError(
            error.isEmpty() ? QStringLiteral("アカウントは削除されています。") : error);
        return;
    }
    if (!window)
        return;
    window->revealMessage(message.accountId, message.folder, message.uidValidity, message.uid,
                          message.storageFolder);
    window->show();
    window->raise();
    window->activateWindow();
}

void ApplicationController::submit(const Account& account, const ComposeData& draft,
                                   bool saveAsDraft, bool createDraftsFolder)
{
    updateUndoRedo();
    if (operationBusy(OperationKind::Submission) || removingAccounts.contains(account.id)) {
        if (composer)
            composer->finishSubmission(
                saveAsDraft,
                QStringLiteral("アカウントが削除されたか、別の送信または接続テストを処理中です。"));
        return;
    }
    busyOperations.begin(OperationKind::Submission);
    QPointer<ApplicationController> self(this);
    broker->acquire(account, saveAsDraft ? QStringLiteral("imap") : QStringLiteral("smtp"),
                    [self, account, draft, saveAsDraft, createDraftsFolder](const QString& secret,
                                                                            const QString& error) {
                        if (!self)
                            return;
                        if (self->removingAccounts.contains(account.id)) {
                            self->busyOperations.end(OperationKind::Submission);
                            if (self->composer)
                                self->composer->finishSubmission(
                                    saveAsDraft, QStringLiteral("アカウントが削除されました。"));
                            return;
                        }
                        if (error.isEmpty()) {
                            self->mailService->submit(account, secret, draft, saveAsDraft,
                                                      createDraftsFolder, self->draftRecord);
                            return;
                        }
                        self->busyOperations.end(OperationKind::Submission);
                        if (self->composer)
                            self->composer->finishSubmission(saveAsDraft, error);
                        self->processNext();
                    });
}

void ApplicationController::submissionFinished(const QString& accountId, bool savedAsDraft,
                                               const QString& error, bool draftFolderMissing,
                                               const MailRecord& savedDraft)
{
    busyOperations.end(OperationKind::Submission);
    if (draftFolderMissing && composer) {
        composer->askCreateDraftsFolder();
        processNext();
        return;
    }
    if (!error.isEmpty())
        broker->invalidate(accountId);
    const bool replaced = draftRecord.uid > 0 && savedDraft.uid > 0;
    if (savedDraft.uid > 0) {
        draftRecord = savedDraft;
        composerContext.draftRecord = savedDraft;
        recovery->updateContext(composerContext);
    }
    // A sent message that was a saved draft leaves Drafts once it is out.
    const MailRecord sentDraft = !savedAsDraft && error.isEmpty() ? draftRecord : MailRecord();
    if (composer) {
        if (error.isEmpty() && savedAsDraft)
            recovery->saved();
        composer->finishSubmission(savedAsDraft, error);
    }
    updateUndoRedo();
    if (!savedAsDraft && error.isEmpty())
        showStatus(QStringLiteral("メールを送信しました。"));
    if (replaced) {
        enqueueRefresh(accountId, savedDraft.folder, true, true);
    } else if (error.isEmpty() && sentDraft.uid <= 0) {
        enqueueRefresh(accountId, shownFolderOf(accountId), false, false);
    }
    if (sentDraft.uid > 0) {
        draftRecord = MailRecord();
        removeSentDraft(sentDraft);
    }
    processNext();
}

void ApplicationController::removeSentDraft(const MailRecord& draft)
{
    const Account* account = usableAccount(draft.accountId);
    if (!account)
        return;
    busyOperations.begin(OperationKind::Submission);
    const Account chosen = *account;
    QPointer<ApplicationController> self(this);
    broker->acquire(chosen, QStringLiteral("imap"),
                    [self, chosen, draft](const QString& secret, const QString& error) {
                        if (!self)
                            return;
                        if (error.isEmpty() && !self->removingAccounts.contains(chosen.id)) {
                            self->mailService->deleteMessage(chosen, secret, draft);
                            return;
                        }
                        self->sentDraftRemoved(
                            draft, error.isEmpty() ? QStringLiteral("アカウントが削除されました。")
                                                   : error);
                    });
}

void ApplicationController::offerComposeRecovery()
{
    // Only what the previous run left: later the file is the open composer's.
    if (recoveryOffered)
        return;
    recoveryOffered = true;
    ComposeSnapshot snapshot;
    if (!recovery->load(snapshot))
        return;
    const Account* account = usableAccount(snapshot.accountId);
    if (!account) {
        // The account is gone; nothing could send or save it any more.
        recovery->discard();
        return;
    }
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("メールの復元"),
        QStringLiteral(
            "前回、保存されずに終了した作成中のメールがあります。復元しますか？\n件名: ") +
            snapshot.data.subject,
        QMessageBox::Yes | QMessageBox::Discard | QMessageBox::Cancel, window);
    box->setObjectName(QStringLiteral("composeRecoveryQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const Account chosen = *account;
    connect(box, &QMessageBox::finished, this, [this, box, chosen, snapshot] {
        const QAbstractButton* clicked = box->clickedButton();
        if (clicked == box->button(QMessageBox::Discard)) {
            recovery->discard();
        } else if (clicked == box->button(QMessageBox::Yes) && !composer &&
                   usableAccount(chosen.id)) {
            // The form starts from what it was opened with, so that the
            // restored content counts as unsaved until it is sent or saved.
            ComposeSnapshot context = snapshot;
            context.data.subject.clear();
            context.data.to.clear();
            context.data.cc.clear();
            context.data.bcc.clear();
            context.data.body.clear();
            context.data.attachments.clear();
            // Carried attachments are read from the copy's source bytes, so
            // the message they came from need not be cached any more.
            MailRecord carried;
            carried.accountId = chosen.id;
            carried.raw = snapshot.data.sourceRaw;
            openComposer(chosen, context, carried, &snapshot.data);
        }
        // Cancel keeps the copy for the next start.
    });
    box->open();
}

} // namespace quillbrook
