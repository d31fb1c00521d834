#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

namespace quillbrook::test {

// All rows of a query on `database`, each row's columns joined with "|" and
// NULL written as such; an error comes back as the one row "error: ...".
inline QStringList queryRows(const QSqlDatabase& database, const QString& sql,
                             const QVariantList& values = {})
{
    QSqlQuery query(database);
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return {QStringLiteral("error: ") + query.lastError().text()};
    QStringList rows;
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.value(i).isNull() ? QStringLiteral("NULL")
                                                   : query.value(i).toString());
        rows.append(columns.join(QLatin1Char('|')));
    }
    return rows;
}

// A plain connection of the test's own, used to prepare and inspect files.
class Inspector
{
public:
    explicit Inspector(const QString& path)
        : name(QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.open();
    }
    ~Inspector()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }

    // Runs one statement; returns the error text, empty on success.
    QString exec(const QString& sql, const QVariantList& values = {}) const
    {
        QSqlQuery query(database());
        if (!query.prepare(sql))
            return query.lastError().text();
        for (const QVariant& value : values)
            query.addBindValue(value);
        return query.exec() ? QString() : query.lastError().text();
    }

    // All rows of a query, each row's columns joined with "|".
    QStringList rows(const QString& sql, const QVariantList& values = {}) const
    {
        return queryRows(database(), sql, values);
    }

    // The first column of the first row; invalid when there is none.
    QVariant value(const QString& sql, const QVariantList& values = {}) const
    {
        QSqlQuery query(database());
        query.prepare(sql);
        for (const QVariant& bound : values)
            query.addBindValue(bound);
        return query.exec() && query.next() ? query.value(0) : QVariant();
    }

    qint64 scalar(const QString& sql) const
    {
        const QStringList result = rows(sql);
        return result.isEmpty() ? -1 : result.first().toLongLong();
    }

private:
    QString name;
};

} // namespace quillbrook::test
