#include "StoreSchema.h"

#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace quillbrook {

namespace {

// Files written before the download history knew media types lack the column.
QString addDownloadMimeColumn(QSqlDatabase& database)
{
    QSqlQuery columns(database);
    // Column 1 of each table_info row is the column name.
    QString error = executeSql(columns, QStringLiteral("PRAGMA table_info(downloads)"));
    if (!error.isEmpty())
        return error;
    // Returns early when the column already exists, so running the upgrade again leaves the table
    // unchanged.
    while (columns.next()) {
        if (columns.value(1).toString() == QLatin1String("mime"))
            return {};
    }
    QSqlQuery alter(database);
    // The default of '' gives existing download rows a value, which NOT NULL requires.
    return executeSql(
        alter, QStringLiteral("ALTER TABLE downloads ADD COLUMN mime TEXT NOT NULL DEFAULT ''"));
}

QString upgradeFromOlderVersion(QSqlDatabase& database)
{
    // A newly created file also takes this path: version 0 is below the current version, and the
    // CREATE TABLE for downloads has no mime column, so the column is added here.
    QString error = addDownloadMimeColumn(database);
    if (!error.isEmpty())
        return error;
    // Older files kept no synchronization state: a folder with cached
    // messages has evidently been synchronized, with that UIDVALIDITY.
    QSqlQuery query(database);
    // INSERT OR IGNORE keeps any folder_state row already present. For a new file cache_messages
    // is empty, so nothing is inserted.
    return executeSql(query, QStringLiteral("INSERT OR IGNORE INTO folder_state SELECT "
                                            "account,folder,uidvalidity FROM cache_messages "
                                            "GROUP BY account,folder"));
}

} // namespace

// Every statement uses IF NOT EXISTS, so the list can run on each open against both new and
// existing files.
const QStringList& schemaStatements()
{
    // Built once, on the first call, and shared by every later call.
    static const QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, position "
                       "INTEGER NOT NULL, config TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS cache_folders (account TEXT NOT NULL,name TEXT "
                       "NOT NULL,separator TEXT,flags BLOB,unread INTEGER NOT NULL,PRIMARY "
                       "KEY(account,name))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS cache_messages (account TEXT NOT NULL,folder "
                       "TEXT NOT NULL,uidvalidity INTEGER NOT NULL,uid INTEGER NOT NULL,flags "
                       "INTEGER NOT NULL,raw BLOB NOT NULL,PRIMARY "
                       "KEY(account,folder,uidvalidity,uid))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS cache_index (account TEXT NOT NULL,folder TEXT "
                       "NOT NULL,uidvalidity INTEGER NOT NULL,uid INTEGER NOT NULL,flags INTEGER "
                       "NOT NULL,meta TEXT NOT NULL,search_text TEXT NOT NULL,PRIMARY "
                       "KEY(account,folder,uidvalidity,uid))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS cache_index_date ON "
                       "cache_index(account,folder,json_extract(meta,'$.date'),uid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS cache_messages_unread ON "
                       "cache_messages(account,folder) WHERE (flags & 1)=0"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS downloads (id TEXT PRIMARY KEY,account "
                       "TEXT,folder TEXT,uidvalidity INTEGER,uid INTEGER,subject TEXT,path "
                       "TEXT,size INTEGER,saved_at TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS pending_flags (account TEXT NOT NULL,folder "
                       "TEXT NOT NULL,uidvalidity INTEGER NOT NULL,uid INTEGER NOT NULL,mask "
                       "INTEGER NOT NULL,enabled INTEGER NOT NULL,revision INTEGER NOT "
                       "NULL,PRIMARY KEY(account,folder,uidvalidity,uid,mask))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS cache_reset (account TEXT PRIMARY KEY)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS pending_folders (revision INTEGER PRIMARY KEY "
                       "AUTOINCREMENT,account TEXT NOT NULL,operation TEXT NOT NULL,source TEXT "
                       "NOT NULL,destination TEXT NOT NULL,separator TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS folder_state (account TEXT NOT NULL,folder "
                       "TEXT NOT NULL,uidvalidity INTEGER NOT NULL,PRIMARY KEY(account,folder))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS message_handles (id TEXT PRIMARY KEY,account "
                       "TEXT NOT NULL,folder TEXT NOT NULL,uidvalidity INTEGER NOT NULL,uid "
                       "INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS pending_moves (revision INTEGER PRIMARY KEY "
                       "AUTOINCREMENT,handle TEXT NOT NULL,account TEXT NOT NULL,source TEXT NOT "
                       "NULL,uidvalidity INTEGER NOT NULL,uid INTEGER NOT NULL,destination TEXT "
                       "NOT NULL,attempted INTEGER NOT NULL DEFAULT "
                       "0,UNIQUE(account,source,uidvalidity,uid))"),
    };
    return statements;
}

// On success `version` is the header's user_version, which is 0 for a file that has never been
// stamped. Returns an error text, which is empty on success.
QString readSchemaVersion(QSqlDatabase& database, int& version)
{
    QSqlQuery query(database);
    const QString error = executeSql(query, QStringLiteral("PRAGMA user_version"));
    if (!error.isEmpty())
        return error;
    // A result without a row is reported with the query's own error text.
    if (!query.next())
        return query.lastError().text();
    version = query.value(0).toInt();
    return {};
}

QString installSchema(QSqlDatabase& database, int foundVersion)
{
    // All the statements, the upgrade and the stamp run inside one runTransaction callback. The
    // first non-empty error text stops the sequence and is returned.
    return runTransaction(database, [&database, foundVersion]() -> QString {
        for (const QString& statement : schemaStatements()) {
            QSqlQuery query(database);
            const QString error = executeSql(query, statement);
            if (!error.isEmpty())
                return error;
        }
        // Example: a file found at version 0 is given all the tables, then the mime column and the
        // folder_state rows, and finally it is stamped.
        if (foundVersion < currentSchemaVersion) {
            const QString error = upgradeFromOlderVersion(database);
            if (!error.isEmpty())
                return error;
        }
        // Stamping the version it already has would still rewrite the
        // header page, and every open would pay for a synced commit.
        if (foundVersion == currentSchemaVersion)
            return QString();
        QSqlQuery stamp(database);
        // Writes the literal 5 to the header, and a later readSchemaVersion returns that number.
        return executeSql(stamp, QStringLiteral("PRAGMA user_version=5"));
    });
}

void createConnectionObjects(QSqlDatabase& database)
{
    // Results are ignored on purpose: the store stays usable without them, and
    // the SQL routine has already recorded any failure.
    QSqlQuery tempStore(database);
    // Temporary tables and indices are kept in a file rather than in memory.
    executeSql(tempStore, QStringLiteral("PRAGMA temp_store=FILE"));
    QSqlQuery view(database);
    // The view lists each cached message under the destination of its pending move, if it has one.
    // storage_folder still names the folder that actually holds its rows. The UNIQUE constraint on
    // pending_moves(account,source,uidvalidity,uid) allows at most one matching move, so the LEFT
    // JOIN yields exactly one view row per cache_index row.
    executeSql(
        view,
        QStringLiteral("CREATE TEMP VIEW effective_index AS SELECT "
                       "c.account,COALESCE(m.destination,c.folder) AS "
                       "folder,c.uidvalidity,c.uid,c.flags,c.meta,c.search_text,c.folder AS "
                       "storage_folder FROM cache_index c LEFT JOIN pending_moves m ON "
                       "m.account=c.account AND m.source=c.folder AND m.uidvalidity=c.uidvalidity "
                       "AND m.uid=c.uid"));
}

} // namespace quillbrook
