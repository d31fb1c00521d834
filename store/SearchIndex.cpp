#include "SearchIndex.h"

#include "Diagnostics.h"
#include "StoreSql.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillbrook::searchindex {

namespace {

// Bumped whenever the tokens change; an index of another scheme is rebuilt.
constexpr qint64 tokenScheme = 1;
// Rows read per statement while indexing; the time budget ends a batch.
constexpr int rowsPerRead = 64;
// Postings of deleted rows stay until they outnumber the live ones by this
// much; then the index is rebuilt from scratch.
constexpr qint64 garbageAllowance = 10000;
// Terms are checked against the pairs of at most this many positions; the
// check on the whole text makes any more pairs redundant.
constexpr int maxQueryPairs = 24;

// Triggers use plain SQL only, so that whoever writes cache_index (an older
// build of the program included) keeps the queue right.
const QStringList& statements()
{
    static const QStringList list{
        QStringLiteral("CREATE TABLE IF NOT EXISTS search_state (key TEXT PRIMARY KEY,value "
                       "INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS search_docs (id INTEGER PRIMARY KEY,row "
                       "INTEGER NOT NULL UNIQUE,account TEXT NOT NULL,folder TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS search_queue (row INTEGER PRIMARY KEY)"),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS search_grams USING "
                       "fts5(grams,content='',detail=none,tokenize='ascii')"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_insert AFTER INSERT ON "
                       "cache_index BEGIN DELETE FROM search_docs WHERE row=new.rowid; INSERT OR "
                       "IGNORE INTO search_queue VALUES(new.rowid); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_delete AFTER DELETE ON "
                       "cache_index BEGIN DELETE FROM search_docs WHERE row=old.rowid; DELETE "
                       "FROM search_queue WHERE row=old.rowid; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_text AFTER UPDATE OF "
                       "search_text ON cache_index BEGIN DELETE FROM search_docs WHERE "
                       "row=new.rowid; INSERT OR IGNORE INTO search_queue VALUES(new.rowid); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_place AFTER UPDATE OF "
                       "account,folder ON cache_index BEGIN UPDATE search_docs SET "
                       "account=new.account,folder=new.folder WHERE row=new.rowid; END"),
    };
    return list;
}

QString readState(QSqlDatabase& database, const char* key, qint64& value, bool& found)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("SELECT value FROM search_state WHERE key=?"), {QLatin1String(key)});
    found = error.isEmpty() && query.next();
    value = found ? query.value(0).toLongLong() : 0;
    return error;
}

SqlStatement stateWrite(const char* key, qint64 value)
{
    return {QStringLiteral("INSERT OR REPLACE INTO search_state VALUES(?,?)"),
            {QLatin1String(key), value}};
}

// Empties the index and queues every row; also the start of a new file.
QList<SqlStatement> resetStatements()
{
    return {
        {QStringLiteral("INSERT INTO search_grams(search_grams) VALUES('delete-all')"), {}},
        {QStringLiteral("DELETE FROM search_docs"), {}},
        {QStringLiteral("INSERT OR IGNORE INTO search_queue SELECT rowid FROM cache_index"), {}},
        stateWrite("scheme", tokenScheme),
        stateWrite("next", 1),
        stateWrite("posted", 0),
    };
}

// A character is its code point; a pair sets bit 42 above the two.
quint64 pairCode(uint first, uint second)
{
    return (quint64(1) << 42) | (quint64(first) << 21) | second;
}

void appendToken(QByteArray& tokens, quint64 code)
{
    if (!tokens.isEmpty())
        tokens += ' ';
    if (code >> 42) {
        tokens += 'b' + QByteArray::number((code >> 21) & 0x1FFFFF, 16) + 'g' +
                  QByteArray::number(code & 0x1FFFFF, 16);
    } else {
        tokens += 'u' + QByteArray::number(code, 16);
    }
}

// The distinct characters and adjacent pairs of a folded text, as tokens of
// letters and digits that the "ascii" tokenizer keeps whole.
QByteArray tokensOf(const QString& folded)
{
    const QVector<uint> points = folded.toUcs4();
    std::vector<quint64> codes;
    codes.reserve(size_t(points.size()) * 2);
    for (int i = 0; i < points.size(); ++i) {
        codes.push_back(points.at(i));
        if (i + 1 < points.size())
            codes.push_back(pairCode(points.at(i), points.at(i + 1)));
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    QByteArray tokens;
    tokens.reserve(int(codes.size()) * 10);
    for (const quint64 code : codes)
        appendToken(tokens, code);
    return tokens;
}

// The full-text query for a folded term of at least one character: its one
// token when it has one or two characters, else all of its distinct pairs.
QString matchExpression(const QVector<uint>& points)
{
    std::vector<quint64> codes;
    if (points.size() == 1) {
        codes.push_back(points.at(0));
    } else {
        for (int i = 0; i + 1 < points.size() && i < maxQueryPairs; ++i)
            codes.push_back(pairCode(points.at(i), points.at(i + 1)));
        // The last pair too, so that the end of a long term is checked.
        codes.push_back(pairCode(points.at(points.size() - 2), points.last()));
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    QStringList parts;
    for (const quint64 code : codes) {
        QByteArray token;
        appendToken(token, code);
        parts.append(QLatin1Char('"') + QString::fromLatin1(token) + QLatin1Char('"'));
    }
    return parts.join(QLatin1String(" AND "));
}

bool isAscii(const unsigned char* text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (text[i] >= 0x80)
            return false;
    }
    return true;
}

// fold_contains(text, foldedTerm). Stored search texts are already
// case-folded, and folding leaves ASCII alone, so only texts with other
// characters are folded before the comparison.
void foldContains(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* text = sqlite3_value_text(arguments[0]);
    const int textSize = sqlite3_value_bytes(arguments[0]);
    const auto* term = sqlite3_value_text(arguments[1]);
    const int termSize = sqlite3_value_bytes(arguments[1]);
    if (!text || !term) {
        sqlite3_result_null(context);
        return;
    }
    bool found = false;
    if (isAscii(text, textSize)) {
        found = termSize == 0 || memmem(text, size_t(textSize), term, size_t(termSize)) != nullptr;
    } else {
        found = fold(QString::fromUtf8(reinterpret_cast<const char*>(text), textSize))
                    .contains(QString::fromUtf8(reinterpret_cast<const char*>(term), termSize));
    }
    sqlite3_result_int(context, found ? 1 : 0);
}

struct QueuedRow
{
    qint64 row = 0;
    QVariant account;
    QVariant folder;
    QString searchText;
};

QString readQueued(QSqlDatabase& database, QList<QueuedRow>& rows)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT q.row,c.account,c.folder,c.search_text FROM search_queue q LEFT "
                       "JOIN cache_index c ON c.rowid=q.row ORDER BY q.row LIMIT ?"),
        {rowsPerRead});
    while (error.isEmpty() && query.next())
        rows.append({query.value(0).toLongLong(), query.value(1), query.value(2),
                     query.value(3).toString()});
    return error;
}

struct Writer
{
    QSqlQuery grams;
    QSqlQuery docs;
    QSqlQuery dequeue;
};

QString prepareWriter(Writer& writer)
{
    QString error = prepareSql(writer.grams,
                               QStringLiteral("INSERT INTO search_grams(rowid,grams) VALUES(?,?)"));
    if (error.isEmpty())
        error = prepareSql(writer.docs,
                           QStringLiteral("INSERT OR REPLACE INTO search_docs VALUES(?,?,?,?)"));
    if (error.isEmpty())
        error = prepareSql(writer.dequeue, QStringLiteral("DELETE FROM search_queue WHERE row=?"));
    return error;
}

QString indexRow(Writer& writer, const QueuedRow& row, qint64& next, qint64& posted)
{
    // A row deleted since it was queued needs nothing but its queue entry gone.
    if (!row.account.isNull()) {
        QString error = executePrepared(
            writer.grams, {next, QString::fromLatin1(tokensOf(fold(row.searchText)))});
        if (error.isEmpty())
            error = executePrepared(writer.docs, {next, row.row, row.account, row.folder});
        if (!error.isEmpty())
            return error;
        ++next;
        ++posted;
    }
    return executePrepared(writer.dequeue, {row.row});
}

QString indexQueued(QSqlDatabase& database, int budgetMs, const Interrupted& interrupted,
                    bool& more)
{
    qint64 next = 1;
    qint64 posted = 0;
    bool found = false;
    QString error = readState(database, "next", next, found);
    if (error.isEmpty())
        error = readState(database, "posted", posted, found);
    Writer writer{QSqlQuery(database), QSqlQuery(database), QSqlQuery(database)};
    if (error.isEmpty())
        error = prepareWriter(writer);
    QElapsedTimer timer;
    timer.start();
    more = true;
    auto stop = [&] {
        return timer.elapsed() >= budgetMs || (interrupted && interrupted());
    };
    while (error.isEmpty() && more && !stop()) {
        QList<QueuedRow> rows;
        error = readQueued(database, rows);
        more = !rows.isEmpty();
        for (const QueuedRow& row : std::as_const(rows)) {
            if (!error.isEmpty() || stop())
                break;
            error = indexRow(writer, row, next, posted);
        }
    }
    if (error.isEmpty())
        error =
            executeStatements(database, {stateWrite("next", next), stateWrite("posted", posted)});
    return error;
}

// Deleted rows leave their postings behind (the full-text table keeps no
// text to remove them by); once they dominate, starting over is cheaper.
QString collectGarbage(QSqlDatabase& database, bool& rebuilt)
{
    rebuilt = false;
    qint64 posted = 0;
    bool found = false;
    QString error = readState(database, "posted", posted, found);
    QSqlQuery live(database);
    if (error.isEmpty())
        error = executeSql(live, QStringLiteral("SELECT COUNT(*) FROM cache_index"));
    if (!error.isEmpty() || !live.next())
        return error;
    if (posted <= 2 * live.value(0).toLongLong() + garbageAllowance)
        return {};
    diagnostics::record("search-index-rebuild", posted);
    rebuilt = true;
    return executeStatements(database, resetStatements());
}

} // namespace

QString fold(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

QString install(QSqlDatabase& database)
{
    const QString error = executeStatement(
        database, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS search_hits (row INTEGER PRIMARY "
                                 "KEY)"));
    if (!error.isEmpty())
        return error;
    return runTransaction(database, [&database]() -> QString {
        for (const QString& statement : statements()) {
            const QString error = executeStatement(database, statement);
            if (!error.isEmpty())
                return error;
        }
        qint64 scheme = 0;
        bool found = false;
        const QString error = readState(database, "scheme", scheme, found);
        if (!error.isEmpty() || (found && scheme == tokenScheme))
            return error;
        return executeStatements(database, resetStatements());
    });
}

bool registerFunctions(QSqlDatabase& database)
{
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    return connection && sqlite3_create_function_v2(
                             connection, "fold_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                             nullptr, foldContains, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString indexBatch(QSqlDatabase& database, int budgetMs, bool& more, const Interrupted& interrupted)
{
    more = false;
    return runTransaction(database, [&]() -> QString {
        QString error = indexQueued(database, budgetMs, interrupted, more);
        if (!error.isEmpty() || more)
            return error;
        return collectGarbage(database, more);
    });
}

QString hasQueuedRows(QSqlDatabase& database, bool& queued)
{
    QSqlQuery query(database);
    const QString error =
        executeSql(query, QStringLiteral("SELECT EXISTS(SELECT 1 FROM search_queue)"));
    queued = error.isEmpty() && query.next() && query.value(0).toBool();
    return error;
}

QString collectHits(QSqlDatabase& database, const QString& account,
                    const QStringList& storageFolders, const QString& term, qint64& hits)
{
    hits = 0;
    const QString folded = fold(term);
    const QVector<uint> points = folded.toUcs4();
    QString error = executeStatement(database, QStringLiteral("DELETE FROM temp.search_hits"));
    if (!error.isEmpty())
        return error;
    QString folders = QStringLiteral("?");
    for (int i = 1; i < storageFolders.size(); ++i)
        folders += QLatin1String(",?");
    QVariantList scope{account};
    for (const QString& folder : storageFolders)
        scope.append(folder);

    QVariantList values{matchExpression(points)};
    QString sql;
    if (points.size() <= 2) {
        // One or two characters: the token alone is the answer.
        sql = QStringLiteral("INSERT INTO temp.search_hits SELECT d.row FROM search_grams g "
                             "JOIN search_docs d ON d.id=g.rowid WHERE g.search_grams MATCH ? AND "
                             "d.account=? AND d.folder IN (") +
              folders + QLatin1Char(')');
        values += scope;
    } else {
        sql = QStringLiteral("INSERT INTO temp.search_hits SELECT d.row FROM search_grams g "
                             "JOIN search_docs d ON d.id=g.rowid JOIN cache_index c ON "
                             "c.rowid=d.row WHERE g.search_grams MATCH ? AND d.account=? AND "
                             "d.folder IN (") +
              folders + QStringLiteral(") AND fold_contains(c.search_text,?)");
        values += scope;
        values.append(folded);
    }
    if (!points.isEmpty())
        error = executeStatement(database, sql, values);
    // Rows not indexed yet are searched the slow way.
    if (error.isEmpty())
        error = executeStatement(
            database,
            QStringLiteral("INSERT OR IGNORE INTO temp.search_hits SELECT q.row FROM search_queue "
                           "q JOIN cache_index c ON c.rowid=q.row WHERE c.account=? AND c.folder "
                           "IN (") +
                folders + QStringLiteral(") AND fold_contains(c.search_text,?)"),
            scope + QVariantList{folded});
    QSqlQuery count(database);
    if (error.isEmpty())
        error = executeSql(count, QStringLiteral("SELECT COUNT(*) FROM temp.search_hits"));
    if (error.isEmpty() && count.next())
        hits = count.value(0).toLongLong();
    return error;
}

} // namespace quillbrook::searchindex
