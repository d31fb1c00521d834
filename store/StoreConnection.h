#pragma once

#include "MessagePages.h"
#include "StoreRecords.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

namespace quillbrook {

// The main database's page cache, in KiB: room for the list indexes of a few
// large folders.
inline constexpr int pageCacheKiB = 65536;

// The store's one database connection with the state that lives beside it.
// Created, used and destroyed on the store thread only.
class StoreConnection
{
public:
    // Opens `path` (":memory:" for a private in-memory database), creating or
    // upgrading the schema. Any failure leaves `openError` set and the
    // connection unusable for the rest of its life.
    explicit StoreConnection(const QString& path);
    // Closes the database and drops the named connection from Qt's registry.
    ~StoreConnection();

    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    QSqlDatabase database;
    QString openError;
    QString connectionName;
    // Open synchronizations by session key; their staged rows live in the
    // connection's temporary tables.
    QHash<QString, SyncSession> syncSessions;
    // The database that holds the staged rows is attached.
    bool stagingAttached = false;
    // The key of the session begun without an explicit key (the account id).
    QString currentSyncKey;
    qint64 lastFlagRevision = 0;
    messagepages::ListState lists;
    // Set while a background indexing step is queued on the store thread.
    bool indexingQueued = false;
    // Since the last request ended.
    QElapsedTimer sinceRequest;
    // Indexing batches that failed in a row.
    int indexingFailures = 0;
    // The search index was cleared of rows other connections left behind.
    bool searchSwept = false;
    // Synchronization runs in progress; indexing waits for them all, also
    // while they wait for the network between two store calls.
    int syncRuns = 0;

private:
    void open(const QString& path);
    void preferFixedSizeFlags();
    void initialiseFlagRevision();
    void prepareLists();
};

} // namespace quillbrook
