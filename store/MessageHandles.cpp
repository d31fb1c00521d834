/*
 * Turns a caller's handle text into the cached message it names, through the message_handles
 * table. resolve reads the handle's row and returns its account, storage folder, UIDVALIDITY and
 * UID. A handle without a row is registered on the spot by registerHandle. It first maps the
 * record's folder to a storage folder and checks that cache_messages holds the message. forget
 * removes a handle's row.
 */
#include "MessageHandles.h"

#include "FolderOperations.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::messagehandles {

namespace {

// Both folder fields get the storage name, so every identity handed out names where the message is
// held, not the folder it is listed under.
MailRecord identityOf(const QString& account, const QString& storageFolder, qint64 uidValidity,
                      qint64 uid)
{
    MailRecord identity;
    identity.accountId = account;
    identity.folder = storageFolder;
    identity.storageFolder = storageFolder;
    identity.uidValidity = uidValidity;
    identity.uid = uid;
    return identity;
}

// A record listed under a pending move's destination names its storage
// folder itself; only display names need resolving.
QString storageFolderOf(QSqlDatabase& database, const MailRecord& record, QString& storageFolder)
{
    if (!record.storageFolder.isEmpty()) {
        storageFolder = record.storageFolder;
        return {};
    }
    // Only the storage name is used here; whether the folder already exists on the server is not
    // read.
    bool existsOnServer = true;
    return folderops::resolve(database, record.accountId, record.folder, storageFolder,
                              existsOnServer);
}

QString registerHandle(QSqlDatabase& database, const QString& handle, const MailRecord& record,
                       MailRecord& identity)
{
    QString storageFolder;
    QString error = storageFolderOf(database, record, storageFolder);
    if (!error.isEmpty())
        return error;
    // Bound after the handle in the insert below, so its order must stay account, folder,
    // uidvalidity, uid.
    const QVariantList key{record.accountId, storageFolder, record.uidValidity, record.uid};
    QSqlQuery cached(database);
    error = executeSql(cached,
                       QStringLiteral("SELECT 1 FROM cache_messages WHERE account=? AND folder=? "
                                      "AND uidvalidity=? AND uid=?"),
                       key);
    if (!error.isEmpty())
        return error;
    // Nothing is written in this case, so a later call with the same handle tries to register it
    // again.
    if (!cached.next())
        return QStringLiteral("操作対象のメールが見つかりません。再取得してください。");
    error =
        executeStatement(database, QStringLiteral("INSERT INTO message_handles VALUES(?,?,?,?,?)"),
                         QVariantList{handle} + key);
    // The identity is filled only when the insert succeeded; on failure the caller gets the SQL
    // error and an untouched identity.
    if (error.isEmpty())
        identity = identityOf(record.accountId, storageFolder, record.uidValidity, record.uid);
    return error;
}

} // namespace

QString resolve(QSqlDatabase& database, const QString& handle, const MailRecord& record,
                MailRecord& identity)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT account,folder,uidvalidity,uid FROM message_handles WHERE id=?"),
        {handle});
    if (!error.isEmpty())
        return error;
    if (!query.next())
        return registerHandle(database, handle, record, identity);
    const qint64 uidValidity = query.value(2).toLongLong();
    const qint64 uid = query.value(3).toLongLong();
    if (uidValidity == 0 && uid == 0)
        return QStringLiteral(
            "操作対象のメールは接続先の変更またはフォルダ削除により無効になりました。");
    // Once the handle has a row, that row wins and the passed record is not consulted at all.
    identity = identityOf(query.value(0).toString(), query.value(1).toString(), uidValidity, uid);
    return {};
}

QString forget(QSqlDatabase& database, const QString& handle)
{
    return executeStatement(database, QStringLiteral("DELETE FROM message_handles WHERE id=?"),
                            {handle});
}

} // namespace quillbrook::messagehandles
