/*
 * Runs one composer's work against the store and the shared mail service. The constructor wires
 * the dialog, the reply-source lookup and the service's submission and deletion results, and hands
 * the dialog to the recovery copy. A submission moves stage from Idle to Submitting: submit() asks
 * the broker for a credential (IMAP to save a draft, SMTP to send), credentialsReady() passes it
 * to the mail service, and submissionFinished() turns the answer into an Outcome. After a send
 * from a saved draft, stage becomes RemovingSentDraft until the deletion answer arrives. release()
 * returns to Idle and emits released, and the session deletes itself once it is Idle and its
 * dialog is gone.
 */
#include "ComposerSession.h"

#include "AccountRepository.h"
#include "AuthenticationBroker.h"
#include "ComposeDialog.h"
#include "ControllerTexts.h"
#include "MailService.h"
#include "StoreTexts.h"

#include <QStandardPaths>
#include <QUuid>

#include <utility>

namespace quillbrook {

namespace {

// An empty account id marks an absent record, such as a parent that was never set.
bool isPresent(const MailRecord& record)
{
    return !record.accountId.isEmpty();
}

QString downloadDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace

ComposerSession::ComposerSession(const Account& account, const ComposeSnapshot& context,
                                 const MailRecord& carried, ComposeDialog* dialog,
                                 const Services& services, QObject* parent)
    : QObject(parent), writer(account), context(context), dialog(dialog), services(services)
{
    connectDialog(carried);
    connectReplySource();
    connect(services.mailService, &MailService::submissionFinished, this,
            &ComposerSession::submissionFinished);
    connect(services.mailService, &MailService::messageDeleted, this,
            &ComposerSession::sentDraftDeleted);
    services.recovery->track(dialog, context);
}

void ComposerSession::connectDialog(const MailRecord& carried)
{
    // Parts of the carried message are saved from the store by part id; a file the user added has
    // no part id, so its bytes go with a record holding only the account and subject.
    connect(dialog, &ComposeDialog::attachmentDownloadRequested, this,
            [this, carried](const QString& subject, const QString& fileName,
                            const QString& mediaType, const QByteArray& data,
                            const QString& sourcePartId) {
                if (!sourcePartId.isEmpty()) {
                    services.repository->saveAttachment(carried, sourcePartId, downloadDirectory());
                    return;
                }
                MailRecord record;
                record.accountId = writer.id;
                record.subject = subject;
                services.repository->saveAttachmentData(record, fileName, mediaType, data,
                                                        downloadDirectory());
            });
    // The controller answers this with submit() or refuseSubmission().
    connect(dialog, &ComposeDialog::submitRequested, this,
            [this](const ComposeData& draft, bool saveAsDraft) {
                emit submissionRequested(draft, saveAsDraft, false);
            });
    // Consent to create the drafts folder comes back as a save with createDraftsFolder set.
    connect(dialog, &ComposeDialog::draftFolderCreationRequested, this,
            [this](const ComposeData& draft) { emit submissionRequested(draft, true, true); });
    connect(dialog, &QObject::destroyed, this, [this] {
        // A widget announces its end before its guarded pointers hear of it.
        dialog = nullptr;
        // The reply handle is given back here, and the session ends now unless a submission or
        // draft removal is still running.
        if (!replyHandle.isEmpty())
            services.repository->forgetHandle(std::exchange(replyHandle, QString()));
        endIfDone();
    });
}

void ComposerSession::connectReplySource()
{
    if (!isPresent(context.parent)) {
        // A re-edited reply whose answered message is not cached.
        if (context.showReplySource)
            connect(dialog, &ComposeDialog::replySourceRequested, this, [this] {
                dialog->showReplySourceError(texts::controller::replySourceNotCached);
            });
        return;
    }
    // A fresh handle for each session, so the handle check below ignores messageLocated answers
    // meant for another composer.
    replyHandle = QUuid::createUuid().toString(QUuid::WithoutBraces);
    services.repository->registerHandle(replyHandle, context.parent);
    connect(dialog, &ComposeDialog::replySourceRequested, this,
            [this] { services.repository->locateMessage(replyHandle); });
    connect(services.repository, &AccountRepository::messageLocated, this,
            [this](const QString& handle, const MailRecord& message, const QString& error) {
                if (!dialog || handle != replyHandle)
                    return;
                // While the account is being deleted, a found message is not shown either.
                if (!error.isEmpty() || accountGone) {
                    dialog->showReplySourceError(
                        error.isEmpty() ? texts::controller::replySourceAccountDeleted : error);
                    return;
                }
                emit replySourceFound(message);
            });
}

void ComposerSession::bringToFront()
{
    if (!dialog)
        return;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void ComposerSession::setAccountRemoved(bool removed)
{
    accountGone = removed;
}

void ComposerSession::refuseSubmission(bool saveAsDraft, const QString& error)
{
    if (dialog)
        dialog->finishSubmission(saveAsDraft, error);
}

void ComposerSession::submit(const ComposeData& draft, bool saveAsDraft, bool createDraftsFolder)
{
    // A request while one is running is dropped, so each session has at most one submission on the
    // service.
    if (stage != Stage::Idle)
        return;
    stage = Stage::Submitting;
    // The broker may answer after the session is deleted; the guard drops that answer.
    QPointer<ComposerSession> self(this);
    services.broker->acquire(writer, saveAsDraft ? ServerSide::Imap : ServerSide::Smtp,
                             [self, draft, saveAsDraft, createDraftsFolder](const QString& secret,
                                                                            const QString& error) {
                                 if (self)
                                     self->credentialsReady(draft, saveAsDraft, createDraftsFolder,
                                                            secret, error);
                             });
}

void ComposerSession::credentialsReady(const ComposeData& draft, bool saveAsDraft,
                                       bool createDraftsFolder, const QString& secret,
                                       const QString& error)
{
    if (error.isEmpty() && !accountGone) {
        // The saved draft this one replaces goes with it: the server keeps
        // one draft per composer, not a copy per save.
        services.mailService->submit(writer, secret, draft, saveAsDraft, createDraftsFolder,
                                     context.draftRecord);
        return;
    }
    // A credential error or a deleted account ends the submission here without calling the mail
    // service.
    refuseSubmission(saveAsDraft, accountGone ? texts::accountDeleted : error);
    release();
}

void ComposerSession::submissionFinished(const QString& accountId, bool savedAsDraft,
                                         const QString& error, bool draftFolderMissing,
                                         const MailRecord& savedDraft)
{
    // The service is shared, so answers for other accounts, or arriving while this session is not
    // submitting, are ignored.
    if (stage != Stage::Submitting || accountId != writer.id)
        return;
    if (draftFolderMissing && dialog) {
        // The user's consent comes back as a new submission request.
        dialog->askCreateDraftsFolder();
        release();
        return;
    }
    if (!error.isEmpty())
        services.broker->invalidate(writer.id);
    Outcome outcome;
    outcome.savedAsDraft = savedAsDraft;
    outcome.error = error;
    // A uid above zero marks a saved draft, which becomes the one the next save replaces. Example:
    // a first save gets uid 12 with replacedDraft false; the next save gets uid 13 with
    // replacedDraft true.
    if (savedDraft.uid > 0) {
        outcome.replacedDraft = context.draftRecord.uid > 0;
        outcome.savedDraft = savedDraft;
        context.draftRecord = savedDraft;
        if (dialog)
            services.recovery->updateContext(context);
    }
    // A successful send consumes the draft it was written from: the record moves into
    // outcome.sentDraft and the context no longer points at it.
    if (!savedAsDraft && error.isEmpty() && context.draftRecord.uid > 0)
        outcome.sentDraft = std::exchange(context.draftRecord, MailRecord());
    if (dialog) {
        // Only a successful save makes the recovery copy unneeded.
        if (error.isEmpty() && savedAsDraft)
            services.recovery->saved();
        dialog->finishSubmission(savedAsDraft, error);
    }
    emit submitted(outcome);
    // The stage stays busy through the draft removal, so released follows only after
    // sentDraftRemoved.
    if (outcome.sentDraft.uid > 0 && !accountGone) {
        removeSentDraft(outcome.sentDraft);
        return;
    }
    release();
}

void ComposerSession::removeSentDraft(const MailRecord& draft)
{
    stage = Stage::RemovingSentDraft;
    QPointer<ComposerSession> self(this);
    services.broker->acquire(
        writer, ServerSide::Imap, [self, draft](const QString& secret, const QString& error) {
            if (!self)
                return;
            if (error.isEmpty() && !self->accountGone) {
                self->services.mailService->deleteMessage(self->writer, secret, draft);
                return;
            }
            // An empty error here means the credential came but the account is being deleted, so
            // the removal reports the deletion text.
            self->sentDraftDeleted(draft, error.isEmpty() ? texts::accountDeleted : error);
        });
}

void ComposerSession::sentDraftDeleted(const MailRecord& draft, const QString& error)
{
    // Every messageDeleted of the shared service arrives here; only answers while a sent draft is
    // being removed count.
    if (stage != Stage::RemovingSentDraft)
        return;
    emit sentDraftRemoved(draft, error);
    release();
}

void ComposerSession::release()
{
    stage = Stage::Idle;
    emit released();
    endIfDone();
}

void ComposerSession::endIfDone()
{
    // The dialog may close mid-submission; the session then waits for release() before it goes.
    if (!dialog && stage == Stage::Idle)
        deleteLater();
}

} // namespace quillbrook
