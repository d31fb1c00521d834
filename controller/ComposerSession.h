#pragma once

#include "ComposeRecovery.h"
#include "Records.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace quillbrook {

class AccountRepository;
class AuthenticationBroker;
class ComposeDialog;
class MailService;

// One open composer and what belongs to it: the account it writes for, the
// saved draft its next save or send replaces, the message it answers, and
// its submission from the credential request to the server's answer,
// followed, after a send, by the removal of the draft the message was. The
// mail service is shared, so the controller decides when a submission may
// start. The session outlives its dialog until that work is done.
class ComposerSession : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        AccountRepository* repository = nullptr;
        AuthenticationBroker* broker = nullptr;
        MailService* mailService = nullptr;
        ComposeRecovery* recovery = nullptr;
    };
    // What a finished submission left on the server.
    struct Outcome
    {
        bool savedAsDraft = false;
        QString error;
        // The draft the save created; empty unless one was saved.
        MailRecord savedDraft;
        // That save took the place of the draft saved before it.
        bool replacedDraft = false;
        // The draft a sent message was written from; the session removes it next.
        MailRecord sentDraft;
    };

    // `carried` is the message whose parts the composer may carry as
    // attachments; the dialog is shown by the caller.
    ComposerSession(const Account& account, const ComposeSnapshot& context,
                    const MailRecord& carried, ComposeDialog* dialog, const Services& services,
                    QObject* parent);

    // The dialog is still there (the session may go on without it).
    bool isOpen() const { return !dialog.isNull(); }
    const Account& account() const { return writer; }
    void bringToFront();
    // Its account is being deleted (or, when the deletion failed, is back):
    // meanwhile nothing is sent or saved for it.
    void setAccountRemoved(bool removed);

    // The controller's answers to submissionRequested.
    void submit(const ComposeData& draft, bool saveAsDraft, bool createDraftsFolder);
    void refuseSubmission(bool saveAsDraft, const QString& error);

signals:
    void submissionRequested(quillbrook::ComposeData draft, bool saveAsDraft,
                             bool createDraftsFolder);
    // The answered message is still cached: show it.
    void replySourceFound(quillbrook::MailRecord message);
    void submitted(quillbrook::ComposerSession::Outcome outcome);
    void sentDraftRemoved(quillbrook::MailRecord draft, QString error);
    // The session no longer uses the mail service: its submission, and the
    // removal that may follow, are over.
    void released();

private:
    enum class Stage { Idle, Submitting, RemovingSentDraft };

    void connectDialog(const MailRecord& carried);
    void connectReplySource();
    void credentialsReady(const ComposeData& draft, bool saveAsDraft, bool createDraftsFolder,
                          const QString& secret, const QString& error);
    void submissionFinished(const QString& accountId, bool savedAsDraft, const QString& error,
                            bool draftFolderMissing, const MailRecord& savedDraft);
    void removeSentDraft(const MailRecord& draft);
    void sentDraftDeleted(const MailRecord& draft, const QString& error);
    void release();
    void endIfDone();

    const Account writer;
    ComposeSnapshot context;
    QPointer<ComposeDialog> dialog;
    const Services services;
    // Store handle of the answered message, given back when the dialog closes.
    QString replyHandle;
    Stage stage = Stage::Idle;
    bool accountGone = false;
};

} // namespace quillbrook
