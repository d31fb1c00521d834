#include "StoreSql.h"

#include "Diagnostics.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace quillbrook {

namespace {

void recordSqlError(const QSqlError& error)
{
    diagnostics::record("storage-sql-error-type", static_cast<qint64>(error.type()));
    bool parsed = false;
    const qint64 code = error.nativeErrorCode().toLongLong(&parsed, 10);
    if (parsed && code >= 0)
        diagnostics::record("storage-sql-native-code", code);
    else
        diagnostics::record("storage-sql-native-code-unavailable", parsed ? code : -1);
}

} // namespace

QString executeSql(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    if (ok) {
        for (const QVariant& value : values)
            query.addBindValue(value, QSql::In);
        ok = query.exec();
    }
    if (ok)
        return {};
    const QSqlError error = query.lastError();
    recordSqlError(error);
    return error.text();
}

QString runTransaction(QSqlDatabase& database, const std::function<QString()>& body)
{
    if (!database.transaction())
        return database.lastError().text();
    const QString error = body();
    if (!error.isEmpty()) {
        database.rollback();
        return error;
    }
    if (database.commit())
        return {};
    // Take the text before the rollback replaces the database's last error.
    const QString commitError = database.lastError().text();
    database.rollback();
    return commitError;
}

QString runStatements(QSqlDatabase& database, const QList<SqlStatement>& statements)
{
    return runTransaction(database, [&database, &statements]() -> QString {
        for (const SqlStatement& statement : statements) {
            QSqlQuery query(database);
            const QString error = executeSql(query, statement.text, statement.values);
            if (!error.isEmpty())
                return error;
        }
        return {};
    });
}

} // namespace quillbrook
