/*
 * Keeps local seen and important changes until the server confirms them. set rewrites the flags of
 * both cached copies (cache_messages and cache_index) in one transaction and records the change in
 * pending_flags. That record holds the bit mask, the wanted state and a revision taken from the
 * connection's counter. When the seen bit really changes, it also adjusts the folder's unread
 * count. pending hands replay the folder's queued changes oldest first, and acknowledge then
 * either rebases the cached flags on the server's answer or drops every row of a message the
 * server no longer has.
 */
#include "PendingFlags.h"

#include "FolderOperations.h"
#include "StoreConnection.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::pendingflags {

namespace {

const char* const messageTables[] = {"cache_messages", "cache_index"};

// Unlike the reading code, a folder not yet on the server is an error here, because there is no
// cached message to change.
QString storageFolderOf(QSqlDatabase& database, const MailRecord& identity, QString& storageFolder)
{
    if (!identity.storageFolder.isEmpty()) {
        storageFolder = identity.storageFolder;
        return {};
    }
    bool existsOnServer = true;
    const QString error = folderops::resolve(database, identity.accountId, identity.folder,
                                             storageFolder, existsOnServer);
    if (!error.isEmpty())
        return error;
    return existsOnServer ? QString() : QStringLiteral("保留中フォルダにメールがありません。");
}

QString readFlags(QSqlDatabase& database, const QVariantList& key, int& flags)
{
    QSqlQuery query(database);
    const QString error = executeSql(query,
                                     QStringLiteral("SELECT flags FROM cache_messages WHERE "
                                                    "account=? AND folder=? AND uidvalidity=? "
                                                    "AND uid=?"),
                                     key);
    if (!error.isEmpty())
        return error;
    if (!query.next())
        return QStringLiteral("フラグ変更対象のメールが見つかりません。");
    flags = query.value(0).toInt();
    return {};
}

QList<SqlStatement> changeStatements(const QVariantList& key, int oldFlags, int mask, bool enabled,
                                     qint64 revision)
{
    // Only the masked bit changes. Example: oldFlags FlagSeen|FlagImportant with mask
    // FlagImportant and enabled false gives FlagSeen.
    const int newFlags = (oldFlags & ~mask) | (enabled ? mask : 0);
    QList<SqlStatement> statements;
    for (const char* table : messageTables) {
        statements.append({QLatin1String("UPDATE ") + QLatin1String(table) +
                               QLatin1String(" SET flags=? WHERE account=? AND folder=? AND "
                                             "uidvalidity=? AND uid=?"),
                           QVariantList{newFlags} + key});
    }
    // Values are the four key fields, then mask, enabled and revision. The replace keeps one
    // queued change per message and flag bit, and the newest revision wins.
    statements.append({QStringLiteral("INSERT OR REPLACE INTO pending_flags VALUES(?,?,?,?,?,?,?)"),
                       key + QVariantList{mask, enabled ? 1 : 0, revision}});
    // This is FlagSeen, -FlagSeen or 0. Marking seen lowers unread by one, clearing raises it, and
    // MAX(0, ...) keeps the count from going below zero.
    const int seenChange = (newFlags & FlagSeen) - (oldFlags & FlagSeen);
    if (seenChange != 0) {
        statements.append(
            {QStringLiteral("UPDATE cache_folders SET unread=MAX(0,unread+?) WHERE account=? AND "
                            "name=?"),
             {seenChange > 0 ? -1 : 1, key.at(0), key.at(1)}});
    }
    return statements;
}

QVariantList keyOf(const PendingFlagChange& change)
{
    return {change.account, change.folder, change.uidValidity, change.uid};
}

QList<SqlStatement> forgetMessageStatements(const QVariantList& key)
{
    QList<SqlStatement> statements;
    // The pending_flags rows go too, so nothing is replayed for a message the server no longer
    // has.
    for (const char* table : {"cache_messages", "cache_index", "pending_flags"}) {
        statements.append({QLatin1String("DELETE FROM ") + QLatin1String(table) +
                               QLatin1String(" WHERE account=? AND folder=? AND uidvalidity=? "
                                             "AND uid=?"),
                           key});
    }
    return statements;
}

QList<SqlStatement> confirmStatements(const PendingFlagChange& change, int serverFlags)
{
    const QVariantList key = keyOf(change);
    // Matching mask and revision removes only the acknowledged change. A newer change of the same
    // bit has a higher revision and stays queued.
    QList<SqlStatement> statements{
        {QStringLiteral("DELETE FROM pending_flags WHERE account=? AND folder=? AND "
                        "uidvalidity=? AND uid=? AND mask=? AND revision=?"),
         key + QVariantList{change.mask, change.revision}}};
    // The server's answer becomes the base; changes still pending stay on top.
    for (const char* table : messageTables) {
        // The server's flags lose the bits still pending, then get their wanted states: (server &
        // ~sum(mask)) | sum(mask*enabled). Example: server says seen only, and an important-set
        // change is still pending, giving Seen|Important. With one row per message and bit, the
        // sums act as ORs.
        statements.append(
            {QLatin1String("UPDATE ") + QLatin1String(table) +
                 QLatin1String(
                     " AS c SET flags=(? & ~COALESCE((SELECT SUM(mask) FROM pending_flags p "
                     "WHERE p.account=c.account AND p.folder=c.folder AND "
                     "p.uidvalidity=c.uidvalidity AND p.uid=c.uid),0)) | COALESCE((SELECT "
                     "SUM(mask*enabled) FROM pending_flags p WHERE p.account=c.account AND "
                     "p.folder=c.folder AND p.uidvalidity=c.uidvalidity AND p.uid=c.uid),0) WHERE "
                     "account=? AND folder=? AND uidvalidity=? AND uid=?"),
             QVariantList{serverFlags} + key});
    }
    return statements;
}

} // namespace

QString set(StoreConnection& store, const MailRecord& identity, bool importantFlag, bool enabled)
{
    QSqlDatabase& database = store.database;
    // The flag read and the writes share one transaction, so oldFlags and the unread adjustment
    // describe the same state.
    return runTransaction(database, [&]() -> QString {
        QString storageFolder;
        QString error = storageFolderOf(database, identity, storageFolder);
        if (!error.isEmpty())
            return error;
        const QVariantList key{identity.accountId, storageFolder, identity.uidValidity,
                               identity.uid};
        int oldFlags = 0;
        error = readFlags(database, key, oldFlags);
        if (!error.isEmpty())
            return error;
        const int mask = importantFlag ? FlagImportant : FlagSeen;
        // The counter on the connection is raised before use, so each change gets a revision above
        // all earlier ones from this connection.
        return executeStatements(
            database, changeStatements(key, oldFlags, mask, enabled, ++store.lastFlagRevision));
    });
}

QString pending(QSqlDatabase& database, const QString& account, const QString& folder, qint64 after,
                qint64 upTo, QList<PendingFlagChange>& changes)
{
    QSqlQuery query(database);
    // LIMIT 100 equals replayBatchLimit. Passing the last revision of a batch as `after` fetches
    // the next batch.
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT uidvalidity,uid,mask,enabled,revision FROM pending_flags WHERE "
                       "account=? AND folder=? AND revision>? AND revision<=? ORDER BY revision "
                       "LIMIT 100"),
        {account, folder, after, upTo});
    if (!error.isEmpty())
        return error;
    QList<PendingFlagChange> result;
    while (query.next()) {
        result.append({account, folder, query.value(0).toLongLong(), query.value(1).toLongLong(),
                       query.value(2).toInt(), query.value(3).toInt() != 0,
                       query.value(4).toLongLong()});
    }
    // `changes` is replaced only when the query succeeded.
    changes = result;
    return {};
}

QString acknowledge(QSqlDatabase& database, const PendingFlagChange& change, bool exists, bool seen,
                    bool important)
{
    const int serverFlags = (seen ? FlagSeen : 0) | (important ? FlagImportant : 0);
    return runStatements(database, exists ? confirmStatements(change, serverFlags)
                                          : forgetMessageStatements(keyOf(change)));
}

} // namespace quillbrook::pendingflags
