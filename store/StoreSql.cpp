/*
 * Wraps Qt SQL calls so that each statement and transaction reports failure as the driver's error
 * text, empty on success. Each failure is also recorded as diagnostics events with its error type
 * and native code. executeSql is split into prepareSql and executePrepared so a batch can compile
 * its statement once. runTransaction brackets a body with begin and commit, rolling back on
 * failure, and runStatements uses it around executeStatements, which stops at the first failing
 * statement.
 */
#include "StoreSql.h"

#include "Diagnostics.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quillbrook {

sqlite3* nativeHandle(QSqlDatabase& database)
{
    const QVariant handle = database.driver()->handle();
    // The driver handle is a QVariant whose type name must be exactly sqlite3*. Any other driver,
    // or an invalid variant, yields null instead of a wrong cast.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant holds the pointer itself, so its data is read as a pointer to a sqlite3 pointer.
    return *static_cast<sqlite3* const*>(handle.constData());
}

namespace {

void recordSqlError(const QSqlError& error)
{
    diagnostics::record("storage-sql-error-type", static_cast<qint64>(error.type()));
    bool parsed = false;
    // Native codes arrive as text. One that is not a non-negative decimal integer goes to a
    // separate event, with -1 when it did not parse at all; an empty code, for instance, records
    // -1.
    const qint64 code = error.nativeErrorCode().toLongLong(&parsed, 10);
    if (parsed && code >= 0)
        diagnostics::record("storage-sql-native-code", code);
    else
        diagnostics::record("storage-sql-native-code-unavailable", parsed ? code : -1);
}

QString failureText(const QSqlError& error)
{
    recordSqlError(error);
    return error.text();
}

void rollBack(QSqlDatabase& database, Rollback* rollback)
{
    const bool rolledBack = database.rollback();
    if (rollback)
        *rollback = rolledBack ? Rollback::Done : Rollback::Failed;
}

} // namespace

QString executeSql(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    const QString error = prepareSql(query, sql);
    return error.isEmpty() ? executePrepared(query, values) : error;
}

QString executeStatement(QSqlDatabase& database, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(database);
    return executeSql(query, sql, values);
}

QString prepareSql(QSqlQuery& query, const QString& sql)
{
    // Forward-only lets the driver step through rows without keeping them for backward scrolling,
    // and callers here only call next().
    query.setForwardOnly(true);
    return query.prepare(sql) ? QString() : failureText(query.lastError());
}

QString executePrepared(QSqlQuery& query, const QVariantList& values)
{
    // Values bind by position 0, 1, ... in the order of the ? placeholders.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i], QSql::In);
    return query.exec() ? QString() : failureText(query.lastError());
}

QString runTransaction(QSqlDatabase& database, const std::function<QString()>& body,
                       Rollback* rollback)
{
    // Reset first, so a failed begin reports None: nothing was started and nothing was rolled
    // back.
    if (rollback)
        *rollback = Rollback::None;
    if (!database.transaction())
        return failureText(database.lastError());
    const QString error = body();
    if (!error.isEmpty()) {
        // The body's own text is returned, not the rollback's error; whether the rollback worked
        // shows only through rollback.
        rollBack(database, rollback);
        return error;
    }
    if (database.commit())
        return {};
    // Take the text before the rollback replaces the database's last error.
    const QString commitError = failureText(database.lastError());
    rollBack(database, rollback);
    return commitError;
}

QString executeStatements(QSqlDatabase& database, const QList<SqlStatement>& statements)
{
    for (const SqlStatement& statement : statements) {
        const QString error = executeStatement(database, statement.text, statement.values);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QString runStatements(QSqlDatabase& database, const QList<SqlStatement>& statements)
{
    return runTransaction(
        database, [&database, &statements] { return executeStatements(database, statements); });
}

} // namespace quillbrook
