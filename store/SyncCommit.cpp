/*
 * Moves a staged synchronization into the cache in one transaction. commitSync finds the staged
 * session, checks the message count against the server's, then runs writeCommit. writeCommit runs
 * a fixed sequence of steps: checking the account and folder list, removing vanished folders and
 * messages, copying staged rows in, reconciling flags, recording folder state and recounting
 * unread. All steps share one Commit; findTarget must run first among the folder steps because it
 * sets the separator they match names against. The first step to return error text stops the
 * sequence and the transaction rolls back.
 */
#include "SyncCommit.h"

#include "Diagnostics.h"
#include "FolderModSeq.h"
#include "FolderNames.h"
#include "FolderOperations.h"
#include "StoreConnection.h"
#include "StoreSql.h"
#include "StoreTexts.h"
#include "SyncStaging.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook {

namespace {

// Everything one commit works with; `targetSeparator` is the delimiter of the
// session folder as the folder list reports it.
struct Commit
{
    QSqlDatabase& database;
    const SyncSession& session;
    const QString& key;
    const QList<MailFolder>& folders;
    // An additive commit removes no folders, deletes only messages of another UIDVALIDITY, and
    // writes no folder state.
    bool additive = false;
    // A target-only commit confines folder work to the session folder and the folders below it,
    // and it fails when the folder list lacks that folder.
    bool targetOnly = false;
    // Stays null when no listed folder has the session folder's name.
    QChar targetSeparator;
    // -1 means the server count is unknown, and it turns every count comparison off.
    qint64 expectedCount = -1;
};

// Both tables hold per-message rows with the same account, folder, UIDVALIDITY and uid columns, so
// each message step runs on both. cache_messages comes first, and vanishedDelete relies on that
// order.
const char* const messageTables[] = {"cache_messages", "cache_index"};

// Splices a table name between a fixed head and tail. Every table name passed in comes from a
// literal in this file.
QString statementFor(const char* table, const char* head, const QString& tail)
{
    return QLatin1String(head) + QLatin1String(table) + tail;
}

// Records whether the count query failed or gave another number, along with the expected count
// and, only when counted, the actual one. It returns the same retry text in both cases.
QString countMismatch(bool counted, qint64 expectedCount, qint64 count)
{
    diagnostics::record(counted ? "sync-cache-count-mismatch" : "sync-cache-count-query-failed");
    diagnostics::record("sync-cache-expected-count", expectedCount);
    if (counted)
        diagnostics::record("sync-cache-actual-count", count);
    return QStringLiteral("同期中にメール件数が変化しました。再試行してください。");
}

// The messages the cache holds for the session's folder.
QString countCached(QSqlQuery& query, const SyncSession& session)
{
    return executeSql(
        query,
        QStringLiteral(
            "SELECT COUNT(*) FROM cache_messages WHERE account=? AND folder=? AND uidvalidity=?"),
        {session.account, session.folder, session.uidValidity});
}

// For a changed folder, the count is every staged message plus every reused one that is not also
// staged, so a uid in both tables counts once. For example, 10 staged and 4 reused, 2 of them
// staged, give 12.
QString checkCount(QSqlDatabase& database, const QString& key, const SyncSession& session,
                   qint64 expectedCount, qint64& count)
{
    QSqlQuery query(database);
    // An unchanged folder keeps what the cache holds, so that is what must
    // match the server.
    const QString error =
        session.folderUnchanged
            ? countCached(query, session)
            : executeSql(query,
                         QStringLiteral("SELECT (SELECT COUNT(*) FROM sync_messages WHERE "
                                        "account=?) + (SELECT COUNT(*) FROM sync_reused r WHERE "
                                        "account=? AND NOT EXISTS (SELECT 1 FROM sync_messages m "
                                        "WHERE m.account=r.account AND m.uid=r.uid))"),
                         {key, key});
    const bool counted = error.isEmpty() && query.next();
    if (counted)
        count = query.value(0).toLongLong();
    // A negative expectedCount accepts any count that could be read.
    if (counted && (expectedCount < 0 || count == expectedCount))
        return {};
    return countMismatch(counted, expectedCount, count);
}

// An account deleted while the sync ran fails the commit with the missing-account text, so no
// cache rows are written for it. A query error passes through unchanged.
QString checkAccount(Commit& commit)
{
    QSqlQuery query(commit.database);
    const QString error = executeSql(query, QStringLiteral("SELECT 1 FROM accounts WHERE id=?"),
                                     {commit.session.account});
    if (!error.isEmpty())
        return error;
    if (query.next())
        return {};
    diagnostics::record("sync-cache-account-unavailable");
    return texts::syncAccountMissing;
}

// Takes the separator of the first folder whose name equals the session folder. A missing target
// is an error only for target-only commits.
QString findTarget(Commit& commit)
{
    for (const MailFolder& folder : commit.folders) {
        if (folder.name == commit.session.folder) {
            commit.targetSeparator = folder.separator;
            return {};
        }
    }
    if (!commit.targetOnly)
        return {};
    diagnostics::record("sync-cache-target-unavailable");
    return QStringLiteral("更新対象のフォルダ情報がありません。");
}

// Counts empty names, repeated names and negative unread counts, and for each kind keeps the index
// of its first occurrence. For folders [A, empty, A], the result is one empty at index 1 and one
// duplicate at index 2, a copy of index 0.
diagnostics::FolderMetadataCounts folderCounts(const QList<MailFolder>& folders)
{
    diagnostics::FolderMetadataCounts counts;
    counts.total = folders.size();
    QHash<QString, qint64> firstIndex;
    for (qint64 i = 0; i < folders.size(); ++i) {
        const MailFolder& folder = folders.at(i);
        // Empty names never enter firstIndex, so two empty names count as two empties, not as a
        // duplicate.
        if (folder.name.isEmpty()) {
            if (counts.emptyCount++ == 0) {
                counts.firstEmptyIndex = i;
                counts.firstEmptyNoselect =
                    folder.flags.contains(QByteArrayLiteral("\\Noselect")) ? 1 : 0;
            }
        } else if (firstIndex.contains(folder.name)) {
            if (counts.duplicateCount++ == 0) {
                counts.firstDuplicateIndex = i;
                counts.duplicateOfIndex = firstIndex.value(folder.name);
            }
        } else {
            firstIndex.insert(folder.name, i);
        }
        // Checked for every folder, including empty or duplicate names, so one folder can count in
        // two kinds.
        if (folder.unread < 0 && counts.negativeUnreadCount++ == 0) {
            counts.firstNegativeIndex = i;
            counts.firstNegativeUnread = folder.unread;
        }
    }
    return counts;
}

// One bad entry rejects the whole list before anything is written, and the counts go to
// diagnostics.
QString checkFolderList(Commit& commit)
{
    const diagnostics::FolderMetadataCounts counts = folderCounts(commit.folders);
    if (counts.emptyCount == 0 && counts.duplicateCount == 0 && counts.negativeUnreadCount == 0)
        return {};
    diagnostics::reportFolderMetadata(
        static_cast<int>(diagnostics::FolderMetadataSource::SyncCommit), counts);
    return QStringLiteral("フォルダ情報が不正です。");
}

// A non-targeted commit deletes only the folder row here; orphanDelete in removeMessages later
// drops the messages whose folder row is gone. A targeted commit runs no orphan pass, so it
// deletes the folder's messages, index rows, state and pending flags directly.
QList<SqlStatement> folderRemovalStatements(const Commit& commit, const QString& name)
{
    const QString& account = commit.session.account;
    QList<SqlStatement> statements{
        {QStringLiteral("DELETE FROM cache_folders WHERE account=? AND name=?"), {account, name}}};
    // Without a target the orphaned messages go with the message removals.
    if (!commit.targetOnly)
        return statements;
    for (const char* table : {"cache_messages", "cache_index", "folder_state", "pending_flags"})
        statements.append(
            {statementFor(table, "DELETE FROM ", QStringLiteral(" WHERE account=? AND folder=?")),
             {account, name}});
    return statements;
}

// Folders the server no longer lists. A targeted commit only looks below its
// target, because the list it got covers nothing else.
QString removeVanishedFolders(Commit& commit)
{
    // folderMatches needs the target's separator, so without one nothing is removed.
    if (commit.additive || (commit.targetOnly && commit.targetSeparator.isNull()))
        return {};
    QStringList cached;
    QString error = folderops::readCachedNames(commit.database, commit.session.account, cached);
    QSet<QString> listed;
    for (const MailFolder& folder : commit.folders)
        listed.insert(folder.name);
    // The error is tested at the top of each pass, so a failed read of the cached names, or a
    // failed removal, ends the loop before anything else is deleted.
    for (const QString& name : std::as_const(cached)) {
        if (!error.isEmpty())
            return error;
        if (listed.contains(name))
            continue;
        if (commit.targetOnly &&
            !folderMatches(name, commit.session.folder, commit.targetSeparator))
            continue;
        error = executeStatements(commit.database, folderRemovalStatements(commit, name));
    }
    return error;
}

QString upsertFolders(Commit& commit)
{
    // The upsert is compiled once and run for each folder; in a targeted commit only the target
    // and the folders below it are written.
    QSqlQuery upsert(commit.database);
    // Unchanged rows are not rewritten.
    QString error = prepareSql(
        upsert,
        QStringLiteral("INSERT INTO cache_folders VALUES(?,?,?,?,?) ON CONFLICT(account,name) DO "
                       "UPDATE SET separator=excluded.separator,flags=excluded.flags,unread="
                       "excluded.unread WHERE cache_folders.separator IS NOT excluded.separator OR "
                       "cache_folders.flags IS NOT excluded.flags OR "
                       "cache_folders.unread<>excluded.unread"));
    for (const MailFolder& folder : commit.folders) {
        if (!error.isEmpty())
            return error;
        if (commit.targetOnly &&
            !folderMatches(folder.name, commit.session.folder, commit.targetSeparator))
            continue;
        // unread is stored as the server reports it. recountUnread later replaces it with the
        // cached count for the session folder and, outside targeted commits, for every folder that
        // has cached messages.
        error = executePrepared(upsert, {commit.session.account, folder.name,
                                         separatorText(folder.separator),
                                         folderops::flagsDocument(folder.flags), folder.unread});
    }
    return error;
}

// Drops the session folder's rows whose UIDVALIDITY differs from the session's.
SqlStatement oldUidValidityDelete(const Commit& commit, const char* table)
{
    return {statementFor(table, "DELETE FROM ",
                         QStringLiteral(" WHERE account=? AND folder=? AND uidvalidity<>?")),
            {commit.session.account, commit.session.folder, commit.session.uidValidity}};
}

// Drops rows whose folder has no cache_folders row for the account. It runs after
// removeVanishedFolders and upsertFolders, so it takes the messages of removed folders and keeps
// those of listed ones.
SqlStatement orphanDelete(const Commit& commit, const char* table)
{
    return {statementFor(table, "DELETE FROM ",
                         QStringLiteral(" AS c WHERE account=? AND NOT EXISTS (SELECT 1 FROM "
                                        "cache_folders f WHERE f.account=c.account AND "
                                        "f.name=c.folder)")),
            {commit.session.account}};
}

// Messages of the folder that the server no longer has: neither kept nor
// staged. In a recent window only messages inside the window are judged.
SqlStatement vanishedDelete(const Commit& commit, const char* table)
{
    const SyncSession& session = commit.session;
    const bool messages = qstrcmp(table, "cache_messages") == 0;
    QString window;
    QVariantList values{session.account, session.folder, session.uidValidity};
    // With a boundary, the bound values grow from three to seven for cache_messages (three for the
    // subquery, then the boundary) and to four for cache_index. This matches the order of the
    // placeholders in head followed by window.
    if (session.boundary.isValid()) {
        // The message rows carry no date; the index rows, still present
        // because they are removed second, tell which are in the window.
        if (messages) {
            window = QStringLiteral(
                " AND uid IN (SELECT uid FROM cache_index WHERE account=? AND folder=? AND "
                "uidvalidity=? AND json_extract(meta,'$.date')>?)");
            values << session.account << session.folder << session.uidValidity;
        } else {
            window = QStringLiteral(" AND json_extract(meta,'$.date')>?");
        }
        // The boundary is compared with the meta date as milliseconds since the epoch.
        values << session.boundary.toMSecsSinceEpoch();
    }
    const QString head = QStringLiteral(" AS c WHERE account=? AND folder=? AND uidvalidity=?");
    // Kept messages are all the live ones, and every staged message is live.
    if (session.keepCached) {
        // liveUids is bound as one value that json_each expands, so it is read as a JSON array of
        // the live uids.
        values << session.liveUids;
        return {
            statementFor(table, "DELETE FROM ",
                         head + window +
                             QStringLiteral(" AND uid NOT IN (SELECT value FROM json_each(?))")),
            values};
    }
    // Otherwise a cached row survives only when its uid is reused or staged under this key.
    values << commit.key << commit.key;
    return {statementFor(table, "DELETE FROM ",
                         head + window +
                             QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM sync_reused r WHERE "
                                            "r.account=? AND r.uid=c.uid) AND NOT EXISTS "
                                            "(SELECT 1 FROM sync_messages m WHERE m.account=? "
                                            "AND m.uid=c.uid)")),
            values};
}

// All deletes go into one list in table order, so both kinds of cache_messages deletion run before
// any cache_index deletion, as vanishedDelete needs. For a non-additive commit, the orphan pass
// (skipped when targeted) comes first, then old UIDVALIDITY rows, then vanished rows unless the
// folder is unchanged.
QString removeMessages(Commit& commit)
{
    QList<SqlStatement> statements;
    for (const char* table : messageTables) {
        if (commit.additive) {
            statements.append(oldUidValidityDelete(commit, table));
            continue;
        }
        if (!commit.targetOnly)
            statements.append(orphanDelete(commit, table));
        statements.append(oldUidValidityDelete(commit, table));
        if (!commit.session.folderUnchanged)
            statements.append(vanishedDelete(commit, table));
    }
    return executeStatements(commit.database, statements);
}

// Staged rows are filed under the key in their account column, so the select puts the real account
// in its place. INSERT OR REPLACE lets a staged row overwrite a cached row it conflicts with.
QString copyStagedRows(Commit& commit)
{
    const QVariantList values{commit.session.account, commit.key};
    return executeStatements(
        commit.database,
        {{QStringLiteral("INSERT OR REPLACE INTO cache_messages SELECT "
                         "?,folder,uidvalidity,uid,flags,raw FROM sync_messages WHERE account=?"),
          values},
         {QStringLiteral("INSERT OR REPLACE INTO cache_index SELECT "
                         "?,folder,uidvalidity,uid,flags,meta,search_text FROM sync_index WHERE "
                         "account=?"),
          values}});
}

// Kept messages take the server's flags. Only rows noted as changed at
// reuse are looked at, so the commit reads no other cached row (each is
// about a page) and rewrites none; a noted message downloaded afresh since
// has no reuse mark and is left as staged.
QString applyServerFlags(Commit& commit)
{
    // Nothing noted: the statements would still walk the folder's rows.
    if (!commit.session.reflagged)
        return {};
    // Each update binds the key for both sync_reused lookups and for sync_reflagged, plus the
    // account, folder and UIDVALIDITY once. The flags<> test skips rows that already match the
    // server.
    QList<SqlStatement> statements;
    for (const char* table : messageTables) {
        statements.append(
            {statementFor(table, "UPDATE ",
                          QStringLiteral(
                              " AS c SET flags=(SELECT flags FROM sync_reused r WHERE r.account=? "
                              "AND r.uid=c.uid) WHERE account=? AND folder=? AND uidvalidity=? "
                              "AND uid IN (SELECT uid FROM sync_reflagged WHERE account=?) AND "
                              "flags<>(SELECT flags FROM sync_reused r WHERE r.account=? AND "
                              "r.uid=c.uid)")),
             {commit.key, commit.session.account, commit.session.folder, commit.session.uidValidity,
              commit.key, commit.key}});
    }
    return executeStatements(commit.database, statements);
}

// With the cached messages kept, what the cache holds once the vanished
// ones are gone and the staged ones are in is what must match the server.
QString checkKeptCount(Commit& commit)
{
    // commitSync counted every other case before the transaction, and an unknown count needs no
    // check.
    if (commit.additive || !commit.session.keepCached || commit.expectedCount < 0)
        return {};
    QSqlQuery query(commit.database);
    const QString error = countCached(query, commit.session);
    const bool counted = error.isEmpty() && query.next();
    // A failed count passes 0, but countMismatch records the actual count only when counted.
    const qint64 count = counted ? query.value(0).toLongLong() : 0;
    if (counted && count == commit.expectedCount)
        return {};
    return countMismatch(counted, commit.expectedCount, count);
}

QString recordFolderState(Commit& commit)
{
    // A folder-list-only session synchronized no folder; a row for it would
    // make the account look fetched.
    if (commit.additive || commit.session.folder.isEmpty())
        return {};
    // The row is inserted once and afterwards updated only when the UIDVALIDITY differs, so an
    // unchanged row is not rewritten.
    return executeStatement(
        commit.database,
        QStringLiteral("INSERT INTO folder_state VALUES(?,?,?) ON CONFLICT(account,folder) DO "
                       "UPDATE SET uidvalidity=excluded.uidvalidity WHERE "
                       "folder_state.uidvalidity<>excluded.uidvalidity"),
        {commit.session.account, commit.session.folder, commit.session.uidValidity});
}

// A full pass leaves the cache exact for the folder as it was opened; a
// recent pass leaves messages outside its window alone, so the state of the
// last full pass stays the one to compare with.
QString recordOpenedState(Commit& commit)
{
    if (commit.additive || commit.session.folder.isEmpty() || commit.session.boundary.isValid())
        return {};
    // As the last step, this write is undone with everything else if any earlier step fails.
    return foldermodseq::write(commit.database, commit.session.account, commit.session.folder,
                               commit.session.opened);
}

// A local change the server has not confirmed yet stays visible.
QString applyPendingFlags(Commit& commit)
{
    // Without pending changes for the folder the statements would still walk
    // its rows.
    QSqlQuery pending(commit.database);
    QString error = executeSql(
        pending,
        QStringLiteral("SELECT EXISTS(SELECT 1 FROM pending_flags WHERE account=? AND folder=?)"),
        {commit.session.account, commit.session.folder});
    if (!error.isEmpty())
        return error;
    if (!pending.next() || !pending.value(0).toBool())
        return {};
    // finish() releases the read before the updates run on the same connection.
    pending.finish();
    QList<SqlStatement> statements;
    for (const char* table : messageTables) {
        // Each update clears every pending mask bit of the message, then sets the bits whose
        // enabled is 1. For example, masks 1 (enabled) and 4 (disabled) on flags 6 give (6 & ~5) |
        // 1 = 3. A pending row with another UIDVALIDITY adds 0 to both sums and leaves flags
        // unchanged.
        statements.append(
            {statementFor(
                 table, "UPDATE ",
                 QStringLiteral(
                     " AS c SET flags=(flags & ~COALESCE((SELECT SUM(mask) FROM pending_flags p "
                     "WHERE p.account=c.account AND p.folder=c.folder AND "
                     "p.uidvalidity=c.uidvalidity AND p.uid=c.uid),0)) | COALESCE((SELECT "
                     "SUM(mask*enabled) FROM pending_flags p WHERE p.account=c.account AND "
                     "p.folder=c.folder AND p.uidvalidity=c.uidvalidity AND p.uid=c.uid),0) WHERE "
                     "account=? AND folder=? AND uid IN (SELECT uid FROM pending_flags WHERE "
                     "account=? AND folder=?)")),
             {commit.session.account, commit.session.folder, commit.session.account,
              commit.session.folder}});
    }
    return executeStatements(commit.database, statements);
}

// Drops pending changes whose message is gone from the session folder. A non-targeted commit also
// drops those of any folder that has no cache_folders row.
QString dropOrphanedPendingFlags(Commit& commit)
{
    const QString sql =
        commit.targetOnly
            ? QStringLiteral("DELETE FROM pending_flags AS p WHERE account=? AND folder=? AND NOT "
                             "EXISTS (SELECT 1 FROM cache_messages c WHERE c.account=p.account "
                             "AND c.folder=p.folder AND c.uidvalidity=p.uidvalidity AND "
                             "c.uid=p.uid)")
            : QStringLiteral("DELETE FROM pending_flags AS p WHERE account=? AND (NOT EXISTS "
                             "(SELECT 1 FROM cache_folders f WHERE f.account=p.account AND "
                             "f.name=p.folder) OR (folder=? AND NOT EXISTS (SELECT 1 FROM "
                             "cache_messages c WHERE c.account=p.account AND c.folder=p.folder "
                             "AND c.uidvalidity=p.uidvalidity AND c.uid=p.uid)))");
    return executeStatement(commit.database, sql, {commit.session.account, commit.session.folder});
}

// Sets unread to the number of cached messages with flag bit 1 clear. This covers the session
// folder and, outside targeted commits, every folder with cached messages; the unread<> test skips
// folders whose count is already right.
QString recountUnread(Commit& commit)
{
    const QString scope =
        commit.targetOnly
            ? QStringLiteral("name=?")
            : QStringLiteral("(name=? OR EXISTS (SELECT 1 FROM cache_messages c WHERE "
                             "c.account=f.account AND c.folder=f.name))");
    const QString unread = QStringLiteral("(SELECT COUNT(*) FROM cache_messages c WHERE "
                                          "c.account=f.account AND c.folder=f.name AND "
                                          "(c.flags & 1)=0)");
    return executeStatement(commit.database,
                            QStringLiteral("UPDATE cache_folders AS f SET unread=") + unread +
                                QStringLiteral(" WHERE account=? AND ") + scope +
                                QStringLiteral(" AND unread<>") + unread,
                            {commit.session.account, commit.session.folder});
}

QString writeCommit(Commit& commit)
{
    using Step = QString (*)(Commit&);
    // Order matters here. Folders are upserted before orphanDelete so listed folders keep their
    // messages, and pending flags go on after server flags so unconfirmed local changes win.
    // Unread is recounted after every flag change.
    static const Step steps[] = {
        checkAccount,     findTarget,        checkFolderList,   removeVanishedFolders,
        upsertFolders,    removeMessages,    copyStagedRows,    checkKeptCount,
        applyServerFlags, recordFolderState, applyPendingFlags, dropOrphanedPendingFlags,
        recountUnread,    recordOpenedState,
    };
    for (const Step step : steps) {
        const QString error = step(commit);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// Tells whether the rollback ran and whether it worked, then records the failure itself. None,
// from a failed begin, adds only the failure event.
void recordFailure(Rollback rollback)
{
    if (rollback == Rollback::Done)
        diagnostics::record("sync-cache-rollback");
    else if (rollback == Rollback::Failed)
        diagnostics::record("sync-cache-rollback-failed");
    diagnostics::record("sync-cache-failed");
}

} // namespace

QString commitSync(StoreConnection& store, const QString& key, qint64 expectedCount,
                   const QList<MailFolder>& folders, bool additive, bool targetOnly)
{
    QString effectiveKey;
    // effectiveKey, set by findSession, is the key every staging-table query in this commit uses.
    const SyncSession* session = syncstaging::findSession(store, key, effectiveKey);
    if (!session)
        return texts::syncSessionMissing;
    const diagnostics::OperationScope scope(session->traceId);
    const diagnostics::Trace trace("db-commit-sync-execute", expectedCount);
    diagnostics::record("sync-cache-save-start", folders.size());

    qint64 count = 0;
    // Kept messages are counted inside the commit, after the vanished ones
    // are gone.
    QString error = session->keepCached && !additive
                        ? QString()
                        : checkCount(store.database, effectiveKey, *session, expectedCount, count);
    if (!error.isEmpty())
        return error;
    // An additive commit that counted nothing has nothing to add, so it succeeds without opening a
    // transaction.
    if (additive && count == 0)
        return {};

    Commit commit{store.database, *session,   effectiveKey, folders,
                  additive,       targetOnly, QChar(),      expectedCount};
    Rollback rollback = Rollback::None;
    // Copying more sources than a quarter of the page cache would fill it
    // with pages no list reads and leave the process that much larger: the
    // copy runs with SQLite's default cache, which frees the rest.
    const bool bulk = session->stagedBytes > qint64(pageCacheKiB) * 1024 / 4;
    if (bulk)
        executeStatement(store.database, QStringLiteral("PRAGMA main.cache_size=-2000"));
    error = runTransaction(
        store.database, [&commit] { return writeCommit(commit); }, &rollback);
    if (bulk)
        executeStatement(store.database,
                         QStringLiteral("PRAGMA main.cache_size=-%1").arg(pageCacheKiB));
    if (!error.isEmpty()) {
        recordFailure(rollback);
        return error;
    }
    diagnostics::record("sync-cache-commit", expectedCount);
    return {};
}

} // namespace quillbrook
