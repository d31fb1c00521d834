#pragma once

#include "Records.h"
#include "RequestGeneration.h"
#include "RequestQueue.h"
#include "StoreRecords.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillbrook {

class StoreConnection;

// The only gateway to the database. Every statement runs on the store thread.
// GUI-thread callers use the asynchronous operations, which answer only
// through signals; mail-service threads use the blocking ones.
class AccountRepository : public QObject
{
    Q_OBJECT

public:
    explicit AccountRepository(const QString& databasePath, QObject* parent = nullptr);
    // Returns once the database is closed and the store thread has finished;
    // work still queued is dropped and emits nothing. After shutdown() it
    // only releases.
    ~AccountRepository() override;

    // The program ends: page and message loads still queued become stale,
    // the other requests already queued (the last writes among them) run,
    // then the database closes and the store thread ends. Requests made
    // afterwards do nothing.
    void shutdown();

    void loadAccounts();
    void insertAccount(const quillbrook::Account& account);
    void updateAccountConfig(const quillbrook::Account& account);
    void removeAccount(const QString& id);
    void reorderAccounts(const QStringList& ids);

    // Synchronization sessions. Blocking: call from mail-service threads only.
    // Each returns an error text, empty on success; other results go to the
    // caller's variables. An empty session key means the account's own
    // session (the one begun without a key).
    QString prepareSync(const quillbrook::Account& account);
    // Bracket one synchronization run: background indexing waits until
    // every run begun has ended.
    void beginSyncRun();
    void endSyncRun();
    QString recentBoundary(const QString& accountId, const QString& folder, qint64 uidValidity,
                           QDateTime& boundary);
    QString beginSync(const QString& accountId, const QString& folder, qint64 uidValidity,
                      qint64 traceId, const QDateTime& boundary, const QString& key = QString());
    QString reuseMessages(const QString& key, const QList<quillbrook::ReuseCandidate>& items,
                          QSet<qint64>& reused);
    QString cachedUids(const QString& key, QSet<qint64>& uids);
    QString noteOpenedFolder(const QString& key, const quillbrook::FolderModSeq& opened,
                             bool unchanged);
    QString openedFolderState(const QString& accountId, const QString& folder,
                              quillbrook::FolderModSeq& state, qint64& cachedNow);
    QString stageMessages(const QString& key, const QList<quillbrook::MailRecord>& records);
    QString retainUids(const QString& key, const QList<qint64>& uids, bool keepCached = false);
    QString downloadedCount(const QString& key, qint64& count);
    QString commitSync(const QString& key, qint64 expectedCount,
                       const QList<quillbrook::MailFolder>& folders, bool additive,
                       bool targetOnly);
    void abortSync(const QString& key);

    // Local operations (GUI thread; results through signals).
    void setFlag(const quillbrook::MailRecord& identity, bool importantFlag, bool enabled);
    void setFlagByHandle(const QString& handle, const quillbrook::MailRecord& record,
                         bool importantFlag, bool enabled);
    void registerHandle(const QString& handle, const quillbrook::MailRecord& record);
    void forgetHandle(const QString& handle);
    void queueMove(const QString& handle, const quillbrook::MailRecord& record,
                   const QString& destination);
    void queueFolderOperation(const QString& accountId, quillbrook::FolderOperation operation,
                              const QString& source, const QString& destination);
    void revertFolderCreation(const QString& accountId, const QString& folder);
    void checkInitialFetch(const QString& accountId, const QString& folder);

    // Reading the cache (GUI thread; results through signals). Page and
    // message loads are latest-request-wins: a request superseded by a newer
    // one of the same kind emits nothing.
    void loadFolderCache(const QString& accountId, bool foldersOnly);
    void loadPage(const quillbrook::MailQuery& query);
    void loadMessage(const quillbrook::MailRecord& record);
    void locateMessage(const QString& handle);
    void loadComposeSource(qulonglong request, const quillbrook::MailRecord& record,
                           bool wantParent);

    // Attachments (GUI thread). `folder` is the Downloads folder written into.
    void saveAttachment(const quillbrook::MailRecord& record, const QString& partId,
                        const QString& folder);
    void saveAttachmentData(const quillbrook::MailRecord& record, const QString& fileName,
                            const QString& mediaType, const QByteArray& data,
                            const QString& folder);
    void loadHistory();

    // Replay of local operations. Blocking: call from mail-service threads.
    // Revision ranges are (after, upTo]; batches hold at most 100 entries.
    QString resolveFolder(const QString& accountId, const QString& folder, QString& storageFolder,
                          bool& existsOnServer);
    QString flagRevision(qint64& revision);
    QString pendingFlags(const QString& accountId, const QString& folder, qint64 after, qint64 upTo,
                         QList<quillbrook::PendingFlagChange>& changes);
    QString acknowledgeFlag(const quillbrook::PendingFlagChange& change, bool exists, bool seen,
                            bool important);
    QString moveRevision(const QString& accountId, qint64& revision);
    QString pendingMoves(const QString& accountId, qint64 after, qint64 upTo,
                         QList<quillbrook::PendingMove>& moves);
    QString markMove(qint64 revision);
    QString finishMove(const quillbrook::PendingMove& move, qint64 newUidValidity, qint64 newUid);
    QString abandonMove(qint64 revision);
    QString folderRevision(const QString& accountId, qint64& revision);
    QString pendingFolders(const QString& accountId, qint64 after, qint64 upTo,
                           QList<quillbrook::PendingFolderOperation>& operations);
    // `renamed` tells whether the server confirmed a rename; an unconfirmed
    // one leaves the cached rows where they are.
    QString finishFolder(const quillbrook::PendingFolderOperation& operation, bool renamed,
                         const QList<quillbrook::MailFolder>& folders);

signals:
    void loaded(QList<quillbrook::Account> accounts);
    void inserted(QString id);
    void removed(QString id);
    // `accountId` is empty for the account list, the order and the history.
    void failed(quillbrook::StoreOperation operation, QString accountId, QString error);
    void cacheLoaded(QString accountId, QString folder, QList<quillbrook::MailFolder> folders,
                     QList<quillbrook::MailRecord> messages);
    void attachmentSaved(quillbrook::DownloadEntry entry, QString error);
    void attachmentStarted(QString name);
    void historyLoaded(QList<quillbrook::DownloadEntry> entries);
    void pageLoaded(quillbrook::MailPage page);
    void messageLoaded(quillbrook::MailRecord message, QString error);
    void messageLocated(QString handle, quillbrook::MailRecord message, QString error);
    void composeMessageLoaded(qulonglong request, quillbrook::MailRecord message,
                              quillbrook::MailRecord parent, QString error);
    void flagsUpdated(quillbrook::MailRecord identity, QString error);
    void folderQueued(QString id, QString error);
    void initialFetchRequired(QString id, QString folder);
    void localOperationFinished(QString id, QString error);

private:
    // Closes the database on the store thread and ends the thread.
    void close();
    // Queues `work` for the store thread; it runs only while the store is
    // open and not shutting down. The open error is left to `work` because
    // each operation reports it through its own failure signal.
    void post(std::function<void(StoreConnection&)> work);
    // Latest-request-wins form: `work` runs only while no newer request of
    // `generation` was posted, and receives its ticket to check again later.
    void postLatest(RequestGeneration& generation,
                    std::function<void(StoreConnection&, qint64 ticket)> work);
    // Blocking form for mail-service threads: runs `work` on the store thread
    // and returns its error text, or the open error without running it.
    QString wait(const char* label, const std::function<QString(StoreConnection&)>& work);
    // Emits through `emitter` unless the repository is being destroyed.
    void deliver(const std::function<void()>& emitter);
    void fail(StoreOperation operation, const QString& accountId, const QString& error);
    // Queues a background indexing step when rows wait for the search index
    // and none is queued yet. Store thread only.
    void scheduleIndexing(StoreConnection& store);
    void runIndexing(StoreConnection& store);

    void runLoadAccounts(StoreConnection& store);
    void runSetFlag(StoreConnection& store, const MailRecord& identity, bool importantFlag,
                    bool enabled);
    void runQueueFolderOperation(StoreConnection& store, const QString& accountId,
                                 FolderOperation operation, const QString& source,
                                 const QString& destination);
    void runRevertFolderCreation(StoreConnection& store, const QString& accountId,
                                 const QString& folder);
    void runSaveAttachmentData(StoreConnection& store, const MailRecord& record,
                               const QString& fileName, const QString& mediaType,
                               const QByteArray& data, const QString& folder);

    RequestQueue queue;
    // Touched only on the store thread.
    StoreConnection* connection = nullptr;
    RequestGeneration pageGeneration;
    RequestGeneration messageGeneration;
};

} // namespace quillbrook
