/*
 * Stages a folder synchronization in an attached scratch database so the cache tables stay
 * untouched until the commit. begin attaches the staging database, creates its tables, clears
 * leftovers for the session key and records a SyncSession in the connection. reuse, cachedUids,
 * noteOpened, stage, downloadedCount and abort find that session by key, or by the connection's
 * current key when the key is empty; retain looks the key up exactly as given. Batches of UIDs
 * travel to SQLite as JSON array text unpacked with json_each. abort removes the session and, once
 * none remain, detaches the staging database, while prepare and recentBoundary work on the cache
 * before a session starts.
 */
#include "SyncStaging.h"

#include "AccountDocument.h"
#include "Diagnostics.h"
#include "FolderModSeq.h"
#include "MessageIndex.h"
#include "StoreConnection.h"
#include "StoreSql.h"
#include "StoreTexts.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::syncstaging {

namespace {

// Every table that holds an account's cached mail, in wiping order; handles
// are kept but invalidated so that undo entries fail cleanly.
QList<SqlStatement> wipeStatements(const QString& account)
{
    // The list order is the wiping order. Every entry except message_handles becomes a DELETE, so
    // these nine names give eight DELETEs and one UPDATE, each bound to the account id.
    static const char* const tables[] = {
        "cache_messages", "cache_index",     "cache_folders", "pending_flags", "pending_folders",
        "folder_state",   "message_handles", "pending_moves", "cache_reset",
    };
    QList<SqlStatement> statements;
    for (const char* table : tables) {
        const QLatin1String name(table);
        if (name == QLatin1String("message_handles")) {
            statements.append(
                {QStringLiteral("UPDATE message_handles SET uidvalidity=0,uid=0 WHERE account=?"),
                 {account}});
        } else {
            statements.append(
                {QLatin1String("DELETE FROM ") + name + QLatin1String(" WHERE account=?"),
                 {account}});
        }
    }
    return statements;
}

// Staged rows live in a private database file attached while any session
// is open. Deleting them row by row
// at the end would read, rewrite and journal every page of it once more;
// detaching drops the file at once.
QString attachStaging(StoreConnection& store)
{
    // Later sessions share the staging database the first one attached, because a second ATTACH
    // under the same alias would fail.
    if (store.stagingAttached)
        return {};
    QString error =
        executeStatement(store.database, QStringLiteral("ATTACH DATABASE '' AS staging"));
    if (!error.isEmpty())
        return error;
    // Set only after a successful ATTACH, so abort only detaches what was really attached.
    store.stagingAttached = true;
    return {};
}

// The staging tables that hold rows per session key; deleteStatements clears a key's rows from
// each of them.
const char* const stagingTables[] = {"sync_messages", "sync_index", "sync_reused",
                                     "sync_reflagged"};

// One DELETE per staging table. The column is named account but holds the session key, which
// differs from the account id when begin was given an explicit key.
QList<SqlStatement> deleteStatements(const QString& key)
{
    QList<SqlStatement> statements;
    for (const char* table : stagingTables)
        statements.append({QLatin1String("DELETE FROM ") + QLatin1String(table) +
                               QLatin1String(" WHERE account=?"),
                           {key}});
    return statements;
}

// The staging tables copy the columns of the cache tables (WHERE 0 copies no rows), so a staged
// row has the same shape as its cache row. The unique (account,uid) indexes let INSERT OR REPLACE
// in stageBatch overwrite an earlier copy of the same UID.
QList<SqlStatement> stagingTableStatements(const QString& key)
{
    QList<SqlStatement> statements{
        {QStringLiteral("CREATE TABLE IF NOT EXISTS staging.sync_messages AS SELECT * FROM "
                        "cache_messages WHERE 0"),
         {}},
        {QStringLiteral(
             "CREATE UNIQUE INDEX IF NOT EXISTS staging.sync_uid ON sync_messages(account,uid)"),
         {}},
        {QStringLiteral(
             "CREATE TABLE IF NOT EXISTS staging.sync_index AS SELECT * FROM cache_index WHERE 0"),
         {}},
        {QStringLiteral(
             "CREATE UNIQUE INDEX IF NOT EXISTS staging.sync_index_uid ON sync_index(account,uid)"),
         {}},
        {QStringLiteral(
             "CREATE TABLE IF NOT EXISTS staging.sync_reused (account TEXT NOT "
             "NULL,uid INTEGER NOT NULL,flags INTEGER NOT NULL,PRIMARY KEY(account,uid))"),
         {}},
        // The kept messages whose server flags differ from the cached ones:
        // the commit rewrites only these rows.
        {QStringLiteral("CREATE TABLE IF NOT EXISTS staging.sync_reflagged (account TEXT NOT "
                        "NULL,uid INTEGER NOT NULL,PRIMARY KEY(account,uid))"),
         {}},
    };
    // Leftovers of an earlier run under the same key.
    return statements + deleteStatements(key);
}

// Example: seen and not important gives FlagSeen alone; seen and important gives
// FlagSeen|FlagImportant.
int flagBits(bool seen, bool important)
{
    return (seen ? FlagSeen : 0) | (important ? FlagImportant : 0);
}

// Rejects the whole batch before any SQL runs if it has more than batchLimit (100) items, or any
// UID that is zero, negative or repeated. For instance, UIDs {4,9,4} fail on the second 4. An
// empty batch passes.
QString checkReuseBatch(const QList<ReuseCandidate>& items)
{
    if (items.size() > batchLimit)
        return QStringLiteral("再利用バッチが上限を超えています。");
    QSet<qint64> seen;
    for (const ReuseCandidate& item : items) {
        if (item.uid <= 0 || seen.contains(item.uid))
            return QStringLiteral("再利用バッチのUIDが不正です。");
        seen.insert(item.uid);
    }
    return {};
}

// A JSON array of integers, for json_each: one statement handles a batch.
QString jsonArray(const QList<qint64>& values)
{
    // Example: {3,9} becomes [3,9]. The comma test works because only the opening bracket is in
    // the text before the first value, and an empty list gives [].
    QString text(QLatin1Char('['));
    for (const qint64 value : values) {
        if (text.size() > 1)
            text += QLatin1Char(',');
        text += QString::number(value);
    }
    return text + QLatin1Char(']');
}

// For a cache_index row `i`: the message row beside it exists too, so the
// cache holds the message completely.
QString messageRowExists()
{
    // The subquery is correlated on the alias i, so it is only valid inside a query over
    // cache_index named i. A message row of the same UID under another folder or UIDVALIDITY does
    // not count.
    return QStringLiteral("EXISTS (SELECT 1 FROM cache_messages m WHERE m.account=i.account AND "
                          "m.folder=i.folder AND m.uidvalidity=i.uidvalidity AND m.uid=i.uid)");
}

// The cached date (null when the meta has no date) and the flag bits of one fully cached message,
// as read by findCached.
struct CachedCopy
{
    QVariant date;
    int flags = 0;
};

// The UIDs among `uids` that the cache holds completely (index and message
// row), with their dates and flags.
QString findCached(QSqlDatabase& database, const SyncSession& session, const QList<qint64>& uids,
                   QHash<qint64, CachedCopy>& copies)
{
    // Restricted to the session's account, folder and UIDVALIDITY, and to the batch's UIDs through
    // json_each, so a batch of up to 100 UIDs costs one query.
    QSqlQuery lookup(database);
    const QString error = executeSql(
        lookup,
        QStringLiteral("SELECT uid,json_extract(meta,'$.date'),flags FROM cache_index i WHERE "
                       "account=? AND folder=? AND uidvalidity=? AND uid IN (SELECT value FROM "
                       "json_each(?)) AND ") +
            messageRowExists(),
        {session.account, session.folder, session.uidValidity, jsonArray(uids)});
    // Rows are read only if the query succeeded. On error, `copies` stays as it was and the error
    // is returned.
    while (error.isEmpty() && lookup.next())
        copies.insert(lookup.value(0).toLongLong(), {lookup.value(1), lookup.value(2).toInt()});
    return error;
}

// Decides for each candidate whether its cached copy can stand in for a
// download, and records the kept ones with their server flags, noting those
// whose flags changed.
QString reuseBatch(QSqlDatabase& database, const QString& key, const SyncSession& session,
                   const QList<ReuseCandidate>& items, QSet<qint64>& reused, bool& reflaggedAny)
{
    QList<qint64> uids;
    for (const ReuseCandidate& item : items)
        uids.append(item.uid);
    QHash<qint64, CachedCopy> copies;
    QString error = findCached(database, session, uids, copies);
    if (!error.isEmpty())
        return error;
    // Without a valid boundary, every fully cached candidate is written to sync_reused. With a
    // boundary, only those dated after it are written; older ones still count as reused but leave
    // their cached row untouched.
    const bool windowed = session.boundary.isValid();
    const qint64 boundary = windowed ? session.boundary.toMSecsSinceEpoch() : 0;
    // [uid, flags] pairs of the kept messages.
    QString kept(QLatin1Char('['));
    QList<qint64> reflagged;
    for (const ReuseCandidate& item : items) {
        const auto found = copies.constFind(item.uid);
        if (found == copies.constEnd())
            continue; // not fully cached: the caller downloads it
        // A candidate is counted as reused before the window test, because an old cached message
        // needs no download even when nothing is recorded for it.
        reused.insert(item.uid);
        // Outside a recent window the cached copy stays as it is.
        if (windowed && (found->date.isNull() || found->date.toLongLong() <= boundary))
            continue;
        const int flags = flagBits(item.seen, item.important);
        if (kept.size() > 1)
            kept += QLatin1Char(',');
        // Example: UID 5 with bits 1, then UID 7 with bits 2, give [[5,1],[7,2]].
        kept += QLatin1Char('[') + QString::number(item.uid) + QLatin1Char(',') +
                QString::number(flags) + QLatin1Char(']');
        // Only a difference from the cached bits is recorded in sync_reflagged. With equal flags,
        // the commit has no row of this UID to rewrite.
        if (flags != found->flags)
            reflagged.append(item.uid);
    }
    kept += QLatin1Char(']');
    // A length of two means [], so nothing was kept: no statement runs and `reflaggedAny` is left
    // untouched.
    if (kept.size() == 2)
        return {};
    // INSERT OR REPLACE lets a UID kept by an earlier batch take the newer server flags.
    error = executeStatement(
        database,
        QStringLiteral("INSERT OR REPLACE INTO sync_reused SELECT ?,json_extract(value,'$[0]'),"
                       "json_extract(value,'$[1]') FROM json_each(?)"),
        {key, kept});
    if (!error.isEmpty() || reflagged.isEmpty())
        return error;
    // Raised only after the kept rows were written. reuse also ignores it unless the whole
    // transaction succeeds.
    reflaggedAny = true;
    // INSERT OR IGNORE, because an earlier batch may already have marked the same (account,uid).
    return executeStatement(
        database,
        QStringLiteral("INSERT OR IGNORE INTO sync_reflagged SELECT ?,value FROM json_each(?)"),
        {key, jsonArray(reflagged)});
}

// The UIDs the cache holds completely (index and message row) for the
// session's folder.
QString findCachedUids(QSqlDatabase& database, const SyncSession& session, QSet<qint64>& uids)
{
    // The same completeness test as findCached, but over the whole folder at the session's
    // UIDVALIDITY, with no UID list.
    QSqlQuery query(database);
    const QString error =
        executeSql(query,
                   QStringLiteral("SELECT uid FROM cache_index i WHERE account=? AND folder=? AND "
                                  "uidvalidity=? AND ") +
                       messageRowExists(),
                   {session.account, session.folder, session.uidValidity});
    while (error.isEmpty() && query.next())
        uids.insert(query.value(0).toLongLong());
    return error;
}

QString identityMismatchMessage()
{
    return QStringLiteral("同期バッチの識別情報が不正です。");
}

bool belongsToSession(const MailRecord& record, const SyncSession& session)
{
    // A staged record must match the session's account, folder and UIDVALIDITY, have a UID of at
    // least 1, and have a raw source from 1 byte up to rawSizeLimit (64 MiB). A source of exactly
    // the limit passes.
    return record.accountId == session.account && record.folder == session.folder &&
           record.uidValidity == session.uidValidity && record.uid >= 1 && !record.raw.isEmpty() &&
           record.raw.size() <= rawSizeLimit;
}

QString stageBatch(QSqlDatabase& database, const QString& key, const SyncSession& session,
                   const QList<MailRecord>& records)
{
    // The three statements are prepared once and run for each record. A prepare failure is
    // returned at the top of the loop before any record is written, or at the end when there are
    // no records.
    QSqlQuery message(database);
    QSqlQuery index(database);
    QSqlQuery unmark(database);
    QString error = prepareSql(
        message, QStringLiteral("INSERT OR REPLACE INTO sync_messages VALUES(?,?,?,?,?,?)"));
    if (error.isEmpty())
        error =
            prepareSql(index, QStringLiteral("INSERT OR REPLACE INTO sync_index "
                                             "VALUES(?,?,?,?,?,CAST(? AS TEXT),CAST(? AS TEXT))"));
    if (error.isEmpty())
        error =
            prepareSql(unmark, QStringLiteral("DELETE FROM sync_reused WHERE account=? AND uid=?"));
    for (const MailRecord& record : records) {
        if (!error.isEmpty())
            return error;
        // One record of another folder or UIDVALIDITY, or one with an empty or oversized source,
        // fails the whole batch with the identity error.
        if (!belongsToSession(record, session))
            return identityMismatchMessage();
        // The index row is built from the record, and its account column is replaced by the
        // session key so staged rows are found by key. The message row takes the index row's fifth
        // value rather than computing it again.
        QVariantList indexValues = indexRowBytes(record);
        indexValues[0] = key;
        error = executePrepared(message, {key, record.folder, record.uidValidity, record.uid,
                                          indexValues.at(4), record.raw});
        if (error.isEmpty())
            error = executePrepared(index, indexValues);
        // A freshly downloaded copy wins over a reuse mark.
        if (error.isEmpty())
            error = executePrepared(unmark, {key, record.uid});
    }
    return error;
}

QList<SqlStatement> retainStatements(const QString& key, const QList<qint64>& uids)
{
    // Fills the connection's temporary table sync_live_uid with `uids` (cleared first, duplicates
    // ignored). Then, from each of the four staging tables, it deletes every row of the key whose
    // UID is not listed. An empty `uids` therefore clears all staged and reused rows of the key.
    QList<SqlStatement> statements{
        {QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_live_uid(uid INTEGER PRIMARY KEY)"),
         {}},
        {QStringLiteral("DELETE FROM sync_live_uid"), {}},
        {QStringLiteral("INSERT OR IGNORE INTO sync_live_uid SELECT value FROM json_each(?)"),
         {jsonArray(uids)}},
    };
    for (const char* table : {"sync_messages", "sync_index", "sync_reused", "sync_reflagged"}) {
        statements.append(
            {QLatin1String("DELETE FROM ") + QLatin1String(table) +
                 QLatin1String(" WHERE account=? AND uid NOT IN (SELECT uid FROM sync_live_uid)"),
             {key}});
    }
    return statements;
}

} // namespace

QString prepare(QSqlDatabase& database, const Account& account)
{
    QSqlQuery query(database);
    // One query reads the stored config and whether a cache_reset row exists for the account. An
    // unknown account yields syncAccountMissing.
    const QString error =
        executeSql(query,
                   QStringLiteral("SELECT config,EXISTS(SELECT 1 FROM cache_reset WHERE "
                                  "account=accounts.id) FROM accounts WHERE id=?"),
                   {account.id});
    if (!error.isEmpty())
        return error;
    if (!query.next())
        return texts::syncAccountMissing;
    // Stored text that is not a JSON object parses to an empty object here.
    const QJsonObject stored = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
    const bool resetRequested = query.value(1).toInt() != 0;
    const QLatin1String imap("imap");
    // A run that still uses the settings from before the change must not
    // throw away the cache the new settings are about to fill.
    if (!resetRequested || stored.value(imap) != accountToJson(account).value(imap))
        return {};
    // Ends the SELECT before the write transaction starts, so no statement stays open over the
    // tables the wipe changes.
    query.finish();
    // The wipe and the forgetting of the account's folder state run in one transaction, and the
    // second step is skipped when a wipe statement fails. cache_reset is among the wiped tables,
    // so a successful wipe also removes the request that triggered it.
    return runTransaction(database, [&database, &account] {
        const QString error = executeStatements(database, wipeStatements(account.id));
        return error.isEmpty() ? foldermodseq::forgetAccount(database, account.id) : error;
    });
}

QString recentBoundary(QSqlDatabase& database, const QString& account, const QString& folder,
                       qint64 uidValidity, QDateTime& boundary)
{
    QSqlQuery query(database);
    // Three scalar subqueries in one row: the newest cached date of the folder, and the lowest and
    // highest UIDVALIDITY among its cached index rows. With no cached rows, all three are NULL.
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT (SELECT json_extract(meta,'$.date') FROM cache_index WHERE "
                       "account=? AND folder=? ORDER BY json_extract(meta,'$.date') DESC LIMIT "
                       "1),(SELECT uidvalidity FROM cache_index WHERE account=? AND folder=? "
                       "ORDER BY uidvalidity LIMIT 1),(SELECT uidvalidity FROM cache_index WHERE "
                       "account=? AND folder=? ORDER BY uidvalidity DESC LIMIT 1)"),
        {account, folder, account, folder, account, folder});
    if (!error.isEmpty())
        return error;
    if (!query.next())
        return {};
    // Example: with cached rows only at UIDVALIDITY 5 and a request for 5, the boundary becomes
    // the newest date, read as milliseconds in UTC. Rows at both 4 and 5, or a folder without
    // cached dates, leave it alone.
    const QVariant newest = query.value(0);
    // Rows of another UIDVALIDITY mean the folder must be fetched in full.
    if (!newest.isNull() && query.value(1).toLongLong() == uidValidity &&
        query.value(2).toLongLong() == uidValidity)
        boundary = QDateTime::fromMSecsSinceEpoch(newest.toLongLong(), Qt::UTC);
    return {};
}

QString begin(StoreConnection& store, const QString& account, const QString& folder,
              qint64 uidValidity, qint64 traceId, const QDateTime& boundary, const QString& key)
{
    // A nonzero traceId continues the caller's diagnostics operation, and 0 starts a new one. The
    // session keeps this id for its later calls.
    const qint64 operation = traceId != 0 ? traceId : diagnostics::newOperationId();
    const diagnostics::OperationScope scope(operation);
    const diagnostics::Trace trace("db-begin-sync-execute");
    diagnostics::record("sync-cache-stage-start");

    // An explicit key lets sessions run side by side. Without one, the account id is the key and
    // becomes the current key that keyless calls resolve to.
    const QString effectiveKey = key.isEmpty() ? account : key;
    QString error = attachStaging(store);
    // Creates the tables if needed and deletes leftovers under this key, so a restarted key begins
    // with empty staging. On failure, no session is recorded.
    if (error.isEmpty())
        error = runStatements(store.database, stagingTableStatements(effectiveKey));
    if (!error.isEmpty())
        return error;
    if (key.isEmpty())
        store.currentSyncKey = account;
    // A folder-list-only session has no folder; a null text would bind as
    // NULL into NOT NULL columns.
    const QString sessionFolder = folder.isNull() ? QStringLiteral("") : folder;
    SyncSession session;
    session.account = account;
    session.folder = sessionFolder;
    session.uidValidity = uidValidity;
    session.traceId = operation;
    session.boundary = boundary;
    // QHash::insert replaces any session already stored under the key with this new object.
    store.syncSessions.insert(effectiveKey, session);
    return {};
}

// Returns a pointer into the hash, which stays usable only until the hash changes, as it does in
// begin and abort.
SyncSession* findSession(StoreConnection& store, const QString& key, QString& effectiveKey)
{
    effectiveKey = key.isEmpty() ? store.currentSyncKey : key;
    const auto found = store.syncSessions.find(effectiveKey);
    return found == store.syncSessions.end() ? nullptr : &found.value();
}

QString reuse(StoreConnection& store, const QString& key, const QList<ReuseCandidate>& items,
              QSet<qint64>& reused)
{
    // `reused` is cleared first and filled only on success, so a failed batch reports no reused
    // UIDs.
    reused.clear();
    QString effectiveKey;
    SyncSession* session = findSession(store, key, effectiveKey);
    if (!session)
        return texts::syncSessionMissing;
    const diagnostics::OperationScope scope(session->traceId);
    const diagnostics::Trace trace("db-reuse-messages-execute", items.size());
    QString error = checkReuseBatch(items);
    if (!error.isEmpty())
        return error;
    QSet<qint64> result;
    bool reflagged = false;
    // The batch runs in one transaction. `result` and `reflagged` are locals, so a failing batch
    // leaves both the session and the caller's set unchanged.
    error = runTransaction(store.database, [&] {
        return reuseBatch(store.database, effectiveKey, *session, items, result, reflagged);
    });
    if (error.isEmpty()) {
        reused = result;
        // Sticky across batches: once any batch saw changed flags, the session stays marked.
        session->reflagged = session->reflagged || reflagged;
    }
    return error;
}

QString cachedUids(StoreConnection& store, const QString& key, QSet<qint64>& uids)
{
    uids.clear();
    QString effectiveKey;
    const SyncSession* session = findSession(store, key, effectiveKey);
    if (!session)
        return texts::syncSessionMissing;
    const diagnostics::OperationScope scope(session->traceId);
    const diagnostics::Trace trace("db-cached-uids-execute");
    return findCachedUids(store.database, *session, uids);
}

QString noteOpened(StoreConnection& store, const QString& key, const FolderModSeq& opened,
                   bool unchanged)
{
    QString effectiveKey;
    SyncSession* session = findSession(store, key, effectiveKey);
    if (!session)
        return texts::syncSessionMissing;
    // Only stored in the session; no SQL runs.
    session->opened = opened;
    session->folderUnchanged = unchanged;
    return {};
}

QString readOpened(QSqlDatabase& database, const QString& account, const QString& folder,
                   FolderModSeq& state, qint64& cachedNow)
{
    return foldermodseq::read(database, account, folder, state, cachedNow);
}

QString stage(StoreConnection& store, const QString& key, const QList<MailRecord>& records)
{
    QString effectiveKey;
    SyncSession* session = findSession(store, key, effectiveKey);
    if (!session)
        return texts::syncSessionMissing;
    const diagnostics::OperationScope scope(session->traceId);
    const diagnostics::Trace trace("db-stage-messages-execute", records.size());
    const QString refused = QStringLiteral("同期バッチを開始できません。");
    // A batch over batchLimit is refused before any transaction, with the same text used when the
    // transaction never reaches the batch.
    if (records.size() > batchLimit)
        return refused;
    // `begun` tells a transaction that never ran the lambda apart from a batch that failed. Only
    // the first case returns the refusal text.
    bool begun = false;
    const QString error = runTransaction(store.database, [&] {
        begun = true;
        return stageBatch(store.database, effectiveKey, *session, records);
    });
    // stagedBytes grows only after a batch was written without error.
    if (begun && error.isEmpty()) {
        for (const MailRecord& record : records)
            session->stagedBytes += record.raw.size();
    }
    return begun ? error : refused;
}

QString retain(StoreConnection& store, const QString& key, const QList<qint64>& uids,
               bool keepCached)
{
    // The key is looked up as given, with no fallback to the current key, so a keyless session
    // must be retained under its account id.
    const auto found = store.syncSessions.find(key);
    if (found == store.syncSessions.end())
        return texts::syncSessionMissing;
    const diagnostics::OperationScope scope(found->traceId);
    const diagnostics::Trace trace("db-retain-uids-execute", uids.size());
    const QString error = runStatements(store.database, retainStatements(key, uids));
    if (!error.isEmpty())
        return error;
    // Marking thousands of kept messages one row each would cost more than
    // the rest of a small resync; the commit works from the live list.
    found->keepCached = keepCached;
    // Kept as JSON array text, the form json_each reads. Without keepCached the field is emptied.
    found->liveUids = keepCached ? jsonArray(uids) : QString();
    return {};
}

QString downloadedCount(StoreConnection& store, const QString& key, qint64& count)
{
    QString effectiveKey;
    const SyncSession* session = findSession(store, key, effectiveKey);
    // A missing session is not an error here: the result is empty and `count` is left unchanged.
    if (!session)
        return {};
    const diagnostics::OperationScope scope(session->traceId);
    const diagnostics::Trace trace("db-downloaded-count-execute");
    QSqlQuery query(store.database);
    // Counts staged message rows under the session key, so reused messages are not included.
    const QString error =
        executeSql(query, QStringLiteral("SELECT COUNT(*) FROM sync_messages WHERE account=?"),
                   {effectiveKey});
    if (error.isEmpty() && query.next())
        count = query.value(0).toLongLong();
    return error;
}

void abort(StoreConnection& store, const QString& key)
{
    QString effectiveKey;
    const SyncSession* session = findSession(store, key, effectiveKey);
    if (!session)
        return;
    const diagnostics::OperationScope scope(session->traceId);
    // The session entry is removed first; `session` is not read after this point.
    store.syncSessions.remove(effectiveKey);
    if (store.currentSyncKey == effectiveKey)
        store.currentSyncKey.clear();
    // Detaching when the last session ends drops every staged row at once. If sessions remain or
    // DETACH fails, only this key's rows are deleted instead.
    if (store.syncSessions.isEmpty() && store.stagingAttached &&
        executeStatement(store.database, QStringLiteral("DETACH DATABASE staging")).isEmpty()) {
        store.stagingAttached = false;
        return;
    }
    // A failure only leaves rows that the next begin under this key clears.
    runStatements(store.database, deleteStatements(effectiveKey));
}

} // namespace quillbrook::syncstaging
