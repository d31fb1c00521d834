#pragma once

#include "Records.h"
#include "SyncBudget.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace quillbrook {

class AccountRepository;

// Talks to mail servers on a thread of its own, one operation at a time.
// Public operations are called from the GUI thread; while one runs, another
// call returns at once and emits nothing. Results come back as signals on
// the GUI thread, with `busy` cleared right before the emit.
class MailService : public QObject
{
    Q_OBJECT

public:
    explicit MailService(const QString& saslPluginDirectory, QObject* parent = nullptr);
    // Stops the service and waits for its thread without a bound when the
    // owner has not done so already.
    ~MailService() override;

    // The program ends: the operation in progress is cancelled, the thread
    // ends once it has returned, and no result is reported any more.
    void stop();
    // Waits until the stopped thread has ended, at most until `deadline`;
    // true once it has.
    bool waitStopped(QDeadlineTimer deadline);

    bool isBusy() const { return busy; }

    // Logs in to the account's SMTP and IMAP servers, each under a 30 s
    // deadline, and reports one result per protocol through `finished`.
    void testConnection(const Account& account, const QString& smtpSecret,
                        const QString& imapSecret);

    // Sends the message over SMTP, or saves it in the Drafts folder (creating
    // "Drafts" when asked), replacing `replacedDraft` when its UID is above 0.
    void submit(const Account& account, const QString& secret, const ComposeData& data,
                bool saveAsDraft, bool createDraftsFolder, const MailRecord& replacedDraft);

    // Marks one message \Deleted on the server.
    void deleteMessage(const Account& account, const QString& secret, const MailRecord& message);

    // Brings the account's cache (or, without a store, the returned message
    // list) up to date with the server and replays pending local operations.
    // A passed budget must already hold a slot for this run; the slot is
    // given back when the run ends.
    void synchronize(const Account& account, const QString& secret, const QString& folder,
                     AccountRepository* store, SyncMode mode, std::shared_ptr<SyncBudget> budget);

    // Stops the running synchronization of that account, if any.
    void cancel(const QString& accountId);

    // How many connections a synchronization may open at once; the refresh
    // scheduling shares spare ones among the running accounts.
    void setConnectionAllowance(int connections) { allowedConnections = connections; }
    // How many the running synchronization could use now.
    int connectionDemand() const { return wantedConnections; }

signals:
    void finished(const QString& smtpError, const QString& imapError);
    void submissionFinished(const QString& accountId, bool savedAsDraft, const QString& error,
                            bool draftFolderMissing, const quillbrook::MailRecord& savedDraft);
    void messageDeleted(const quillbrook::MailRecord& message, const QString& error);
    void synchronized(const QString& accountId, const QString& folder,
                      const QList<quillbrook::MailFolder>& folders,
                      const QList<quillbrook::MailRecord>& messages, const QString& error);
    // `total` -1: not known yet.
    void syncProgress(const QString& accountId, const QString& folder, qlonglong completed,
                      qlonglong total);
    void syncFolderFinished(const QString& accountId, const QString& folder);
    // A budget slot was given back or connectionDemand() changed.
    void syncCapacityChanged();

private:
    // Accepts an operation unless one is running; the work runs on the
    // service thread with the caller's diagnostics operation id.
    bool post(std::function<void()> work);
    // Hands a result back to the GUI thread, clearing `busy` before `emitter`.
    void finish(std::function<void()> emitter);

    QObject* worker = nullptr;
    QThread* thread = nullptr;
    QString saslPluginDirectory;
    bool busy = false;
    bool stopped = false;
    QString currentAccountId;
    std::atomic<int> cancelFlag{0};
    // Read and written by the synchronization on the service thread.
    std::atomic<int> allowedConnections{1};
    std::atomic<int> wantedConnections{1};
};

} // namespace quillbrook
