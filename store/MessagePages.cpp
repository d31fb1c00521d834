#include "MessagePages.h"

#include "FieldSearch.h"
#include "FolderOperations.h"
#include "MessageIndex.h"
#include "MessageParser.h"
#include "SearchIndex.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace quillbrook::messagepages {

namespace {

// Lookups by rowid beat a walk along the folder's sort order up to about
// this many hits.
constexpr qint64 hitLookupLimit = 4000;

QString sortExpression(MessageSortKey key)
{
    switch (key) {
    case MessageSortKey::Subject:
        return QStringLiteral("json_extract(c.meta,'$.subject') COLLATE NOCASE");
    case MessageSortKey::SenderName:
        return QStringLiteral("json_extract(c.meta,'$.name') COLLATE NOCASE");
    case MessageSortKey::SenderAddress:
        return QStringLiteral("json_extract(c.meta,'$.address') COLLATE NOCASE");
    case MessageSortKey::Date:
        break;
    }
    return QStringLiteral("json_extract(c.meta,'$.date')");
}

// The messages listed in a folder are those stored in it that no pending
// move takes elsewhere, plus those that pending moves bring in. Each part is
// its own select so that the folder condition meets an index on
// (account, folder, sort key); the two are merged in sort order.
struct Listing
{
    QString account;
    QString storageFolder;
    bool movesOut = false;
    bool movesIn = false;
    // Search condition on c and its values; empty without a search.
    QString searchSql;
    QVariantList searchValues;
    bool importantOnly = false;
    bool unreadOnly = false;
    // The list indexes exist, and the search is tested row by row along them.
    bool listIndexes = false;
    bool walkHits = false;
};

// SQLite, left alone, may count along an index that lacks the flags or the
// UIDVALIDITY the conditions read, or along the widest one; this one holds
// everything and is the narrowest that does.
QString countIndex(const Listing& listing)
{
    const bool conditions =
        listing.importantOnly || listing.unreadOnly || listing.movesOut || listing.walkHits;
    return listing.listIndexes && conditions ? QStringLiteral("cache_index_list_date") : QString();
}

QString rowsIndex(const Listing& listing, MessageSortKey key)
{
    if (!listing.listIndexes || (!listing.searchSql.isEmpty() && !listing.walkHits))
        return {};
    if (key == MessageSortKey::Date)
        return QStringLiteral("cache_index_list_date");
    if (key == MessageSortKey::Subject)
        return QStringLiteral("cache_index_list_subject");
    return {};
}

QString filterSql(const Listing& listing)
{
    QString sql = listing.searchSql;
    if (listing.importantOnly)
        sql += QLatin1String(" AND (c.flags & 2)!=0");
    if (listing.unreadOnly)
        sql += QLatin1String(" AND (c.flags & 1)=0");
    return sql;
}

struct Part
{
    QString from;
    QVariantList values;
};

// `index` names the index the stored part must walk, or is empty to leave
// the choice to SQLite.
QList<Part> parts(const Listing& listing, const QString& index = QString())
{
    QList<Part> list;
    QString stored = QStringLiteral(" FROM cache_index c") +
                     (index.isEmpty() ? QString() : QLatin1String(" INDEXED BY ") + index) +
                     QStringLiteral(" WHERE c.account=? AND c.folder=?");
    if (listing.movesOut)
        stored += QLatin1String(
            " AND NOT EXISTS (SELECT 1 FROM pending_moves m WHERE m.account=c.account AND "
            "m.source=c.folder AND m.uidvalidity=c.uidvalidity AND m.uid=c.uid AND "
            "m.destination<>c.folder)");
    list.append({stored + filterSql(listing),
                 QVariantList{listing.account, listing.storageFolder} + listing.searchValues});
    if (listing.movesIn) {
        list.append({QStringLiteral(" FROM pending_moves m JOIN cache_index c ON "
                                    "c.account=m.account AND c.folder=m.source AND "
                                    "c.uidvalidity=m.uidvalidity AND c.uid=m.uid WHERE "
                                    "m.account=? AND m.destination=? AND m.source<>m.destination") +
                         filterSql(listing),
                     QVariantList{listing.account, listing.storageFolder} + listing.searchValues});
    }
    return list;
}

QString direction(bool descending)
{
    return descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
}

// Ties are broken by UID and then by storage folder, in the same direction,
// so that every message has one fixed position.
QString listSelect(const Listing& listing, const MailQuery& query, bool descending,
                   QVariantList& values)
{
    const QString key = sortExpression(query.sortKey);
    const QString dir = direction(descending);
    const QList<Part> list = parts(listing, rowsIndex(listing, query.sortKey));
    const QString columns =
        QStringLiteral("SELECT c.uidvalidity,c.uid,c.flags,c.meta,c.folder AS storage_folder,") +
        key + QLatin1String(" AS sort_key");
    values.clear();
    if (list.size() == 1) {
        values = list.first().values;
        return columns + list.first().from + QLatin1String(" ORDER BY ") + key + dir +
               QLatin1String(",c.uid") + dir;
    }
    QStringList selects;
    for (const Part& part : list) {
        selects.append(columns + part.from);
        values += part.values;
    }
    const QString collation =
        query.sortKey == MessageSortKey::Date ? QString() : QStringLiteral(" COLLATE NOCASE");
    return selects.join(QLatin1String(" UNION ALL ")) + QLatin1String(" ORDER BY sort_key") +
           collation + dir + QLatin1String(",uid") + dir + QLatin1String(",storage_folder") + dir;
}

// `index`, when given, is walked instead of the one countIndex chooses.
QString countMessages(QSqlDatabase& database, const Listing& listing, qint64& total,
                      const QString& index = QString())
{
    total = 0;
    for (const Part& part : parts(listing, index.isEmpty() ? countIndex(listing) : index)) {
        QSqlQuery query(database);
        const QString error =
            executeSql(query, QLatin1String("SELECT COUNT(*)") + part.from, part.values);
        if (!error.isEmpty())
            return error;
        if (query.next())
            total += query.value(0).toLongLong();
    }
    return {};
}

// The page holding the anchor message, or `page` unchanged when the anchor is
// not listed. Its position is one more than the number of listed messages
// that sort before it, counted along the index of the sort key.
QString anchorPage(QSqlDatabase& database, const Listing& listing, const MailQuery& request,
                   int& page)
{
    const bool descending = request.sortOrder != Qt::AscendingOrder;
    // The anchor as listed: the first of its rows in sort order.
    Listing anchored = listing;
    anchored.searchSql += QLatin1String(" AND c.uid=? AND c.uidvalidity=?");
    anchored.searchValues << request.anchorUid << request.anchorUidValidity;
    if (!request.anchorStorageFolder.isEmpty()) {
        anchored.searchSql += QLatin1String(" AND c.folder=?");
        anchored.searchValues.append(request.anchorStorageFolder);
    }
    QVariantList values;
    QSqlQuery anchor(database);
    QString error = executeSql(
        anchor, listSelect(anchored, request, descending, values) + QLatin1String(" LIMIT 1"),
        values);
    if (!error.isEmpty() || !anchor.next())
        return error;
    const QVariant key = anchor.value(5);
    const QVariant uid = anchor.value(1);
    const QVariant storageFolder = anchor.value(4);

    // NULL keys sort first in ascending order; IS compares them as equal.
    const QString k = sortExpression(request.sortKey);
    const QString greater = descending ? QStringLiteral(">") : QStringLiteral("<");
    Listing before = listing;
    before.searchSql += QLatin1String(" AND ((") + k +
                        (descending ? QLatin1String(" IS NOT NULL AND ? IS NULL)")
                                    : QLatin1String(" IS NULL AND ? IS NOT NULL)")) +
                        QLatin1String(" OR ") + k + greater + QLatin1String("? OR (") + k +
                        QLatin1String(" IS ? AND (c.uid") + greater +
                        QLatin1String("? OR (c.uid=? AND c.folder") + greater +
                        QLatin1String("?))))");
    before.searchValues << key << key << key << uid << uid << storageFolder;
    qint64 position = 0;
    error = countMessages(database, before, position, rowsIndex(listing, request.sortKey));
    if (error.isEmpty())
        page = static_cast<int>(position / request.pageSize + 1);
    return error;
}

// A page beyond the middle is read from the other end, so that no page
// skips more than half of the list.
QString readRows(QSqlDatabase& database, const Listing& listing, const MailQuery& request,
                 qint64 total, QList<MailRecord>& messages)
{
    const bool descending = request.sortOrder != Qt::AscendingOrder;
    qint64 offset = qint64(request.page - 1) * qint64(request.pageSize);
    qint64 limit = request.pageSize;
    const bool fromEnd = offset > total / 2;
    if (fromEnd) {
        limit = qMax<qint64>(0, qMin<qint64>(limit, total - offset));
        offset = qMax<qint64>(0, total - offset - request.pageSize);
    }
    QVariantList values;
    const QString sql = listSelect(listing, request, fromEnd ? !descending : descending, values) +
                        QLatin1String(" LIMIT ? OFFSET ?");
    values << limit << offset;
    QSqlQuery query(database);
    const QString error = executeSql(query, sql, values);
    while (error.isEmpty() && query.next())
        messages.append(recordFromIndexRow(query, request.accountId, request.folder));
    if (fromEnd)
        std::reverse(messages.begin(), messages.end());
    return error;
}

QString findMoves(QSqlDatabase& database, Listing& listing)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT EXISTS(SELECT 1 FROM pending_moves WHERE account=? AND source=? "
                       "AND destination<>source),EXISTS(SELECT 1 FROM pending_moves WHERE "
                       "account=? AND destination=? AND destination<>source)"),
        {listing.account, listing.storageFolder, listing.account, listing.storageFolder});
    if (error.isEmpty() && query.next()) {
        listing.movesOut = query.value(0).toBool();
        listing.movesIn = query.value(1).toBool();
    }
    return error;
}

// The storage folders whose rows can be listed in the folder.
QString sourceFolders(QSqlDatabase& database, const Listing& listing, QStringList& folders)
{
    folders = QStringList{listing.storageFolder};
    if (!listing.movesIn)
        return {};
    QSqlQuery query(database);
    const QString error =
        executeSql(query,
                   QStringLiteral("SELECT DISTINCT source FROM pending_moves WHERE account=? AND "
                                  "destination=? AND destination<>source"),
                   {listing.account, listing.storageFolder});
    while (error.isEmpty() && query.next())
        folders.append(query.value(0).toString());
    return error;
}

QString applySearch(QSqlDatabase& database, const MailQuery& request, SearchSupport support,
                    Listing& listing)
{
    if (request.search.isEmpty())
        return {};
    // Stored texts are valid Unicode (a lone surrogate is kept as U+FFFD),
    // so a term with a lone surrogate is in none of them; folding or
    // indexing it would look for U+FFFD instead.
    if (!request.search.isValidUtf16()) {
        listing.searchSql = QStringLiteral(" AND 0");
        return {};
    }
    const QString term = searchindex::fold(request.search);
    const QString caseFoldedTerm = request.search.toCaseFolded();
    if (fieldsearch::needsFields(request.search)) {
        QStringList folders;
        QString error = sourceFolders(database, listing, folders);
        if (error.isEmpty())
            error =
                support == SearchSupport::CaseOnly
                    ? fieldsearch::collectHits(database, listing.account, folders, caseFoldedTerm,
                                               fieldsearch::Comparison::CaseFolded)
                    : fieldsearch::collectHits(database, listing.account, folders, term,
                                               fieldsearch::Comparison::Folded);
        listing.searchSql = QStringLiteral(" AND c.rowid IN (SELECT row FROM temp.search_hits)");
        return error;
    }
    switch (support) {
    case SearchSupport::Index: {
        QStringList folders;
        qint64 hits = 0;
        QString error = sourceFolders(database, listing, folders);
        if (error.isEmpty())
            error = searchindex::collectHits(database, listing.account, folders, request.search,
                                             hitLookupLimit, hits);
        // Few hits are read by rowid; many by walking the folder in sort
        // order and testing each row against the hit set.
        listing.walkHits = hits > hitLookupLimit;
        listing.searchSql =
            listing.walkHits ? QStringLiteral(" AND search_hit(c.rowid)")
                             : QStringLiteral(" AND c.rowid IN (SELECT row FROM temp.search_hits)");
        return error;
    }
    case SearchSupport::Scan:
        listing.searchSql = QStringLiteral(" AND fold_contains(c.search_text,?)");
        listing.searchValues = {term};
        return {};
    case SearchSupport::CaseOnly:
        break;
    }
    listing.searchSql = QStringLiteral(" AND instr(c.search_text,?)>0");
    listing.searchValues = {caseFoldedTerm};
    return {};
}

// The search's own writes go to temporary tables only; they must not make
// the folders known to be fully indexed look changed.
QString searchWithoutStamp(QSqlDatabase& database, const MailQuery& request, ListState& state,
                           Listing& listing)
{
    qint64 before = -1;
    qint64 after = -1;
    countChanges(database, before);
    const QString error = applySearch(database, request, state.search, listing);
    countChanges(database, after);
    if (before >= 0 && after >= 0)
        state.ignoredChanges += after - before;
    return error;
}

QString computePage(QSqlDatabase& database, const QString& storageFolder, ListState& state,
                    MailPage& page)
{
    MailQuery& request = page.query;
    Listing listing;
    listing.account = request.accountId;
    listing.storageFolder = storageFolder;
    listing.importantOnly = request.importantOnly;
    listing.unreadOnly = request.unreadOnly;
    listing.listIndexes = state.listIndexes;
    QString error = findMoves(database, listing);
    if (error.isEmpty())
        error = searchWithoutStamp(database, request, state, listing);
    if (error.isEmpty())
        error = countMessages(database, listing, page.total);
    if (error.isEmpty() && request.anchorUid > 0)
        error = anchorPage(database, listing, request, request.page);
    if (!error.isEmpty())
        return error;
    const qint64 lastPage = qMax<qint64>(1, (page.total + request.pageSize - 1) / request.pageSize);
    request.page = static_cast<int>(qMax<qint64>(1, qMin<qint64>(request.page, lastPage)));
    return readRows(database, listing, request, page.total, page.messages);
}

} // namespace

QString installIndexes(QSqlDatabase& database)
{
    // The sort key, then the tie-breaker, then what the filters and the
    // pending-move check read, so that counting and skipping never touch the
    // rows themselves.
    return runStatements(
        database,
        {{QStringLiteral("CREATE INDEX IF NOT EXISTS cache_index_list_date ON "
                         "cache_index(account,folder,json_extract(meta,'$.date'),uid,uidvalidity,"
                         "flags)"),
          {}},
         {QStringLiteral("CREATE INDEX IF NOT EXISTS cache_index_list_subject ON "
                         "cache_index(account,folder,json_extract(meta,'$.subject') COLLATE "
                         "NOCASE,uid,uidvalidity,flags)"),
          {}}});
}

QString checkPageSize(const MailQuery& query)
{
    if (query.pageSize < 1 || query.pageSize > maxPageSize)
        return QStringLiteral("1ページの件数が範囲外です。");
    return {};
}

QString repairIndex(QSqlDatabase& database, const QString& account, const QString& storageFolder,
                    const StillCurrent& stillCurrent, bool& stale)
{
    stale = false;
    QSqlQuery missing(database);
    QString error = executeSql(
        missing,
        QStringLiteral("SELECT c.uidvalidity,c.uid,c.flags,c.raw FROM cache_messages c WHERE "
                       "c.account=? AND c.folder=? AND NOT EXISTS (SELECT 1 FROM cache_index i "
                       "WHERE i.account=c.account AND i.folder=c.folder AND "
                       "i.uidvalidity=c.uidvalidity AND i.uid=c.uid)"),
        {account, storageFolder});
    if (!error.isEmpty() || !missing.next())
        return error;
    // One transaction for the whole repair: a folder of a database that never
    // had an index would otherwise pay one synced commit per message. Rows
    // written before a failure or a newer request are kept; they are correct.
    QString repairError;
    error = runTransaction(database, [&]() -> QString {
        do {
            if (!stillCurrent()) {
                stale = true;
                break;
            }
            MailRecord record;
            record.accountId = account;
            record.folder = storageFolder;
            record.uidValidity = missing.value(0).toLongLong();
            record.uid = missing.value(1).toLongLong();
            const int flags = missing.value(2).toInt();
            record.seen = (flags & FlagSeen) != 0;
            record.important = (flags & FlagImportant) != 0;
            const ParsedMessage parsed = parseReceivedMessage(missing.value(3).toByteArray());
            repairError = parsed.error;
            if (repairError.isEmpty()) {
                copyContentBlock(parsed, record);
                repairError = insertIndexRow(database, IndexTable::Cache, record);
            }
        } while (repairError.isEmpty() && missing.next());
        return QString();
    });
    return repairError.isEmpty() ? error : repairError;
}

QString countChanges(QSqlDatabase& database, qint64& changes)
{
    QSqlQuery query(database);
    const QString error = executeSql(query, QStringLiteral("SELECT total_changes()"));
    changes = error.isEmpty() && query.next() ? query.value(0).toLongLong() : -1;
    return error;
}

namespace {

// This connection's changes and SQLite's data version, which moves when
// another connection commits.
QPair<qint64, qint64> changeStamp(QSqlDatabase& database, const ListState& state)
{
    qint64 changes = -1;
    countChanges(database, changes);
    QSqlQuery query(database);
    const qint64 version =
        executeSql(query, QStringLiteral("PRAGMA data_version")).isEmpty() && query.next()
            ? query.value(0).toLongLong()
            : -1;
    if (changes < 0 || version < 0)
        return {-1, -1};
    return {changes - state.ignoredChanges, version};
}

QString repairOnce(QSqlDatabase& database, ListState& state, const QString& account,
                   const QString& storageFolder, const StillCurrent& stillCurrent, bool& stale)
{
    stale = false;
    const QString key = account + QLatin1Char('\n') + storageFolder;
    const QPair<qint64, qint64> stamp = changeStamp(database, state);
    if (stamp != state.stamp || stamp.first < 0) {
        state.indexedFolders.clear();
        state.stamp = stamp;
    }
    if (state.indexedFolders.contains(key))
        return {};
    const QString error = repairIndex(database, account, storageFolder, stillCurrent, stale);
    if (error.isEmpty() && !stale) {
        // The repair's own writes leave the folder complete.
        const QPair<qint64, qint64> after = changeStamp(database, state);
        if (after != state.stamp)
            state.indexedFolders.clear();
        state.stamp = after;
        if (after.first >= 0)
            state.indexedFolders.insert(key);
    }
    return error;
}

} // namespace

bool load(QSqlDatabase& database, const MailQuery& query, ListState& state,
          const StillCurrent& stillCurrent, MailPage& page)
{
    page = MailPage{query, 0, {}, checkPageSize(query)};
    if (!page.error.isEmpty())
        return true;
    QString storageFolder;
    bool existsOnServer = true;
    page.error =
        folderops::resolve(database, query.accountId, query.folder, storageFolder, existsOnServer);
    if (!page.error.isEmpty())
        return true;
    bool stale = false;
    page.error = repairOnce(database, state, query.accountId, storageFolder, stillCurrent, stale);
    if (stale)
        return false;
    if (page.error.isEmpty())
        page.error = computePage(database, storageFolder, state, page);
    return true;
}

} // namespace quillbrook::messagepages
