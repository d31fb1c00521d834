/*
 * Keeps one row per account and folder in folder_modseq, and each entry point creates the table
 * first when it is missing. read returns the remembered UIDVALIDITY, UIDNEXT, message count,
 * HIGHESTMODSEQ and the cached count stored at write time. It also returns a live count of the
 * cached messages of that UIDVALIDITY, so a caller can tell whether the cache changed since. write
 * stores the cached count in the same statement as the rest, or deletes the row when there is no
 * HIGHESTMODSEQ.
 */
#include "FolderModSeq.h"

#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::foldermodseq {

QString ensureTable(QSqlDatabase& database)
{
    return executeStatement(
        database,
        QStringLiteral("CREATE TABLE IF NOT EXISTS folder_modseq (account TEXT NOT NULL,folder "
                       "TEXT NOT NULL,uidvalidity INTEGER NOT NULL,uidnext INTEGER NOT "
                       "NULL,messages INTEGER NOT NULL,highestmodseq INTEGER NOT NULL,cached "
                       "INTEGER NOT NULL,PRIMARY KEY(account,folder))"));
}

QString read(QSqlDatabase& database, const QString& account, const QString& folder,
             FolderModSeq& state, qint64& cachedNow)
{
    // Reset before anything can fail, so an error or a missing row leaves the default state and a
    // zero count.
    state = FolderModSeq();
    cachedNow = 0;
    QString error = ensureTable(database);
    if (!error.isEmpty())
        return error;
    QSqlQuery query(database);
    error = executeSql(
        query,
        QStringLiteral("SELECT s.uidvalidity,s.uidnext,s.messages,s.highestmodseq,s.cached,"
                       "(SELECT COUNT(*) FROM cache_messages c WHERE c.account=s.account AND "
                       "c.folder=s.folder AND c.uidvalidity=s.uidvalidity) FROM folder_modseq s "
                       "WHERE s.account=? AND s.folder=?"),
        {account, folder});
    // A folder without a row is not an error: the result is empty, with the defaults set above.
    if (!error.isEmpty() || !query.next())
        return error;
    state.uidValidity = query.value(0).toLongLong();
    state.uidNext = query.value(1).toLongLong();
    state.messages = query.value(2).toLongLong();
    // Stored as a signed 64-bit integer; RFC 7162 §3.1.1 keeps mod-sequences
    // below 2^63.
    state.highestModSeq = query.value(3).toULongLong();
    state.cached = query.value(4).toLongLong();
    // The subquery counts only the remembered UIDVALIDITY. After the server changes it, messages
    // cached under the new value count 0 here.
    cachedNow = query.value(5).toLongLong();
    return {};
}

// HIGHESTMODSEQ goes in as qint64 because the column is a signed integer. The upsert's WHERE
// compares the five columns as one row value and skips the update when nothing differs.
QString write(QSqlDatabase& database, const QString& account, const QString& folder,
              const FolderModSeq& state)
{
    QString error = ensureTable(database);
    if (!error.isEmpty())
        return error;
    // A HIGHESTMODSEQ of 0 means the server gave none, so the folder's row is removed instead of
    // written.
    if (state.highestModSeq == 0)
        return executeStatement(
            database, QStringLiteral("DELETE FROM folder_modseq WHERE account=? AND folder=?"),
            {account, folder});
    // An unchanged row is not rewritten: a commit that changed nothing
    // then writes nothing and costs no sync.
    return executeStatement(
        database,
        QStringLiteral(
            "INSERT INTO folder_modseq VALUES(?,?,?,?,?,?,(SELECT COUNT(*) FROM "
            "cache_messages WHERE account=? AND folder=? AND uidvalidity=?)) ON "
            "CONFLICT(account,folder) DO UPDATE SET uidvalidity=excluded.uidvalidity,"
            "uidnext=excluded.uidnext,messages=excluded.messages,highestmodseq="
            "excluded.highestmodseq,cached=excluded.cached WHERE "
            "(uidvalidity,uidnext,messages,highestmodseq,cached)<>(excluded.uidvalidity,"
            "excluded.uidnext,excluded.messages,excluded.highestmodseq,excluded.cached)"),
        {account, folder, state.uidValidity, state.uidNext, state.messages,
         qint64(state.highestModSeq), account, folder, state.uidValidity});
}

// Removes the rows of every folder of the account in one statement; an account with no rows gives
// no error.
QString forgetAccount(QSqlDatabase& database, const QString& account)
{
    const QString error = ensureTable(database);
    if (!error.isEmpty())
        return error;
    return executeStatement(database, QStringLiteral("DELETE FROM folder_modseq WHERE account=?"),
                            {account});
}

} // namespace quillbrook::foldermodseq
