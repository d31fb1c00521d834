#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

class QSqlDatabase;
class QSqlQuery;

namespace quillbrook {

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

// Runs `body` inside one transaction. An empty text from `body` commits; any
// other text rolls back and is passed on unchanged. A failing begin reports the
// database's error text; a failing commit is rolled back and reports it too.
QString runTransaction(QSqlDatabase& database, const std::function<QString()>& body);

// Executes the statements in order inside one transaction, stops at the first
// failure, rolls back and reports that statement's error text.
QString runStatements(QSqlDatabase& database, const QList<SqlStatement>& statements);

} // namespace quillbrook
