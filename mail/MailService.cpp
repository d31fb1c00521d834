/*
 * Runs mail operations on a worker object that lives on the service thread. `post` queues one
 * closure there, and `finish` queues the result back to this object's thread, where `busy` is
 * cleared and a signal emitted. `busy` is set only in `post` and cleared only in `finish`, so at
 * most one operation is in flight. After `stop`, `finish` drops results and leaves `busy` set, so
 * nothing new is accepted. Cancellation reaches running work through `cancelFlag` and thread
 * interruption, and a synchronization also reads and writes the connection atomics through its
 * hooks.
 */
#include "MailService.h"

#include "AccountDocument.h"
#include "Diagnostics.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "Submission.h"
#include "SyncRun.h"

#include <KLocalizedString>

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace quillbrook {

MailService::MailService(const QString& saslPluginDirectory, QObject* parent)
    : QObject(parent), worker(new QObject), thread(new QThread(this)),
      saslPluginDirectory(saslPluginDirectory)
{
    // KIMAP and KSMTP look their messages up in the application's domain.
    KLocalizedString::setApplicationDomain("quillbrook");
    registerMetaTypes();
    // The worker is deleted on its own thread once the thread's event loop has finished.
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

MailService::~MailService()
{
    // Calling `stop` again when the owner already has only repeats the same assignments, so the
    // wait is the part that matters here.
    stop();
    waitStopped(QDeadlineTimer(QDeadlineTimer::Forever));
}

void MailService::stop()
{
    stopped = true;
    // Running work checks the flag and the interruption request, and `quit` lets the thread end
    // once the current closure returns.
    cancelFlag = 1;
    thread->requestInterruption();
    thread->quit();
}

bool MailService::waitStopped(QDeadlineTimer deadline)
{
    return thread->wait(deadline);
}

bool MailService::post(std::function<void()> work)
{
    // `busy` is only touched on this object's thread (here and in the `finish` closure), so this
    // check needs no lock.
    if (busy || stopped)
        return false;
    busy = true;
    // The id is read on the caller's thread, so diagnostics from the worker are filed under the
    // caller's operation.
    const qint64 operation = diagnostics::currentOperationId();
    QMetaObject::invokeMethod(
        worker,
        [work = std::move(work), operation] {
            diagnostics::OperationScope scope(operation);
            work();
        },
        Qt::QueuedConnection);
    return true;
}

void MailService::finish(std::function<void()> emitter)
{
    QPointer<MailService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, emitter = std::move(emitter)] {
            // `QPointer` covers a service destroyed before the queued closure runs. After `stop`,
            // no result is emitted and `busy` stays set.
            if (!self || self->stopped)
                return;
            self->busy = false;
            emitter();
        },
        Qt::QueuedConnection);
}

void MailService::testConnection(const Account& account, const QString& smtpSecret,
                                 const QString& imapSecret)
{
    post([this, account, smtpSecret, imapSecret] {
        diagnostics::Trace trace("connection-test");
        QString error = validateAccount(account, true);
        if (error.isEmpty())
            error = ensureSaslPluginPath(saslPluginDirectory);
        QString smtpError = error;
        QString imapError = error;
        if (error.isEmpty()) {
            smtpError = withSmtpSession(account.smtp, smtpSecret, {}, true);
            // The SMTP test can take long, so an interruption requested meanwhile skips IMAP and
            // reports it as cancelled.
            imapError = QThread::currentThread()->isInterruptionRequested()
                            ? texts::cancelled
                            : withImapSession(account.imap, imapSecret, {}, true);
        }
        finish([this, smtpError, imapError] { emit finished(smtpError, imapError); });
    });
}

void MailService::submit(const Account& account, const QString& secret, const ComposeData& data,
                         bool saveAsDraft, bool createDraftsFolder, const MailRecord& replacedDraft)
{
    post([=] {
        QString error = validateAccount(account, true);
        if (error.isEmpty())
            error = ensureSaslPluginPath(saslPluginDirectory);
        // This replaces any earlier error, so a sender mismatch is what gets reported.
        if (data.from != account.email)
            error = QStringLiteral("送信元が選択アカウントと一致しません。");
        OutgoingMessage message;
        if (error.isEmpty()) {
            message = buildOutgoingMessage(data, saveAsDraft);
            error = message.error;
        }
        // On the SMTP path `draft` keeps its defaults, so the signal reports no missing folder and
        // an empty saved draft.
        DraftSaveResult draft;
        if (error.isEmpty() && !saveAsDraft) {
            error = withSmtpSession(
                account.smtp, secret,
                [&message](KSmtp::Session& session) {
                    return sendOutgoingMessage(session, message);
                },
                false);
        } else if (error.isEmpty()) {
            error = withImapSession(
                account.imap, secret,
                [&](KIMAP::Session& session) {
                    draft = saveDraft(session, account, message, createDraftsFolder, replacedDraft);
                    return draft.error;
                },
                false);
        }
        const bool folderMissing = draft.draftFolderMissing;
        const MailRecord savedDraft = draft.savedDraft;
        finish([this, id = account.id, saveAsDraft, error, folderMissing, savedDraft] {
            emit submissionFinished(id, saveAsDraft, error, folderMissing, savedDraft);
        });
    });
}

void MailService::deleteMessage(const Account& account, const QString& secret,
                                const MailRecord& message)
{
    post([=] {
        QString error = ensureSaslPluginPath(saslPluginDirectory);
        if (error.isEmpty()) {
            error = withImapSession(
                account.imap, secret,
                [&](KIMAP::Session& session) {
                    return deleteMessageOnServer(session, account, message);
                },
                false);
        }
        finish([this, message, error] { emit messageDeleted(message, error); });
    });
}

void MailService::synchronize(const Account& account, const QString& secret, const QString& folder,
                              AccountRepository* store, SyncMode mode,
                              std::shared_ptr<SyncBudget> budget)
{
    // `synchronize` checks `busy` itself because it writes the shared state below before `post`.
    // Without this check, a second call would reset the running sync's `cancelFlag`.
    if (busy)
        return;
    wantedConnections = 1;
    // A private budget is sized to the current allowance, and one slot is taken for this run,
    // matching the rule that a passed budget already holds one.
    if (!budget) {
        budget = std::make_shared<SyncBudget>(allowedConnections.load());
        budget->tryTake();
    }
    currentAccountId = account.id;
    cancelFlag = 0;
    SyncRequest request{account, secret, folder, store, mode, budget, saslPluginDirectory};
    post([this, request] {
        const QString id = request.account.id;
        SyncHooks hooks;
        hooks.progress = [this, id](const QString& name, qint64 completed, qint64 total) {
            emit syncProgress(id, name, completed, total);
        };
        hooks.folderFinished = [this, id](const QString& name) {
            emit syncFolderFinished(id, name);
        };
        hooks.capacityChanged = [this] {
            emit syncCapacityChanged();
        };
        hooks.connectionAllowance = &allowedConnections;
        hooks.connectionDemand = &wantedConnections;
        hooks.cancelFlag = &cancelFlag;
        const SyncOutcome outcome = runSynchronization(request, hooks);
        finish([this, id, outcome] {
            // `currentAccountId` is cleared only when the result arrives, so `cancel` keeps
            // working until then.
            currentAccountId.clear();
            emit synchronized(id, outcome.folder, outcome.folders, outcome.messages, outcome.error);
        });
        // The slot is given back on the service thread after the result is queued, so the budget
        // regains it even when `stop` suppresses the result.
        request.budget->giveBack();
        emit syncCapacityChanged();
    });
}

void MailService::cancel(const QString& accountId)
{
    // Only a request for the account being synchronized sets the flag. An empty id never matches.
    if (!currentAccountId.isEmpty() && currentAccountId == accountId)
        cancelFlag = 1;
}

} // namespace quillbrook
