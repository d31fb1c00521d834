/*
 * Queues the user's folder operations (create, rename, delete) in pending_folders, shows them over
 * the cached folder list, and settles each once the server has done it. queue checks the request's
 * shape, the account and its effect on the cached list with every earlier pending operation
 * applied, then inserts a row whose revision orders it. apply replays operations on a list, and
 * resolveWith undoes them newest first to find the name the cache stores a folder under. finish,
 * inside one transaction, moves or removes the cached rows of the folder and its descendants,
 * rewrites cache_folders from the given list and removes the operation.
 */
#include "FolderOperations.h"

#include "FolderNames.h"
#include "StoreSql.h"
#include "StoreTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <limits>

namespace quillbrook::folderops {

namespace {

// Deepest hierarchy a folder may be queued with.
constexpr int separatorLimit = 64;
// Longest folder name accepted from the user.
constexpr int nameLengthLimit = 4096;

// DeleteEmpty is handled exactly like Delete here: it has no destination, and finish removes the
// folder's rows.
bool isDelete(FolderOperation operation)
{
    return operation == FolderOperation::Delete || operation == FolderOperation::DeleteEmpty;
}

// Requests cross a queued call; a value outside the enumeration is refused
// like a malformed name.
bool isKnownOperation(FolderOperation operation)
{
    // Anything that is neither Create, Rename nor a delete fails checkShape.
    return operation == FolderOperation::Create || operation == FolderOperation::Rename ||
           isDelete(operation);
}

// Names travel to the server inside IMAP commands, where line breaks and NUL
// would end or corrupt the command.
bool isAcceptableName(const QString& name)
{
    // The length limit is counted in QString units, which are UTF-16 code units, not characters.
    return !name.isEmpty() && name.size() <= nameLengthLimit && !name.contains(QLatin1Char('\r')) &&
           !name.contains(QLatin1Char('\n')) && !name.contains(QChar(u'\0'));
}

// The caller picks the text returned for a missing account: queue and finish report different
// ones.
QString checkAccount(QSqlDatabase& database, const QString& account, const QString& missing)
{
    QSqlQuery query(database);
    const QString error =
        executeSql(query, QStringLiteral("SELECT 1 FROM accounts WHERE id=?"), {account});
    if (!error.isEmpty())
        return error;
    return query.next() ? QString() : missing;
}

// Flags are left empty: the checks in queue only need names, separators and unread counts.
QString readFolders(QSqlDatabase& database, const QString& account, QList<MailFolder>& folders)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("SELECT name,separator,unread FROM cache_folders WHERE account=?"),
        {account});
    while (error.isEmpty() && query.next()) {
        folders.append({query.value(0).toString(),
                        separatorFromText(query.value(1).toString()),
                        {},
                        query.value(2).toLongLong()});
    }
    return error;
}

// Exact, case-sensitive match; the first folder with the name wins. The pointer points into
// `folders` and must not outlive a change to it.
const MailFolder* findFolder(const QList<MailFolder>& folders, const QString& name)
{
    for (const MailFolder& folder : folders) {
        if (folder.name == name)
            return &folder;
    }
    return nullptr;
}

// Uses the separator of the first row read, and readFolders gives no order; '/' is used when the
// account has no folders.
QChar defaultSeparator(const QList<MailFolder>& folders)
{
    return folders.isEmpty() ? QChar(u'/') : folders.first().separator;
}

// A new folder takes the delimiter of its deepest existing parent.
QChar creationSeparator(const QList<MailFolder>& folders, const QString& destination)
{
    // The parent with the longest name is taken as the deepest. A folder with a null separator is
    // never a parent, and the destination itself is skipped.
    const MailFolder* parent = nullptr;
    for (const MailFolder& folder : folders) {
        if (folder.separator.isNull() || folder.name == destination ||
            !folderMatches(destination, folder.name, folder.separator))
            continue;
        if (!parent || folder.name.size() > parent->name.size())
            parent = &folder;
    }
    return parent ? parent->separator : defaultSeparator(folders);
}

bool isAcceptable(const QList<MailFolder>& folders, FolderOperation operation,
                  const QString& source, const QString& destination, QChar separator)
{
    // Create has no source to find, and deletes have no destination to collide with.
    const bool sourceExists = operation == FolderOperation::Create || findFolder(folders, source);
    const bool destinationTaken = !isDelete(operation) && findFolder(folders, destination);
    // A folder cannot become its own descendant.
    const bool intoItself =
        operation == FolderOperation::Rename && folderMatches(destination, source, separator);
    // Depth is the count of separators: "a/b/c" has 2, so up to 64 separators are accepted.
    const bool tooDeep = !separator.isNull() && destination.count(separator) > separatorLimit;
    return sourceExists && !destinationTaken && !intoItself && !tooDeep;
}

// Table and column names come only from the fixed literals below; the folder names are always
// bound as values.
QList<SqlStatement> renameStatements(const QString& account, const QString& name,
                                     const QString& newName)
{
    QList<SqlStatement> statements;
    for (const char* table :
         {"cache_messages", "cache_index", "pending_flags", "message_handles", "folder_state"}) {
        statements.append({QLatin1String("UPDATE ") + QLatin1String(table) +
                               QLatin1String(" SET folder=? WHERE account=? AND folder=?"),
                           {newName, account, name}});
    }
    for (const char* column : {"source", "destination"}) {
        statements.append({QLatin1String("UPDATE pending_moves SET ") + QLatin1String(column) +
                               QLatin1String("=? WHERE account=? AND ") + QLatin1String(column) +
                               QLatin1String("=?"),
                           {newName, account, name}});
    }
    return statements;
}

// cache_messages, cache_index, pending_flags and folder_state rows go, and every pending move from
// or to the folder is dropped.
QList<SqlStatement> deleteStatements(const QString& account, const QString& name)
{
    QList<SqlStatement> statements;
    for (const char* table : {"cache_messages", "cache_index", "pending_flags"}) {
        statements.append({QLatin1String("DELETE FROM ") + QLatin1String(table) +
                               QLatin1String(" WHERE account=? AND folder=?"),
                           {account, name}});
    }
    // Handles outlive the folder so that undo entries can report why they fail.
    statements.append(
        {QStringLiteral("UPDATE message_handles SET uidvalidity=0,uid=0 WHERE account=? AND "
                        "folder=?"),
         {account, name}});
    statements.append(
        {QStringLiteral("DELETE FROM folder_state WHERE account=? AND folder=?"), {account, name}});
    for (const char* column : {"source", "destination"}) {
        statements.append({QLatin1String("DELETE FROM pending_moves WHERE account=? AND ") +
                               QLatin1String(column) + QLatin1String("=?"),
                           {account, name}});
    }
    return statements;
}

QList<SqlStatement> rowStatements(const PendingFolderOperation& operation, bool renamed,
                                  const QStringList& cachedNames)
{
    // A rename that the server did not do (renamed false) produces no statements, so cached rows
    // keep their old names. Create never touches rows.
    const bool renaming = operation.operation == FolderOperation::Rename && renamed;
    QList<SqlStatement> statements;
    if (!renaming && !isDelete(operation.operation))
        return statements;
    // Every cached name that folderMatches ties to the source is handled, so descendants are moved
    // or removed along with the folder.
    for (const QString& name : cachedNames) {
        if (!folderMatches(name, operation.source, operation.separator))
            continue;
        if (renaming) {
            statements += renameStatements(
                operation.account, name,
                renamedFolder(name, operation.source, operation.destination, operation.separator));
        } else {
            statements += deleteStatements(operation.account, name);
        }
    }
    return statements;
}

// Replaces the account's whole folder list. finish runs this after the row statements, so each
// unread count is recomputed from cache_messages as they stand once rows were moved or removed.
QList<SqlStatement> folderListStatements(const QString& account, const QList<MailFolder>& folders)
{
    QList<SqlStatement> statements{
        {QStringLiteral("DELETE FROM cache_folders WHERE account=?"), {account}}};
    for (const MailFolder& folder : folders) {
        statements.append(
            {QStringLiteral("INSERT INTO cache_folders VALUES(?,?,?,?,(SELECT COUNT(*) FROM "
                            "cache_messages WHERE account=? AND folder=? AND (flags & 1)=0))"),
             {account, folder.name, separatorText(folder.separator), flagsDocument(folder.flags),
              account, folder.name}});
    }
    return statements;
}

} // namespace

// Flags become Latin-1 strings in a compact JSON array, which flagsFromDocument reads back.
QByteArray flagsDocument(const QList<QByteArray>& flags)
{
    QJsonArray array;
    for (const QByteArray& flag : flags)
        array.append(QString::fromLatin1(flag));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// On failure `flags` is untouched. A non-string entry reads as an empty flag, because
// QJsonValue::toString gives an empty text for it.
bool flagsFromDocument(const QByteArray& document, QList<QByteArray>& flags)
{
    const QJsonDocument parsed = QJsonDocument::fromJson(document);
    if (!parsed.isArray())
        return false;
    QList<QByteArray> result;
    const QJsonArray array = parsed.array();
    for (const QJsonValue& flag : array)
        result.append(flag.toString().toLatin1());
    flags = result;
    return true;
}

// Names are appended; the list is not cleared first.
QString readCachedNames(QSqlDatabase& database, const QString& account, QStringList& names)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("SELECT name FROM cache_folders WHERE account=?"), {account});
    while (error.isEmpty() && query.next())
        names.append(query.value(0).toString());
    return error;
}

// Create needs only an acceptable destination, deletes need only an acceptable source, and Rename
// needs both.
QString checkShape(FolderOperation operation, const QString& source, const QString& destination)
{
    if (!isKnownOperation(operation) ||
        (operation != FolderOperation::Create && !isAcceptableName(source)) ||
        (!isDelete(operation) && !isAcceptableName(destination)))
        return QStringLiteral("フォルダ操作が不正です。");
    return {};
}

// Reads the revisions in (after, upTo], oldest first, at most `limit` rows. Rows skipped below
// still count against the limit, so fewer may come back.
QString pending(QSqlDatabase& database, const QString& account, qint64 after, qint64 upTo,
                int limit, QList<PendingFolderOperation>& operations)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT revision,operation,source,destination,separator FROM "
                       "pending_folders WHERE account=? AND revision>? AND revision<=? ORDER BY "
                       "revision LIMIT ?"),
        {account, after, upTo, limit});
    if (!error.isEmpty())
        return error;
    QList<PendingFolderOperation> result;
    while (query.next()) {
        // Only this store writes the column, after checkShape; a text it
        // cannot read is not guessed at.
        FolderOperation operation = FolderOperation::Create;
        if (!folderOperationFromText(query.value(1).toString(), operation))
            continue;
        result.append({query.value(0).toLongLong(), account, operation, query.value(2).toString(),
                       query.value(3).toString(), separatorFromText(query.value(4).toString())});
    }
    operations = result;
    return {};
}

// 0 when the account has nothing pending; on error `revision` is left as it was.
QString revision(QSqlDatabase& database, const QString& account, qint64& revision)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT COALESCE(MAX(revision),0) FROM pending_folders WHERE account=?"),
        {account});
    if (error.isEmpty() && query.next())
        revision = query.value(0).toLongLong();
    return error;
}

// Order matters: each operation sees the list left by those before it. A creation has empty flags
// and 0 unread. A delete removes every folder folderMatches ties to the source.
void apply(QList<MailFolder>& folders, const QList<PendingFolderOperation>& operations)
{
    for (const PendingFolderOperation& operation : operations) {
        if (operation.operation == FolderOperation::Create) {
            folders.append({operation.destination, operation.separator, {}, 0});
        } else if (operation.operation == FolderOperation::Rename) {
            // renamedFolder is applied to every name, so descendants of the source are renamed
            // too.
            for (MailFolder& folder : folders)
                folder.name = renamedFolder(folder.name, operation.source, operation.destination,
                                            operation.separator);
        } else if (isDelete(operation.operation)) {
            folders.erase(std::remove_if(folders.begin(), folders.end(),
                                         [&operation](const MailFolder& folder) {
                                             return folderMatches(folder.name, operation.source,
                                                                  operation.separator);
                                         }),
                          folders.end());
        }
    }
}

// The revision window is open, but at most pendingLimit operations are read.
QString allPending(QSqlDatabase& database, const QString& account,
                   QList<PendingFolderOperation>& operations)
{
    return pending(database, account, 0, std::numeric_limits<qint64>::max(), pendingLimit,
                   operations);
}

// With Rename A→B then Rename B→C pending, C undoes to B and then to A. With Create X then Rename
// X→Y, Y goes back to X, which the Create marks as not on the server.
void resolveWith(const QList<PendingFolderOperation>& operations, const QString& folder,
                 QString& storageFolder, bool& existsOnServer)
{
    QString storage = folder;
    bool exists = true;
    // Undo the operations newest first to get back to the server's name.
    for (auto it = operations.crbegin(); it != operations.crend(); ++it) {
        if (!folderMatches(storage, it->destination, it->separator))
            continue;
        if (it->operation == FolderOperation::Rename)
            storage = renamedFolder(storage, it->destination, it->source, it->separator);
        else if (it->operation == FolderOperation::Create)
            exists = false;
    }
    storageFolder = storage;
    existsOnServer = exists;
}

// On error `storageFolder` and `existsOnServer` are left as they were.
QString resolve(QSqlDatabase& database, const QString& account, const QString& folder,
                QString& storageFolder, bool& existsOnServer)
{
    QList<PendingFolderOperation> operations;
    const QString error = allPending(database, account, operations);
    if (error.isEmpty())
        resolveWith(operations, folder, storageFolder, existsOnServer);
    return error;
}

QString queue(QSqlDatabase& database, const QString& account, FolderOperation operation,
              const QString& source, const QString& destination)
{
    // Each step runs only while the previous one passed; the first error is returned.
    QString error = checkShape(operation, source, destination);
    if (error.isEmpty())
        error = checkAccount(database, account, QStringLiteral("アカウントが見つかりません。"));
    QList<MailFolder> folders;
    if (error.isEmpty())
        error = readFolders(database, account, folders);
    QList<PendingFolderOperation> operations;
    if (error.isEmpty())
        error = allPending(database, account, operations);
    if (!error.isEmpty())
        return error;
    // Checked before the new row is added, so the queue never grows past pendingLimit.
    if (operations.size() >= pendingLimit)
        return QStringLiteral("保留中のフォルダ操作が上限に達しています。先に同期してください。");
    // The request is judged against the folders as the user sees them, so renaming a folder that
    // an earlier pending operation created is accepted.
    apply(folders, operations);

    const bool creating = operation == FolderOperation::Create;
    const MailFolder* sourceFolder = creating ? nullptr : findFolder(folders, source);
    // A creation takes its deepest parent's separator. A rename or delete takes the source's
    // separator, or the default one when the source is not found; isAcceptable then refuses the
    // request.
    const QChar separator = creating       ? creationSeparator(folders, destination)
                            : sourceFolder ? sourceFolder->separator
                                           : defaultSeparator(folders);
    if (!isAcceptable(folders, operation, source, destination, separator))
        return QStringLiteral("対象がないか、変更先が既に存在するか、フォルダの階層が不正です。");
    return executeStatement(
        database,
        QStringLiteral("INSERT INTO pending_folders(account,operation,source,destination,"
                       "separator) VALUES(?,?,?,?,?)"),
        // The columns are NOT NULL: what an operation lacks is an empty text,
        // never a null one.
        {account, folderOperationText(operation), creating ? QStringLiteral("") : source,
         isDelete(operation) ? QStringLiteral("") : destination,
         separator.isNull() ? QStringLiteral("") : QString(separator)});
}

// The whole settlement runs in one transaction: if any step fails, no row moves and the operation
// stays queued.
QString finish(QSqlDatabase& database, const PendingFolderOperation& operation, bool renamed,
               const QList<MailFolder>& folders)
{
    return runTransaction(database, [&]() -> QString {
        // An account deleted since the operation was queued ends the transaction with
        // texts::accountDeleted.
        QString error = checkAccount(database, operation.account, texts::accountDeleted);
        QStringList cachedNames;
        if (error.isEmpty())
            error = readCachedNames(database, operation.account, cachedNames);
        if (error.isEmpty())
            error = executeStatements(database, rowStatements(operation, renamed, cachedNames));
        if (error.isEmpty())
            error = executeStatements(database, folderListStatements(operation.account, folders));
        if (error.isEmpty())
            error = executeStatement(
                database,
                QStringLiteral("DELETE FROM pending_folders WHERE account=? AND revision=?"),
                {operation.account, operation.revision});
        return error;
    });
}

// `found` is false on a query error, so the caller must check the returned text before trusting
// it.
QString holdsMessages(QSqlDatabase& database, const QString& account, const QString& storageFolder,
                      bool& found)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("SELECT 1 FROM effective_index WHERE account=? AND folder=? LIMIT 1"),
        {account, storageFolder});
    found = error.isEmpty() && query.next();
    return error;
}

QString needsInitialFetch(QSqlDatabase& database, const QString& account, const QString& folder,
                          bool& required)
{
    // A folder that exists only as a pending creation is not on the server, so it returns here
    // with `required` false.
    required = false;
    QString storage;
    bool exists = false;
    QString error = resolve(database, account, folder, storage, exists);
    if (!error.isEmpty() || !exists)
        return error;
    QSqlQuery query(database);
    // An empty folder name asks about the whole account: a fetch is needed when the account has no
    // folder_state row at all.
    error =
        folder.isEmpty()
            ? executeSql(query,
                         QStringLiteral("SELECT 1 FROM folder_state WHERE account=? LIMIT 1"),
                         {account})
            : executeSql(query,
                         QStringLiteral("SELECT 1 FROM folder_state WHERE account=? AND folder=?"),
                         {account, storage});
    // A missing folder_state row means the folder was never fetched; a query error leaves
    // `required` false.
    required = error.isEmpty() && !query.next();
    return error;
}

} // namespace quillbrook::folderops
