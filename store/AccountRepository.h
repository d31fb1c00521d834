#pragma once

#include "Records.h"
#include "RequestGeneration.h"
#include "RequestQueue.h"

#include <QObject>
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
    // work still queued is dropped and emits nothing.
    ~AccountRepository() override;

    void loadAccounts();
    void insertAccount(const quillbrook::Account& account);
    void updateAccountConfig(const quillbrook::Account& account);
    void removeAccount(const QString& id);
    void reorderAccounts(const QStringList& ids);

signals:
    void loaded(QList<quillbrook::Account> accounts);
    void inserted(QString id);
    void removed(QString id);
    void failed(QString operation, QString error);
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
    // Queues `work` for the store thread; it runs only while the store is
    // open and not shutting down. The open error is left to `work` because
    // each operation reports it through its own failure signal.
    void post(std::function<void(StoreConnection&)> work);
    // Blocking form for mail-service threads: runs `work` on the store thread
    // and returns its error text, or the open error without running it.
    QString wait(const char* label, const std::function<QString(StoreConnection&)>& work);
    // Emits through `emitter` unless the repository is being destroyed.
    void deliver(const std::function<void()>& emitter);
    void fail(const QString& operation, const QString& error);

    void runLoadAccounts(StoreConnection& store);

    RequestQueue queue;
    // Touched only on the store thread.
    StoreConnection* connection = nullptr;
    RequestGeneration pageGeneration;
    RequestGeneration messageGeneration;
};

} // namespace quillbrook
