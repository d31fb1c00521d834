#include "MessagePages.h"

#include "FolderOperations.h"
#include "MessageIndex.h"
#include "MessageParser.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::messagepages {

namespace {

QString sortExpression(MessageSortKey key)
{
    switch (key) {
    case MessageSortKey::Subject:
        return QStringLiteral("json_extract(meta,'$.subject') COLLATE NOCASE");
    case MessageSortKey::SenderName:
        return QStringLiteral("json_extract(meta,'$.name') COLLATE NOCASE");
    case MessageSortKey::SenderAddress:
        return QStringLiteral("json_extract(meta,'$.address') COLLATE NOCASE");
    case MessageSortKey::Date:
        break;
    }
    return QStringLiteral("json_extract(meta,'$.date')");
}

// Ties are broken by UID and then by storage folder, in the same direction,
// so that every message has one fixed position.
QString orderClause(const MailQuery& query)
{
    return QLatin1String(" ORDER BY ") + sortExpression(query.sortKey) +
           (query.sortOrder != Qt::AscendingOrder
                ? QLatin1String(" DESC,uid DESC,storage_folder DESC")
                : QLatin1String(" ASC,uid ASC,storage_folder ASC"));
}

struct Filter
{
    QString sql;
    QVariantList values;
};

Filter filterFor(const MailQuery& query, const QString& storageFolder)
{
    Filter filter{QStringLiteral(" WHERE account=? AND folder=?"),
                  {query.accountId, storageFolder}};
    if (!query.search.isEmpty()) {
        filter.sql += QLatin1String(" AND instr(search_text,?)>0");
        filter.values.append(query.search.toCaseFolded());
    }
    if (query.importantOnly)
        filter.sql += QLatin1String(" AND (flags & 2)!=0");
    if (query.unreadOnly)
        filter.sql += QLatin1String(" AND (flags & 1)=0");
    return filter;
}

QString countMessages(QSqlDatabase& database, const Filter& filter, qint64& total)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QLatin1String("SELECT COUNT(*) FROM effective_index") + filter.sql, filter.values);
    total = error.isEmpty() && query.next() ? query.value(0).toLongLong() : 0;
    return error;
}

// The page holding the anchor message, or `page` unchanged when the anchor is
// not listed.
QString anchorPage(QSqlDatabase& database, const MailQuery& request, const Filter& filter,
                   const QString& order, int& page)
{
    QString sql = QLatin1String("SELECT position FROM (SELECT uid,uidvalidity,storage_folder,"
                                "ROW_NUMBER() OVER(") +
                  order + QLatin1String(") AS position FROM effective_index") + filter.sql +
                  QLatin1String(") WHERE uid=? AND uidvalidity=?");
    QVariantList values = filter.values;
    values << request.anchorUid << request.anchorUidValidity;
    if (!request.anchorStorageFolder.isEmpty()) {
        sql += QLatin1String(" AND storage_folder=?");
        values.append(request.anchorStorageFolder);
    }
    QSqlQuery query(database);
    const QString error = executeSql(query, sql, values);
    if (error.isEmpty() && query.next())
        page = static_cast<int>((query.value(0).toLongLong() - 1) / request.pageSize + 1);
    return error;
}

QString readRows(QSqlDatabase& database, const MailQuery& request, const Filter& filter,
                 const QString& order, QList<MailRecord>& messages)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QLatin1String("SELECT uidvalidity,uid,flags,meta,storage_folder FROM effective_index") +
            filter.sql + order + QLatin1String(" LIMIT ? OFFSET ?"),
        filter.values +
            QVariantList{request.pageSize, qint64(request.page - 1) * qint64(request.pageSize)});
    while (error.isEmpty() && query.next())
        messages.append(recordFromIndexRow(query, request.accountId, request.folder));
    return error;
}

QString computePage(QSqlDatabase& database, const QString& storageFolder, MailPage& page)
{
    MailQuery& request = page.query;
    const Filter filter = filterFor(request, storageFolder);
    const QString order = orderClause(request);
    QString error = countMessages(database, filter, page.total);
    if (error.isEmpty() && request.anchorUid > 0)
        error = anchorPage(database, request, filter, order, request.page);
    if (!error.isEmpty())
        return error;
    const qint64 lastPage = qMax<qint64>(1, (page.total + request.pageSize - 1) / request.pageSize);
    request.page = static_cast<int>(qMax<qint64>(1, qMin<qint64>(request.page, lastPage)));
    return readRows(database, request, filter, order, page.messages);
}

} // namespace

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

bool load(QSqlDatabase& database, const MailQuery& query, const StillCurrent& stillCurrent,
          MailPage& page)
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
    page.error = repairIndex(database, query.accountId, storageFolder, stillCurrent, stale);
    if (stale)
        return false;
    if (page.error.isEmpty())
        page.error = computePage(database, storageFolder, page);
    return true;
}

} // namespace quillbrook::messagepages
