#pragma once

#include "BusyOperations.h"
#include "ComposerSession.h"
#include "OAuthConfiguration.h"
#include "Records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QUndoCommand;
class QUndoStack;

namespace quillbrook {

class AccountDialog;
class ComposeRecovery;
class DownloadHistoryDialog;
class FolderTokens;
class AccountRegistrar;
class AccountRepository;
class AuthenticationBroker;
class CredentialStore;
class MailService;
class MainWindow;
class OAuthFlow;
class Reauthorization;
class RefreshScheduler;
struct RefreshRun;
class SystemSettingsDialog;

// The only place where the window, the dialogs and the services meet. It
// owns the services, wires the window's requests to them and their results
// back, and schedules refreshes. The window is reached through a guarded
// pointer only, so every use tolerates its absence.
class ApplicationController : public QObject
{
    Q_OBJECT

public:
    // `oauthConfiguration` names the OAuth endpoints and deadlines; only
    // tests pass anything but the providers' published ones.
    ApplicationController(MainWindow* window, const QString& databasePath,
                          const QString& saslPluginDirectory, QObject* parent = nullptr,
                          const OAuthConfiguration& oauthConfiguration = {});
    // Releases what shutdown() ended; shuts down first when it was not called.
    ~ApplicationController() override;

    // Ends the program's work so that nothing is lost and nothing waits in a
    // destructor: late results of the store and the services no longer reach
    // the window, queued refreshes are dropped and running work is cancelled,
    // the services' threads end, a due composer copy is written, the history
    // gives its message handles back, and the store runs what is queued
    // before it closes. Called once the event loop has ended.
    void shutdown();

private:
    void connectWindow();
    void connectStore();
    void loadSettings();
    void readGoogleClientSecret(bool openSettingsAfterwards);

    // Results of the store.
    void accountsLoaded(const QList<Account>& loaded);
    void storeFailed(StoreOperation operation, const QString& accountId, const QString& error);
    void cacheLoaded(const QString& accountId, const QString& folder,
                     const QList<MailFolder>& folders, const QList<MailRecord>& messages);
    void localOperationFinished(const QString& accountId, const QString& error);
    void flagsUpdated(const MailRecord& identity, const QString& error);
    void folderQueued(const QString& accountId, const QString& error);

    // Undoable local operations.
    // What a command gives back when it leaves the history: its folder
    // tokens and, when it has one, its message handle.
    std::function<void()> commandReleaser(const QStringList& tokens,
                                          const QString& handle = QString());
    void pushCommand(QUndoCommand* command);
    void beginMoveBatch();
    void endMoveBatch();
    void changeFlag(const MailRecord& identity, bool importantFlag, bool enabled);
    void moveMessage(const MailRecord& identity, const QString& destination);
    void moveFolder(const QString& accountId, const QString& source, const QString& parent,
                    QChar separator);
    void moveFolderByTokens(const QString& folderToken, const QString& parentToken,
                            QChar separator);
    void folderOperation(const QString& accountId, FolderOperation operation, const QString& source,
                         const QString& destination);
    void applyFolderOperation(const QString& accountId, FolderOperation operation,
                              const QString& source, const QString& destination);
    void routeUndoRedo(bool redo);
    void updateUndoRedo();
    // Accounts and their authorization.
    bool registrarIdle();
    void openAccount(const QString& accountId);
    void loadStoredSecrets(const Account& account);
    void saveAccount(const Account& account, const QString& smtpPassword,
                     const QString& imapPassword);
    void accountSaved(const QString& id, const QString& error);
    void testAccount(const Account& account, const QString& smtpPassword,
                     const QString& imapPassword);
    void connectionTested(const QString& smtpError, const QString& imapError);
    // An operation of that kind is fetching credentials or running.
    bool operationBusy(OperationKind kind) const;
    void authorizeFromDialog(bool smtp, const QString& provider, const QString& loginHint);
    void reauthorize(const QString& accountId, ServerSide side);
    // Asks once whether to authorize a side again whose stored authorization
    // was refused; the browser opens only when the user says so.
    void offerReauthorization(const QString& accountId, ServerSide side, const QString& error);
    // The receiving server of a listed account changed: its cache goes, so
    // the window forgets its folders and its first refresh is queued.
    void receivingServerChanged(const QString& accountId);
    // One browser authorization at a time, from the dialog or a re-authorization.
    bool authorizationRunning() const;
    void reauthorizationFinished(const QString& accountId, const QString& error);
    void deleteAccount(const QString& id);
    // The composers writing for the account hear that it is (no longer) being deleted.
    void setComposersAccountRemoved(const QString& accountId, bool removed);
    void removeSecrets(const QString& accountId, int step);
    void accountRemovalFailed(const QString& accountId);

    // Messages on the server and saved attachments.
    // Deletes the messages one after another; the first failure ends it.
    void deleteMessages(const QList<MailRecord>& identities);
    const Account* deletionAccount(const QString& accountId) const;
    void deleteNextMessage();
    void messageDeleted(const MailRecord& identity, const QString& error);
    void finishDeletions(const QString& error);
    // The saved draft of a message that was sent was removed (or not).
    void sentDraftRemoved(const MailRecord& draft, const QString& error);
    void downloadAttachment(const MailRecord& message, const QString& partId);
    void attachmentSaved(const DownloadEntry& entry, const QString& error);
    void openHistory();
    void showDownloadSource(const DownloadEntry& entry);

    // Writing mail.
    const Account* usableAccount(const QString& accountId) const;
    bool raiseComposer();
    void composeRequested(bool reply);
    void messageComposeRequested(const MailRecord& identity, bool editing);
    void composeMessageLoaded(qulonglong request, const MailRecord& message,
                              const MailRecord& parent, const QString& error);
    void showComposer(const Account& account, const MailRecord& source, const MailRecord& parent,
                      bool editing);
    void openComposer(const Account& account, const ComposeSnapshot& context,
                      const MailRecord& carried, const ComposeData* restored);
    void connectComposer(ComposerSession* session);
    // A session asks to submit: the mail service for sending is shared.
    void admitSubmission(ComposerSession* session, const ComposeData& draft, bool saveAsDraft,
                         bool createDraftsFolder);
    void composerSubmitted(const QString& accountId, const ComposerSession::Outcome& outcome);
    void revealReplySource(const MailRecord& message);
    void offerComposeRecovery();

    void openSystemSettings();
    void saveSettings(const SystemSettings& newSettings, const QString& newSecret);
    void writeSettingsFile(const SystemSettings& newSettings, const QString& newSecret,
                           const QString& oldSecret);
    void saveMessageColumns();

    // Refresh scheduling.
    void createRefreshScheduler();
    void enqueueRefresh(const QString& accountId, const QString& folder, bool full, bool targeted);
    void refreshAll(bool full);
    void cancelRefresh();
    void processNext();
    void refreshQueueChanged(bool refreshing);
    void startRefresh(const RefreshRun& run);
    void addWorker(MailService* worker);
    void runFinished(const QString& accountId, const QString& folder,
                     const QList<MailFolder>& folders, const QList<MailRecord>& messages,
                     const QString& error);
    void credentialReady(const Account& account, const RefreshRun& run, const QString& secret,
                         const QString& error);
    // The folder the window shows when it shows that account, else empty.
    QString shownFolderOf(const QString& accountId) const;
    void showStatus(const QString& text);
    void showMessageBox(const QString& title, const QString& text);
    // Every mail service: the refresh workers, then sending, tests, deletions.
    QList<MailService*> services() const;
    // Stops every service and waits for their threads, all within one bound.
    void stopServices();

    QPointer<MainWindow> window;
    const QString saslPluginDirectory;

    // Owned services, in creation order.
    AccountRepository* repository = nullptr;
    CredentialStore* credentialStore = nullptr;
    AccountRegistrar* registrar = nullptr;
    // Sends and saves drafts; connection tests and deletions have services
    // of their own so that they do not wait for each other.
    MailService* mailService = nullptr;
    MailService* testService = nullptr;
    MailService* deletionService = nullptr;
    AuthenticationBroker* broker = nullptr;
    QUndoStack* undoStack = nullptr;
    QList<MailService*> workers;
    RefreshScheduler* refreshScheduler = nullptr;

    QList<Account> accounts;
    SystemSettings settings;
    QString googleClientSecret;
    bool secretsReady = false;
    bool secretsReading = false;
    QSet<QString> removingAccounts;
    QHash<QString, QString> pendingErrors;
    QSet<QString> postSyncReload;
    QSet<QString> firstRefreshAccounts;
    FolderTokens* folderTokens = nullptr;
    QPointer<SystemSettingsDialog> settingsDialog;
    QPointer<AccountDialog> accountDialog;
    QPointer<DownloadHistoryDialog> historyDialog;
    ComposeRecovery* recovery = nullptr;
    // The session of the open composer; one that sent its message may go on
    // removing the draft it replaced after its dialog closed.
    QPointer<ComposerSession> composer;
    QPointer<ComposerSession> submittingComposer;
    // The latest compose request waiting for its message from the store; a
    // newer request makes the answer to an older one void.
    struct ComposeRequest
    {
        quint64 serial = 0;
        bool editing = false;
    } composeRequest;
    bool recoveryOffered = false;
    QString editedAccountId;
    BusyOperations busyOperations;
    const OAuthConfiguration oauthConfiguration;
    // The authorization the account dialog asked for.
    QPointer<OAuthFlow> dialogAuthorization;
    QPointer<Reauthorization> reauthorization;
    // Accounts already offered a re-authorization, until one is stored.
    QSet<QString> reauthOffered;
    // The deletion under way: messages still to delete, how many were asked
    // for, and the folders (account, folder) that held the deleted ones.
    QList<MailRecord> pendingDeletions;
    int deletionCount = 0;
    QList<QPair<QString, QString>> deletedFolders;
    bool moveBatchOpen = false;
    bool moveMacroBegun = false;
    bool shuttingDown = false;
};

} // namespace quillbrook
