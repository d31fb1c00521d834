#pragma once

#include <QSqlDatabase>
#include <QString>

namespace quillbrook {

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
    qint64 lastFlagRevision = 0;

private:
    void open(const QString& path);
    void initialiseFlagRevision();
};

} // namespace quillbrook
