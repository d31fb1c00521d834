/*
 * Reads an account's cached folder list and cached messages from the store and shapes them for
 * display. cachedFolders reads the cache_folders rows, parses their flags from a JSON array and
 * checks the size limits. displayedFolders lays the pending folder operations over that list with
 * folderops::apply. It then shifts each unread count by the unread messages that pending moves
 * carry, using the folder's storage name. preload checks the whole cache against its limits once,
 * then parses each requested folder's raw messages and hands them to the callback, stopping at the
 * first error.
 */
#include "FolderCache.h"

#include "FolderNames.h"
#include "FolderOperations.h"
#include "MessageParser.h"
#include "StoreSql.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::foldercache {

namespace {

// Called after each row is appended, so the size is the number of rows read so far. With
// folderLimit 10000, the 10001st row is refused. A folder with a null separator skips the depth
// test.
bool exceedsLimits(const QList<MailFolder>& folders, const MailFolder& folder)
{
    return folders.size() > folderLimit || folder.name.size() > nameLengthLimit ||
           (!folder.separator.isNull() && folder.name.count(folder.separator) > separatorLimit);
}

// Folders flagged \Noselect or \NonExistent cannot be opened, so displayedFolders passes over them
// when it picks folderToOpen.
bool isSelectable(const MailFolder& folder)
{
    return !folder.flags.contains(QByteArrayLiteral("\\Noselect")) &&
           !folder.flags.contains(QByteArrayLiteral("\\NonExistent"));
}

// Unread messages that pending moves take out of their storage folder and
// into their destination, by storage name.
QString unreadMoveDeltas(QSqlDatabase& database, const QString& account,
                         QHash<QString, qint64>& deltas)
{
    // The join counts only moves whose message is still in cache_index under the same UIDVALIDITY
    // and UID. (flags & 1)=0 is the same unread test that cache_folders uses for its counts.
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT m.source,m.destination,COUNT(*) FROM pending_moves m JOIN "
                       "cache_index c ON c.account=m.account AND c.folder=m.source AND "
                       "c.uidvalidity=m.uidvalidity AND c.uid=m.uid WHERE m.account=? AND "
                       "(c.flags & 1)=0 GROUP BY m.source,m.destination"),
        {account});
    // Deltas add up across rows. Moving 3 unread messages from INBOX to Archive gives INBOX -3 and
    // Archive +3. A folder that is both a source and a destination gets both terms.
    while (error.isEmpty() && query.next()) {
        const qint64 count = query.value(2).toLongLong();
        deltas[query.value(0).toString()] -= count;
        deltas[query.value(1).toString()] += count;
    }
    return error;
}

// Counts and sizes every cached message of the account, not only the folders that preload is asked
// for.
QString checkPreloadSize(QSqlDatabase& database, const QString& account)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral(
            "SELECT COUNT(*),COALESCE(SUM(length(raw)),0) FROM cache_messages WHERE account=?"),
        {account});
    // The aggregate always yields one row; COALESCE makes the byte sum 0 for an empty cache, so an
    // empty cache passes.
    if (!error.isEmpty() || !query.next())
        return error;
    // Both limits are strict: exactly 10000 messages, or exactly 128 MiB, is still accepted.
    if (query.value(0).toLongLong() > preloadMessageLimit ||
        query.value(1).toLongLong() > preloadByteLimit)
        return QStringLiteral("保存済みメールが安全上限を超えています。"
                              "サーバから必要なフォルダを再取得してください。");
    return {};
}

// Rows come in UID order. One message that fails to parse ends the folder with that parser error,
// and preload then delivers nothing for the folder.
QString folderMessages(QSqlDatabase& database, const QString& account, const QString& folder,
                       QList<MailRecord>& messages)
{
    QSqlQuery query(database);
    const QString error = executeSql(query,
                                     QStringLiteral("SELECT uidvalidity,uid,flags,raw FROM "
                                                    "cache_messages WHERE account=? AND folder=? "
                                                    "ORDER BY uid"),
                                     {account, folder});
    if (!error.isEmpty())
        return error;
    while (query.next()) {
        const ParsedMessage parsed = parseReceivedMessage(query.value(3).toByteArray());
        if (!parsed.error.isEmpty())
            return parsed.error;
        MailRecord record;
        record.accountId = account;
        record.folder = folder;
        record.uidValidity = query.value(0).toLongLong();
        record.uid = query.value(1).toLongLong();
        // Only the FlagSeen and FlagImportant bits are read; any other bits of the column are
        // ignored here.
        const int flags = query.value(2).toInt();
        record.seen = (flags & FlagSeen) != 0;
        record.important = (flags & FlagImportant) != 0;
        copyContentBlock(parsed, record);
        messages.append(record);
    }
    return {};
}

} // namespace

// Rows are collected in a local list and copied into `folders` only on success, so any error
// leaves the caller's list as it was.
QString cachedFolders(QSqlDatabase& database, const QString& account, QList<MailFolder>& folders)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT name,separator,flags,unread FROM cache_folders WHERE account=? "
                       "ORDER BY CASE WHEN name='INBOX' THEN 0 ELSE 1 END,name"),
        {account});
    if (!error.isEmpty())
        return error;
    QList<MailFolder> result;
    while (query.next()) {
        MailFolder folder;
        folder.name = query.value(0).toString();
        folder.separator = separatorFromText(query.value(1).toString());
        // Flags are stored as the JSON array written by folderops::flagsDocument; one unreadable
        // document refuses the whole list.
        if (!folderops::flagsFromDocument(query.value(2).toByteArray(), folder.flags))
            return QStringLiteral("保存済みフォルダ情報が不正です。");
        folder.unread = query.value(3).toLongLong();
        result.append(folder);
        if (exceedsLimits(result, folder))
            return QStringLiteral("保存済みフォルダの階層または数が安全上限を超えています。");
    }
    folders = result;
    return {};
}

// Each read runs only while the previous one succeeded; the first error is returned and `folders`
// is left unchanged.
QString displayedFolders(QSqlDatabase& database, const QString& account, QList<MailFolder>& folders,
                         QString& folderToOpen)
{
    QList<MailFolder> result;
    QString error = cachedFolders(database, account, result);
    QList<PendingFolderOperation> operations;
    if (error.isEmpty())
        error = folderops::allPending(database, account, operations);
    QHash<QString, qint64> deltas;
    if (error.isEmpty())
        error = unreadMoveDeltas(database, account, deltas);
    if (!error.isEmpty())
        return error;
    folderops::apply(result, operations);
    for (MailFolder& folder : result) {
        QString storage;
        bool existsOnServer = true;
        // Pending moves are keyed by storage name, so a folder shown under a pending rename uses
        // its server name. With a pending rename A→B, the shown B resolves to A and takes A's
        // delta.
        folderops::resolveWith(operations, folder.name, storage, existsOnServer);
        // Clamped at 0, so pending moves never show a negative unread count.
        folder.unread = qMax<qint64>(0, folder.unread + deltas.value(storage));
    }
    // Cleared first, so it stays empty when no folder is selectable. The list is INBOX first, then
    // by name, with pending creations appended at the end.
    folderToOpen.clear();
    for (const MailFolder& folder : result) {
        if (isSelectable(folder)) {
            folderToOpen = folder.name;
            break;
        }
    }
    folders = result;
    return {};
}

QString preload(QSqlDatabase& database, const QString& account, const QList<MailFolder>& folders,
                const std::function<void(const QString& folder, const QList<MailRecord>&)>& deliver)
{
    // Only the size check runs before the loop; if it fails, the first iteration breaks and
    // deliver is never called.
    QString error = checkPreloadSize(database, account);
    for (const MailFolder& folder : folders) {
        if (!error.isEmpty())
            break;
        QList<MailRecord> messages;
        error = folderMessages(database, account, folder.name, messages);
        // deliver is called for each folder in order, even with an empty list when the cache holds
        // nothing under that name.
        if (error.isEmpty())
            deliver(folder.name, messages);
    }
    return error;
}

} // namespace quillbrook::foldercache
