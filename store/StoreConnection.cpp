#include "StoreConnection.h"

#include "Diagnostics.h"
#include "SearchIndex.h"
#include "StoreSchema.h"
#include "StoreSql.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sqlite3.h>

namespace quillbrook {

StoreConnection::StoreConnection(const QString& path)
    : connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    open(path);
}

StoreConnection::~StoreConnection()
{
    if (!database.isValid())
        return;
    database.close();
    // removeDatabase warns and keeps the connection while any handle refers to it.
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

void StoreConnection::open(const QString& path)
{
    if (path != QLatin1String(":memory:") && !QDir().mkpath(QFileInfo(path).absolutePath())) {
        openError = QStringLiteral("データベースの保存先を作成できません。");
        return;
    }

    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    database.setDatabaseName(path);
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
    if (!database.open()) {
        openError = database.lastError().text();
        return;
    }
    preferFixedSizeFlags();

    int version = 0;
    openError = readSchemaVersion(database, version);
    if (!openError.isEmpty())
        return;
    if (version > currentSchemaVersion) {
        // Written by a newer program: reading it is all we may do.
        openError = QStringLiteral("このアプリより新しいデータベース形式です。");
        return;
    }

    openError = installSchema(database, version);
    if (!openError.isEmpty())
        return;
    createConnectionObjects(database);
    initialiseFlagRevision();
    prepareLists();
}

// A file created now starts at SQLite's first file format (the schema's
// added column takes it to the third), which stores the flag values 0 and 1
// in a byte like 2 and 3; the fourth stores them in none. A changed flag
// then leaves a message's row the same size, and SQLite rewrites the page
// that holds the flags in place instead of the whole row with its source (a
// star on a 60 MB message wrote and journaled all of it). Every SQLite
// version reads these formats; an existing file keeps the one it has.
void StoreConnection::preferFixedSizeFlags()
{
    sqlite3* connection = nativeHandle(database);
    if (!connection ||
        sqlite3_db_config(connection, SQLITE_DBCONFIG_LEGACY_FILE_FORMAT, 1, nullptr) != SQLITE_OK)
        diagnostics::record("fixed-size-flags-unavailable");
}

// Everything here only makes lists and searches faster: a failure leaves
// them answered the slow way, never the store unusable.
void StoreConnection::prepareLists()
{
    lists.listIndexes = messagepages::installIndexes(database).isEmpty();
    if (!lists.listIndexes)
        diagnostics::record("list-indexes-unavailable");
    // Room for the list indexes of a few large folders, so that counting a
    // folder's messages reads memory instead of the file (the default holds
    // 2 MB).
    executeStatement(database, QStringLiteral("PRAGMA cache_size=-%1").arg(pageCacheKiB));
    // A row replaced by INSERT OR REPLACE then fires the deletion trigger
    // that keeps the search index right.
    executeStatement(database, QStringLiteral("PRAGMA recursive_triggers=ON"));
    if (!searchindex::registerFunctions(database)) {
        diagnostics::record("search-folding-unavailable");
        return;
    }
    lists.search = searchindex::install(database).isEmpty() ? messagepages::SearchSupport::Index
                                                            : messagepages::SearchSupport::Scan;
    if (lists.search != messagepages::SearchSupport::Index)
        diagnostics::record("search-index-unavailable");
}

void StoreConnection::initialiseFlagRevision()
{
    QSqlQuery query(database);
    if (executeSql(query, QStringLiteral("SELECT COALESCE(MAX(revision),0) FROM pending_flags"))
            .isEmpty() &&
        query.next())
        lastFlagRevision = query.value(0).toLongLong();
}

} // namespace quillbrook
