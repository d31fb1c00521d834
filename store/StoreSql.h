#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

class QSqlDatabase;
class QSqlQuery;
struct sqlite3;

namespace quillbrook {

// The SQLite connection under the Qt driver; null when the driver is not
// SQLite or the database is not open.
sqlite3* nativeHandle(QSqlDatabase& database);

// One statement of a multi-statement write, with its positional values.
struct SqlStatement
{
    QString text;
    QVariantList values;
};

// Prepares `sql` on `query`, binds `values` positionally as input values and
// executes it. Returns the driver's error text, empty on success. A failure is
// recorded as diagnostics events (type and native code, never the text).
QString executeSql(QSqlQuery& query, const QString& sql, const QVariantList& values = {});

// executeSql on a query of its own, for statements whose rows are not read.
QString executeStatement(QSqlDatabase& database, const QString& sql,
                         const QVariantList& values = {});

// The two halves of executeSql, for a batch that runs one statement with many
// value sets: the statement is compiled once instead of once per row.
QString prepareSql(QSqlQuery& query, const QString& sql);
QString executePrepared(QSqlQuery& query, const QVariantList& values);

// What became of a transaction that did not commit.
enum class Rollback { None, Done, Failed };

// Runs `body` inside one transaction. An empty text from `body` commits; any
// other text rolls back and is passed on unchanged. A failing begin reports the
// database's error text; a failing commit is rolled back and reports it too.
// `rollback`, when given, tells whether a rollback ran and whether it worked.
QString runTransaction(QSqlDatabase& database, const std::function<QString()>& body,
                       Rollback* rollback = nullptr);

// Executes the statements in order, stopping at the first failure, whose
// error text it returns. For use inside a transaction already begun.
QString executeStatements(QSqlDatabase& database, const QList<SqlStatement>& statements);

// Executes the statements in order inside one transaction, stops at the first
// failure, rolls back and reports that statement's error text.
QString runStatements(QSqlDatabase& database, const QList<SqlStatement>& statements);

} // namespace quillbrook
