/*
 * Reads and writes the accounts table, each account stored as a compact JSON document with an
 * integer position giving display order. Every function reports failure as an error text, empty on
 * success, taken from the shared SQL helpers or written here. updateConfig also queues a
 * cache_reset row when the IMAP part changes. remove clears the account's rows from the cache and
 * pending-work tables before the account row itself.
 */
#include "AccountRows.h"

#include "AccountDocument.h"
#include "StoreSql.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillbrook::accountrows {

namespace {

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Returns an empty set when the query fails, so reorder then rejects any non-empty list.
QSet<QString> storedIds(QSqlDatabase& database)
{
    QSet<QString> ids;
    QSqlQuery query(database);
    if (!executeSql(query, QStringLiteral("SELECT id FROM accounts")).isEmpty())
        return ids;
    while (query.next())
        ids.insert(query.value(0).toString());
    return ids;
}

} // namespace

QString load(QSqlDatabase& database, QList<Account>& accounts)
{
    QSqlQuery query(database);
    const QString error =
        executeSql(query, QStringLiteral("SELECT config FROM accounts ORDER BY position,id"));
    if (!error.isEmpty())
        return error;
    // Builds into a local list and assigns only at the end, so on any failure the caller's list
    // keeps its old contents.
    QList<Account> result;
    while (query.next()) {
        const QJsonObject document =
            QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        Account account;
        if (!accountFromJson(document, account))
            return QStringLiteral("保存済みアカウント設定が不正です。");
        result.append(account);
    }
    accounts = result;
    return {};
}

QString insert(QSqlDatabase& database, const Account& account)
{
    QSqlQuery query(database);
    // The new position is one past the largest stored, or 0 for an empty table thanks to the -1
    // default: with positions 0, 1 and 2 the new account gets 3.
    return executeSql(query,
                      QStringLiteral("INSERT INTO accounts(id,position,config) VALUES(?,(SELECT "
                                     "COALESCE(MAX(position),-1)+1 FROM accounts),?)"),
                      {account.id, compactJson(accountToJson(account))});
}

QString updateConfig(QSqlDatabase& database, const Account& account)
{
    return runTransaction(database, [&database, &account]() -> QString {
        const QJsonObject document = accountToJson(account);
        QSqlQuery select(database);
        if (!executeSql(select, QStringLiteral("SELECT config FROM accounts WHERE id=?"),
                        {account.id})
                 .isEmpty() ||
            !select.next())
            return QStringLiteral("設定が見つかりません。");
        // The whole imap value is compared, so a change to any of its keys counts; a stored text
        // that is not a JSON object yields an empty object, which counts as changed unless the new
        // document also lacks imap.
        const QJsonObject stored =
            QJsonDocument::fromJson(select.value(0).toString().toUtf8()).object();
        // The IMAP settings identify whose mail the cache holds.
        const bool imapChanged =
            stored.value(QLatin1String("imap")) != document.value(QLatin1String("imap"));

        QSqlQuery update(database);
        // Exactly one row must change; anything else is reported as an error.
        if (!executeSql(update, QStringLiteral("UPDATE accounts SET config=? WHERE id=?"),
                        {compactJson(document), account.id})
                 .isEmpty() ||
            update.numRowsAffected() != 1)
            return QStringLiteral("設定を更新できません。");

        if (!imapChanged)
            return {};
        QSqlQuery reset(database);
        return executeSql(reset, QStringLiteral("INSERT OR IGNORE INTO cache_reset VALUES(?)"),
                          {account.id});
    });
}

QString remove(QSqlDatabase& database, const QString& id)
{
    // The downloads table is not listed, so the download history outlives the account.
    static const char* const ownedTables[] = {
        "cache_messages", "cache_index",     "cache_folders", "pending_flags", "pending_folders",
        "folder_state",   "message_handles", "pending_moves", "cache_reset",
    };
    QList<SqlStatement> statements;
    for (const char* table : ownedTables) {
        statements.append({QLatin1String("DELETE FROM ") + QLatin1String(table) +
                               QLatin1String(" WHERE account=?"),
                           {id}});
    }
    statements.append({QStringLiteral("DELETE FROM accounts WHERE id=?"), {id}});
    return runStatements(database, statements);
}

QString reorder(QSqlDatabase& database, const QStringList& ids)
{
    const QSet<QString> given(ids.cbegin(), ids.cend());
    // The set comparison catches missing and unknown ids, the size comparison duplicates:
    // ["b","a","b"] gives the set {a,b}, which may match the table, but its size 2 differs from 3.
    if (given != storedIds(database) || given.size() != ids.size())
        return QStringLiteral("アカウントの並び順が不正です。");
    QList<SqlStatement> statements;
    for (int i = 0; i < ids.size(); ++i)
        statements.append(
            {QStringLiteral("UPDATE accounts SET position=? WHERE id=?"), {i, ids[i]}});
    return runStatements(database, statements);
}

} // namespace quillbrook::accountrows
