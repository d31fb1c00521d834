/*
 * Reads cached raw messages and parses them, for the viewer, for handle lookups and for replies or
 * re-edits. Each lookup first picks the storage folder. A record that already names one (listed
 * under a pending move) uses it; any other record's display folder is resolved through
 * folderops::resolve, which also reports whether the folder exists on the server yet. The raw text
 * then comes from cache_messages, keyed by account, storage folder, UIDVALIDITY and UID.
 * loadMessage overlays the cached seen and important bits; locate maps a handle to its current
 * visible folder; loadComposeSource can also fetch the parent by Message-ID.
 */
#include "MessageReading.h"

#include "FolderNames.h"
#include "FolderOperations.h"
#include "MessageIndex.h"
#include "MessageParser.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::messagereading {

namespace {

// A record listed under a pending move names its storage folder itself and
// that folder exists on the server; other folders are display names.
QString storageFolderOf(QSqlDatabase& database, const MailRecord& record, QString& storageFolder,
                        bool& existsOnServer)
{
    // Defaults to true so that the early return for a record with its own storage folder reports
    // that folder as present.
    existsOnServer = true;
    if (!record.storageFolder.isEmpty()) {
        storageFolder = record.storageFolder;
        return {};
    }
    return folderops::resolve(database, record.accountId, record.folder, storageFolder,
                              existsOnServer);
}

QString readSource(const MailRecord& record, const QString& storageFolder, QSqlQuery& query,
                   const QString& columns)
{
    // The key includes UIDVALIDITY, so a row cached under a different UIDVALIDITY is never
    // matched. `columns` is pasted into the SQL text, and the callers here pass only fixed
    // literals.
    return executeSql(query,
                      QLatin1String("SELECT ") + columns +
                          QLatin1String(" FROM cache_messages WHERE account=? AND folder=? AND "
                                        "uidvalidity=? AND uid=?"),
                      {record.accountId, storageFolder, record.uidValidity, record.uid});
}

// The Message-ID a reply names as its parent: the first In-Reply-To, or
// failing that the last References entry.
QByteArray parentId(const MailRecord& message)
{
    // Example: In-Reply-To [a, b] gives a. An empty In-Reply-To with References [x, y] gives y.
    // Both empty gives an empty id, and findParent then returns without querying.
    if (!message.inReplyTo.isEmpty())
        return message.inReplyTo.first();
    return message.references.isEmpty() ? QByteArray() : message.references.last();
}

QString findParent(QSqlDatabase& database, const MailRecord& message, MailRecord& parent)
{
    const QByteArray id = parentId(message);
    if (id.isEmpty())
        return {};
    QSqlQuery query(database);
    // LIMIT 2 is enough to tell a single match from several without reading every row that carries
    // the id.
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT uidvalidity,uid,flags,meta,storage_folder,folder FROM "
                       "effective_index WHERE account=? AND json_extract(meta,'$.id')=? LIMIT 2"),
        {message.accountId, QString::fromLatin1(id)});
    // An SQL error and no match both end here with `parent` left empty. Only the error case
    // returns text.
    if (!error.isEmpty() || !query.next())
        return error;
    const MailRecord candidate =
        recordFromIndexRow(query, message.accountId, query.value(5).toString());
    // A Message-ID found twice cannot tell which message is the parent.
    if (query.next())
        return {};
    // A message can match its own Message-ID. Comparing storage folder and UID keeps it from
    // becoming its own parent.
    if (candidate.storageFolder != message.storageFolder || candidate.uid != message.uid)
        parent = candidate;
    return {};
}

} // namespace

QString loadMessage(QSqlDatabase& database, const MailRecord& record, MailRecord& message,
                    bool& reachedSource)
{
    reachedSource = false;
    // The copy means every early return still leaves the caller the record's own fields.
    message = record;
    QString storageFolder;
    bool existsOnServer = true;
    QString error = storageFolderOf(database, record, storageFolder, existsOnServer);
    if (!error.isEmpty())
        return error;
    // A folder not yet created on the server has no cached source, so this returns before any
    // query.
    if (!existsOnServer)
        return QStringLiteral("このフォルダはまだサーバに作成されていません。");
    QSqlQuery query(database);
    error = readSource(record, storageFolder, query, QStringLiteral("raw,flags"));
    if (!error.isEmpty())
        return error;
    if (!query.next())
        return QStringLiteral("メッセージが見つかりません。");
    // Set before parsing, so a parse error still reports that the source was reached.
    reachedSource = true;
    const ParsedMessage parsed = parseReceivedMessage(query.value(0).toByteArray());
    copyContentBlock(parsed, message);
    // The cached flags replace the record's seen and important values; local flag changes are
    // written into cache_messages at once.
    const int flags = query.value(1).toInt();
    message.seen = (flags & FlagSeen) != 0;
    message.important = (flags & FlagImportant) != 0;
    // Whatever parsing produced is already copied into `message`, even when an error text is
    // returned.
    return parsed.error;
}

QString locate(QSqlDatabase& database, const QString& handle, MailRecord& message)
{
    message = MailRecord();
    QSqlQuery query(database);
    // The join with accounts means a handle whose account row is gone finds nothing. The handle
    // stores the storage folder, while `folder` is the listed one.
    QString error = executeSql(
        query,
        QStringLiteral("SELECT e.account,e.folder,e.uidvalidity,e.uid,e.storage_folder FROM "
                       "effective_index e JOIN message_handles h ON h.account=e.account AND "
                       "h.folder=e.storage_folder AND h.uidvalidity=e.uidvalidity AND h.uid=e.uid "
                       "JOIN accounts a ON a.id=e.account WHERE h.id=?"),
        {handle});
    if (!error.isEmpty())
        return error;
    if (!query.next())
        return QStringLiteral("返信元メールが見つからないか、識別情報が変更されています。");
    MailRecord found;
    found.accountId = query.value(0).toString();
    found.folder = query.value(1).toString();
    found.uidValidity = query.value(2).toLongLong();
    found.uid = query.value(3).toLongLong();
    found.storageFolder = query.value(4).toString();

    QList<PendingFolderOperation> operations;
    error = folderops::allPending(database, found.accountId, operations);
    if (!error.isEmpty())
        return error;
    // The operations are applied in the order returned, so a later rename sees the name an earlier
    // rename produced. A matching Create changes nothing, and any other kind ends with an error.
    for (const PendingFolderOperation& operation : operations) {
        if (!folderMatches(found.folder, operation.source, operation.separator))
            continue;
        if (operation.operation == FolderOperation::Rename)
            found.folder = renamedFolder(found.folder, operation.source, operation.destination,
                                         operation.separator);
        else if (operation.operation != FolderOperation::Create)
            return QStringLiteral("返信元メールのフォルダは削除されています。");
    }
    // `message` is assigned only here, so every failure leaves it empty.
    message = found;
    return {};
}

QString loadComposeSource(QSqlDatabase& database, const MailRecord& record, bool wantParent,
                          MailRecord& message, MailRecord& parent)
{
    message = record;
    parent = MailRecord();
    QString storageFolder;
    bool existsOnServer = true;
    QString error = storageFolderOf(database, record, storageFolder, existsOnServer);
    if (!error.isEmpty())
        return error;
    QSqlQuery query(database);
    // When the folder is not on the server, no query runs. The short-circuit in the next test then
    // keeps next() from being called.
    if (existsOnServer)
        error = readSource(record, storageFolder, query, QStringLiteral("raw"));
    if (!error.isEmpty())
        return error;
    if (!existsOnServer || !query.next())
        return QStringLiteral("メールが見つかりません。");
    const ParsedMessage parsed = parseReceivedMessage(query.value(0).toByteArray());
    copyContentBlock(parsed, message);
    // Set so that findParent can compare the candidate's storage folder against this message.
    message.storageFolder = storageFolder;
    // The parent is searched only when parsing succeeded and the caller asked for it.
    if (!parsed.error.isEmpty() || !wantParent)
        return parsed.error;
    return findParent(database, message, parent);
}

} // namespace quillbrook::messagereading
