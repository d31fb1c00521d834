// Opening the composer (new, reply, re-edited draft or restored after a
// crash) and wiring its session to the window and the mail service, which
// sends and saves drafts for one session at a time.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "ComposeDialog.h"
#include "ComposeRecovery.h"
#include "ComposerSession.h"
#include "ControllerTexts.h"
#include "MainWindow.h"
#include "OutgoingMessage.h"

#include <QMessageBox>

namespace quillbrook {

namespace {

// The identity fields only: what the server and the store need to find it.
MailRecord identityOf(const MailRecord& record)
{
    MailRecord identity = record;
    // Assigning through the MailContent base resets only the content part. The remaining
    // MailRecord fields keep the record's values, and messageId is copied back afterwards.
    static_cast<MailContent&>(identity) = MailContent();
    identity.messageId = record.messageId;
    return identity;
}

bool isPresent(const MailRecord& record)
{
    // Tells a real source or parent from the empty MailRecord placeholders that callers pass in.
    return !record.accountId.isEmpty();
}

} // namespace

// Returns null for accounts that are being removed or aren't listed. The pointer refers into
// accounts and is only valid until that list changes.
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

// Only one composer is open at a time, so every compose request first tries to bring an open one
// forward.
bool ApplicationController::raiseComposer()
{
    if (!composer || !composer->isOpen())
        return false;
    composer->bringToFront();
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
    // Raising the serial makes composeMessageLoaded drop any load that is still pending. With no
    // usable account, nothing opens.
    ++composeRequest.serial;
    if (const Account* account = usableAccount(window->currentAccountId()))
        showComposer(*account, MailRecord(), MailRecord(), false);
}

void ApplicationController::messageComposeRequested(const MailRecord& identity, bool editing)
{
    if (raiseComposer())
        return;
    // Example: a reply to a message whose raw bytes are already at hand opens at once from the
    // record. Editing a draft, or replying without raw bytes, always goes through the repository,
    // keyed by this serial and passed only the identity. If the account isn't usable on the fast
    // path, the load still runs, and composeMessageLoaded then drops it.
    composeRequest = {composeRequest.serial + 1, editing};
    if (!editing && !identity.raw.isEmpty()) {
        if (const Account* account = usableAccount(identity.accountId)) {
            showComposer(*account, identity, identity, false);
            return;
        }
    }
    repository->loadComposeSource(composeRequest.serial, identityOf(identity), editing);
}

void ApplicationController::composeMessageLoaded(qulonglong request, const MailRecord& message,
                                                 const MailRecord& parent, const QString& error)
{
    // Stale answers, and answers that arrive while a composer is already open, are ignored.
    if (request != composeRequest.serial || (composer && composer->isOpen()))
        return;
    if (!error.isEmpty()) {
        showStatus(error);
        return;
    }
    const bool editing = composeRequest.editing;
    if (const Account* account = usableAccount(message.accountId))
        showComposer(*account, message, editing ? parent : message, editing);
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
        // When the draft is a reply but its parent wasn't found, the reply line shows the
        // replySourceMissing text instead of an empty subject.
        context.data.replySubject = isPresent(parent) || context.data.inReplyTo.isEmpty()
                                        ? parent.subject
                                        : texts::controller::replySourceMissing;
    } else if (isPresent(parent)) {
        context.data = composeReply(account.email, parent);
    }
    // The reply-source area also shows for an edited reply whose parent is missing, so that the
    // missing-source note is visible.
    context.showReplySource = isPresent(parent) || (editing && !context.data.inReplyTo.isEmpty());
    if (editing)
        context.draftRecord = identityOf(source);
    if (isPresent(parent))
        context.parent = identityOf(parent);
    // Only an edited draft is carried into the session, as the full source record; new messages
    // and replies carry an empty one.
    openComposer(account, context, editing ? source : MailRecord(), nullptr);
}

void ApplicationController::openComposer(const Account& account, const ComposeSnapshot& context,
                                         const MailRecord& carried, const ComposeData* restored)
{
    auto* dialog =
        new ComposeDialog(context.data, window, context.showReplySource, context.editing);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Restored content is applied after construction, on top of the form built from context.data.
    if (restored)
        dialog->restoreContent(*restored);
    // Replaces the composer pointer and connects the session before the dialog is shown, so no
    // early signal is lost.
    composer = new ComposerSession(account, context, carried, dialog,
                                   {repository, broker, mailService, recovery}, this);
    connectComposer(composer);
    dialog->show();
}

void ApplicationController::connectComposer(ComposerSession* session)
{
    connect(session, &ComposerSession::submissionRequested, this,
            [this, session](const ComposeData& draft, bool saveAsDraft, bool createDraftsFolder) {
                admitSubmission(session, draft, saveAsDraft, createDraftsFolder);
            });
    connect(session, &ComposerSession::submitted, this,
            [this, session](const ComposerSession::Outcome& outcome) {
                composerSubmitted(session->account().id, outcome);
            });
    connect(session, &ComposerSession::sentDraftRemoved, this,
            &ApplicationController::sentDraftRemoved);
    // Released is where a submission's busy state ends, whether the submission was a send or a
    // draft save.
    connect(session, &ComposerSession::released, this, [this] {
        submittingComposer = nullptr;
        busyOperations.end(OperationKind::Submission);
        processNext();
    });
    connect(session, &ComposerSession::replySourceFound, this,
            &ApplicationController::revealReplySource);
}

void ApplicationController::admitSubmission(ComposerSession* session, const ComposeData& draft,
                                            bool saveAsDraft, bool createDraftsFolder)
{
    // Only one submission runs at a time across sessions, and none runs for an account being
    // removed. The session keeps its place as submittingComposer until it is released.
    if (operationBusy(OperationKind::Submission) ||
        removingAccounts.contains(session->account().id)) {
        session->refuseSubmission(saveAsDraft, texts::controller::accountGoneOrBusy);
        return;
    }
    busyOperations.begin(OperationKind::Submission);
    submittingComposer = session;
    session->submit(draft, saveAsDraft, createDraftsFolder);
}

void ApplicationController::composerSubmitted(const QString& accountId,
                                              const ComposerSession::Outcome& outcome)
{
    if (outcome.error.isEmpty() && !outcome.savedAsDraft)
        showStatus(texts::controller::messageSent);
    // Example: a send that replaced no draft and has no sent-draft uid refreshes the shown folder.
    // A send with a sent draft whose uid is above zero is refreshed later by sentDraftRemoved.
    if (outcome.replacedDraft) {
        // A full refresh of the Drafts folder, so that the replaced draft goes.
        enqueueRefresh(accountId, outcome.savedDraft.folder, true, true);
    } else if (outcome.error.isEmpty() && outcome.sentDraft.uid <= 0) {
        // Otherwise the refresh after the sent draft's removal covers it.
        enqueueRefresh(accountId, shownFolderOf(accountId), false, false);
    }
    processNext();
}

void ApplicationController::revealReplySource(const MailRecord& message)
{
    if (!window)
        return;
    window->revealMessage(message.accountId, message.folder, message.uidValidity, message.uid,
                          message.storageFolder);
    window->show();
    window->raise();
    window->activateWindow();
}

void ApplicationController::offerComposeRecovery()
{
    // Only what the previous run left: later the file is the open composer's.
    if (recoveryOffered)
        return;
    // Set before loading, so a snapshot that fails to load isn't offered again during this run.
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
    auto* box =
        new QMessageBox(QMessageBox::Question, texts::controller::recoveryTitle,
                        texts::controller::recoveryQuestionPrefix + snapshot.data.subject,
                        QMessageBox::Yes | QMessageBox::Discard | QMessageBox::Cancel, window);
    box->setObjectName(QStringLiteral("composeRecoveryQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The account is copied by value, because the list may change before the box is answered.
    const Account chosen = *account;
    connect(box, &QMessageBox::finished, this, [this, box, chosen, snapshot] {
        const QAbstractButton* clicked = box->clickedButton();
        if (clicked == box->button(QMessageBox::Discard)) {
            recovery->discard();
        } else if (clicked == box->button(QMessageBox::Yes) && !(composer && composer->isOpen()) &&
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
            // The other snapshot fields (account, editing, draft and parent identities) are kept
            // as they were saved.
            carried.raw = snapshot.data.sourceRaw;
            openComposer(chosen, context, carried, &snapshot.data);
        }
        // Cancel keeps the copy for the next start.
    });
    box->open();
}

} // namespace quillbrook
