/*
 * Queues moves of cached messages to another folder and carries them through replay. queue
 * resolves the handle to a message identity inside one transaction. It checks that the destination
 * is a selectable folder in the list the user sees, with pending folder operations applied, then
 * maps it to its storage name and writes a pending_moves row. Replay reads rows in revision order
 * in batches of 100 and calls mark before sending each. It then calls finish with the UID the
 * server assigned, which re-keys every cached row, or abandon, which drops the entry alone.
 */
#include "PendingMoves.h"

#include "FolderNames.h"
#include "FolderOperations.h"
#include "MessageHandles.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <limits>

namespace quillbrook::pendingmoves {

namespace {

QString readFolders(QSqlDatabase& database, const QString& account, QList<MailFolder>& folders)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("SELECT name,flags,separator FROM cache_folders WHERE account=?"),
        {account});
    // Rows are appended to the caller's list, and an SQL error stops the loop before any row is
    // read.
    while (error.isEmpty() && query.next()) {
        MailFolder folder{
            query.value(0).toString(), separatorFromText(query.value(2).toString()), {}, 0};
        folderops::flagsFromDocument(query.value(1).toByteArray(), folder.flags);
        folders.append(folder);
    }
    return error;
}

bool isSelectable(const MailFolder& folder)
{
    return !folder.flags.contains(QByteArrayLiteral("\\Noselect")) &&
           !folder.flags.contains(QByteArrayLiteral("\\NonExistent"));
}

// The destination must be a selectable folder of the list the user sees.
QString checkDestination(QSqlDatabase& database, const QString& account, const QString& destination)
{
    QList<MailFolder> folders;
    QString error = readFolders(database, account, folders);
    QList<PendingFolderOperation> operations;
    if (error.isEmpty())
        error = folderops::pending(database, account, 0, std::numeric_limits<qint64>::max(),
                                   folderops::pendingLimit, operations);
    if (!error.isEmpty())
        return error;
    // With pending creates and renames applied, the destination is matched by the name the user
    // currently sees.
    folderops::apply(folders, operations);
    for (const MailFolder& folder : std::as_const(folders)) {
        if (folder.name == destination && isSelectable(folder))
            return {};
    }
    return QStringLiteral("移動先フォルダが存在しないか選択できません。");
}

QString destinationStorage(QSqlDatabase& database, const QString& account,
                           const QString& destination, QString& storage)
{
    bool existsOnServer = true;
    const QString error =
        folderops::resolve(database, account, destination, storage, existsOnServer);
    if (!error.isEmpty())
        return error;
    // The name goes into an IMAP command during the replay.
    if (storage.isEmpty() || storage.contains(QLatin1Char('\r')) ||
        storage.contains(QLatin1Char('\n')) || storage.contains(QChar(u'\0')))
        return QStringLiteral("移動先フォルダが不正です。");
    return {};
}

QString readAttempted(QSqlDatabase& database, const QVariantList& key, bool& exists, int& attempted)
{
    QSqlQuery query(database);
    const QString error = executeSql(query,
                                     QStringLiteral("SELECT attempted FROM pending_moves WHERE "
                                                    "account=? AND source=? AND uidvalidity=? "
                                                    "AND uid=?"),
                                     key);
    // On an SQL error `exists` is false and `attempted` is 0, and the error is returned.
    exists = error.isEmpty() && query.next();
    attempted = exists ? query.value(0).toInt() : 0;
    return error;
}

QString writeMove(QSqlDatabase& database, const QString& handle, const MailRecord& identity,
                  const QString& destination)
{
    const QVariantList key{identity.accountId, identity.folder, identity.uidValidity, identity.uid};
    bool exists = false;
    int attempted = 0;
    const QString error = readAttempted(database, key, exists, attempted);
    if (!error.isEmpty())
        return error;
    // A move the server has not seen yet can simply be forgotten; one that was
    // sent may have happened, so moving back must be replayed too.
    if (destination == identity.folder && (!exists || attempted == 0)) {
        return executeStatement(database,
                                QStringLiteral("DELETE FROM pending_moves WHERE account=? AND "
                                               "source=? AND uidvalidity=? AND uid=?"),
                                key);
    }
    // The existing `attempted` value is kept, so redirecting a move that was already sent stays
    // marked as sent.
    return executeStatement(
        database,
        QStringLiteral("INSERT OR REPLACE INTO pending_moves(handle,account,source,uidvalidity,"
                       "uid,destination,attempted) VALUES(?,?,?,?,?,?,?)"),
        QVariantList{handle} + key + QVariantList{destination, attempted});
}

QList<SqlStatement> finishStatements(const PendingMove& move, qint64 newUidValidity, qint64 newUid)
{
    const QVariantList oldKey{move.account, move.source, move.uidValidity, move.uid};
    const QVariantList newPlace{move.destination, newUidValidity, newUid};
    // The new key is the account followed by the destination, the new UIDVALIDITY and the new UID,
    // in the column order of the WHERE clauses.
    const QVariantList newKey = QVariantList{move.account} + newPlace;
    QList<SqlStatement> statements;
    for (const char* table : {"cache_messages", "cache_index", "pending_flags"}) {
        const QLatin1String name(table);
        // A synchronization may already have fetched the moved copy.
        statements.append({QLatin1String("DELETE FROM ") + name +
                               QLatin1String(" WHERE account=? AND folder=? AND uidvalidity=? "
                                             "AND uid=?"),
                           newKey});
        statements.append({QLatin1String("UPDATE ") + name +
                               QLatin1String(" SET folder=?,uidvalidity=?,uid=? WHERE account=? "
                                             "AND folder=? AND uidvalidity=? AND uid=?"),
                           newPlace + oldKey});
    }
    // Handles and downloads are only re-pointed, so a handle taken before the move still finds the
    // message afterwards.
    for (const char* table : {"message_handles", "downloads"}) {
        statements.append({QLatin1String("UPDATE ") + QLatin1String(table) +
                               QLatin1String(" SET folder=?,uidvalidity=?,uid=? WHERE account=? "
                                             "AND folder=? AND uidvalidity=? AND uid=?"),
                           newPlace + oldKey});
    }
    // Only this move's row is removed, by its revision.
    statements.append(
        {QStringLiteral("DELETE FROM pending_moves WHERE revision=?"), {move.revision}});
    // A newer move of the same message now starts from its new place.
    statements.append({QStringLiteral("UPDATE pending_moves SET source=?,uidvalidity=?,uid=? "
                                      "WHERE account=? AND source=? AND uidvalidity=? AND uid=?"),
                       newPlace + oldKey});
    return statements;
}

} // namespace

QString queue(QSqlDatabase& database, const QString& handle, const MailRecord& record,
              const QString& destination)
{
    // Resolution, both destination checks and the write share one transaction, so a failed check
    // writes nothing.
    return runTransaction(database, [&]() -> QString {
        MailRecord identity;
        QString error = messagehandles::resolve(database, handle, record, identity);
        if (error.isEmpty())
            error = checkDestination(database, identity.accountId, destination);
        QString storage;
        if (error.isEmpty())
            error = destinationStorage(database, identity.accountId, destination, storage);
        if (error.isEmpty())
            error = writeMove(database, handle, identity, storage);
        return error;
    });
}

QString revision(QSqlDatabase& database, const QString& account, qint64& revision)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT COALESCE(MAX(revision),0) FROM pending_moves WHERE account=?"),
        {account});
    // The aggregate always yields one row, and an account with no queued moves gives 0.
    if (error.isEmpty() && query.next())
        revision = query.value(0).toLongLong();
    return error;
}

QString pending(QSqlDatabase& database, const QString& account, qint64 after, qint64 upTo,
                QList<PendingMove>& moves)
{
    QSqlQuery query(database);
    // `after` and `upTo` page through the queue the same way as the flag queue, 100 rows at a
    // time.
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT revision,handle,source,uidvalidity,uid,destination,attempted FROM "
                       "pending_moves WHERE account=? AND revision>? AND revision<=? ORDER BY "
                       "revision LIMIT 100"),
        {account, after, upTo});
    if (!error.isEmpty())
        return error;
    QList<PendingMove> result;
    while (query.next()) {
        result.append({query.value(0).toLongLong(), query.value(1).toString(), account,
                       query.value(2).toString(), query.value(3).toLongLong(),
                       query.value(4).toLongLong(), query.value(5).toString(),
                       query.value(6).toInt() != 0});
    }
    moves = result;
    return {};
}

// Setting attempted before sending means a later move back to the source is replayed rather than
// simply forgotten.
QString mark(QSqlDatabase& database, qint64 revision)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("UPDATE pending_moves SET attempted=1 WHERE revision=?"), {revision});
    if (!error.isEmpty())
        return error;
    // When no row carries this revision any more, the move was replaced or deleted after it was
    // read. The caller gets an error instead of sending a stale move.
    if (query.numRowsAffected() != 1)
        return QStringLiteral("移動操作が変更されました。次回取得時に新しい操作を反映します。");
    return {};
}

QString finish(QSqlDatabase& database, const PendingMove& move, qint64 newUidValidity,
               qint64 newUid)
{
    // UIDVALIDITY 0 with UID 0 would read as an invalidated handle.
    if (newUid <= 0 || newUidValidity <= 0)
        return QStringLiteral("移動後のUIDを確認できません。");
    // The re-keying statements are handed to runStatements as one list.
    return runStatements(database, finishStatements(move, newUidValidity, newUid));
}

QString abandon(QSqlDatabase& database, qint64 revision)
{
    // Only the queue entry goes. The cached rows stay under the source folder and the old UID.
    return executeStatement(database, QStringLiteral("DELETE FROM pending_moves WHERE revision=?"),
                            {revision});
}

} // namespace quillbrook::pendingmoves
