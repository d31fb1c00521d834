/*
 * Checks quillbrook::executeSql and quillbrook::runStatements against a real SQLite file. Each
 * test function and each data row gets a new database holding table t with the single row
 * (1,'one'), reached through an Inspector whose connection the code under test also uses.
 * Diagnostics logging starts once for the whole run. newLogLines returns only the events appended
 * since its previous call, so setup and reference queries are drained before the call under test.
 * Transaction tests end by opening and rolling back a transaction of their own, which works only
 * if nothing was left open.
 */
#include "Diagnostics.h"
#include "StoreSql.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using quillbrook::SqlStatement;
using storetest::Inspector;

// Lets addColumn and QFETCH carry a list of statements, as the data column of
// statementsRunInOneTransaction needs.
Q_DECLARE_METATYPE(QList<quillbrook::SqlStatement>)

namespace {

SqlStatement statement(const QString& text, const QVariantList& values = {})
{
    return {text, values};
}

} // namespace

class StoreSqlTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failureIsRecordedAsDiagnostics_data();
    void failureIsRecordedAsDiagnostics();
    void statementsRunInOneTransaction_data();
    void statementsRunInOneTransaction();
    void failingBeginReportsDatabaseError();
    void failingCommitRollsBack();

private:
    QStringList newLogLines();

    QTemporaryDir directory;
    QString logPath;
    // Byte position in the log up to which events were already returned; newLogLines starts
    // reading here.
    qint64 logOffset = 0;
    std::unique_ptr<Inspector> inspector;
};

void StoreSqlTest::initTestCase()
{
    const QString logDirectory = directory.filePath(QStringLiteral("diagnostics"));
    // diagnostics::start must leave exactly one .log file in the fresh directory, since
    // newLogLines follows that single path for the whole run.
    QVERIFY(diagnostics::start(logDirectory));
    const QStringList logs = QDir(logDirectory).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    logPath = QDir(logDirectory).filePath(logs.first());
}

void StoreSqlTest::init()
{
    // A new id per call gives every function and data row its own file, so one case's inserts
    // never meet the next case's keys.
    const QString path = directory.filePath(QStringLiteral("%1.sqlite").arg(storetest::newId()));
    inspector = std::make_unique<Inspector>(path);
    QCOMPARE(inspector->exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT)")),
             QString());
    QCOMPARE(inspector->exec(QStringLiteral("INSERT INTO t VALUES(1,'one')")), QString());
    // Drains whatever setup wrote, so each test compares only the events of its own calls.
    newLogLines();
}

void StoreSqlTest::cleanup()
{
    inspector.reset();
}

QStringList StoreSqlTest::newLogLines()
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(logOffset))
        return {};
    const QByteArray text = log.readAll();
    logOffset += text.size();
    QStringList events;
    for (const QByteArray& line : text.split('\n')) {
        // "<time stamp> <event> [value]"
        const int space = line.indexOf(' ');
        // Keeps only lines with a stamp before the first space and drops the stamp. The empty
        // piece after the final newline has no space and is skipped.
        if (space > 0)
            events.append(QString::fromUtf8(line.mid(space + 1)));
    }
    return events;
}

void StoreSqlTest::failureIsRecordedAsDiagnostics_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("values");
    QTest::newRow("constraint violation while executing")
        << QStringLiteral("INSERT INTO t VALUES(?,?)") << QVariantList{1, QStringLiteral("again")};
    QTest::newRow("syntax error while preparing")
        << QStringLiteral("INSERT INTO t VALUE(1)") << QVariantList{};
    QTest::newRow("missing table") << QStringLiteral("SELECT * FROM missing") << QVariantList{};
}

void StoreSqlTest::failureIsRecordedAsDiagnostics()
{
    QFETCH(QString, sql);
    QFETCH(QVariantList, values);

    // The same statement run outside the routine tells what the driver says.
    QSqlQuery reference(inspector->database());
    bool ok = reference.prepare(sql);
    for (const QVariant& value : values)
        reference.addBindValue(value);
    // Execution is skipped when preparing already failed, so lastError holds the error of
    // whichever step failed.
    ok = ok && reference.exec();
    QVERIFY(!ok);
    const QSqlError expected = reference.lastError();
    QVERIFY(!expected.nativeErrorCode().isEmpty());
    newLogLines();

    QSqlQuery query(inspector->database());
    // executeSql must return the driver's error text and log exactly two events: the QSqlError
    // type as an integer, and the native code.
    QCOMPARE(quillbrook::executeSql(query, sql, values), expected.text());
    QCOMPARE(
        newLogLines(),
        (QStringList{QStringLiteral("storage-sql-error-type %1").arg(int(expected.type())),
                     QStringLiteral("storage-sql-native-code ") + expected.nativeErrorCode()}));
}

void StoreSqlTest::statementsRunInOneTransaction_data()
{
    QTest::addColumn<QList<SqlStatement>>("statements");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QStringList>("expectedRows");

    const QString insert = QStringLiteral("INSERT INTO t VALUES(?,?)");
    // The seeded row alone, in the id|note form rows returns. Every failing row must leave the
    // table like this, which shows the whole batch was undone.
    const QStringList untouched{QStringLiteral("1|one")};
    QTest::newRow("all succeed")
        << QList<SqlStatement>{statement(insert, {2, QStringLiteral("two")}),
                               statement(QStringLiteral("UPDATE t SET note='uno' WHERE id=1"))}
        << QString() << QStringList{QStringLiteral("1|uno"), QStringLiteral("2|two")};
    // An empty QString must reach SQLite as NULL, not as an empty note.
    QTest::newRow("null text binds as NULL")
        << QList<SqlStatement>{statement(insert, {3, QString()})} << QString()
        << QStringList{QStringLiteral("1|one"), QStringLiteral("3|NULL")};
    QTest::newRow("first fails")
        << QList<SqlStatement>{statement(insert, {1, QStringLiteral("dup")}),
                               statement(insert, {4, QStringLiteral("four")})}
        << QStringLiteral("UNIQUE constraint failed: t.id") << untouched;
    // The report names the first failure even though a later one would differ.
    QTest::newRow("middle fails, later ones not run")
        << QList<SqlStatement>{statement(insert, {2, QStringLiteral("two")}),
                               statement(insert, {1, QStringLiteral("dup")}),
                               statement(QStringLiteral("DELETE FROM missing"))}
        << QStringLiteral("UNIQUE constraint failed: t.id") << untouched;
    QTest::newRow("last fails")
        << QList<SqlStatement>{statement(insert, {2, QStringLiteral("two")}),
                               statement(QStringLiteral("DELETE FROM missing"))}
        << QStringLiteral("no such table: missing") << untouched;
}

void StoreSqlTest::statementsRunInOneTransaction()
{
    QFETCH(QList<SqlStatement>, statements);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedRows);

    QSqlDatabase database = inspector->database();
    const QString error = quillbrook::runStatements(database, statements);
    // With an expected error only its start is checked, so text after the driver message does not
    // matter.
    if (expectedError.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.startsWith(expectedError), qPrintable(error));
    QCOMPARE(inspector->rows(QStringLiteral("SELECT id,note FROM t ORDER BY id")), expectedRows);
    // Nothing is left open for the next caller.
    QVERIFY(database.transaction());
    QVERIFY(database.rollback());
}

void StoreSqlTest::failingBeginReportsDatabaseError()
{
    QSqlDatabase database = inspector->database();
    // The caller's open transaction makes the BEGIN inside runStatements fail, and SQLite's
    // nested-transaction message must come back.
    QVERIFY(database.transaction());
    const QString error = quillbrook::runStatements(
        database, {statement(QStringLiteral("INSERT INTO t VALUES(2,'two')"))});
    QVERIFY2(error.contains(QLatin1String("cannot start a transaction within a transaction")),
             qPrintable(error));
    // This rollback succeeds only while the caller's transaction is still open, so runStatements
    // did not end a transaction it never started.
    QVERIFY(database.rollback());
    QCOMPARE(inspector->rows(QStringLiteral("SELECT id FROM t")), QStringList{QStringLiteral("1")});
}

void StoreSqlTest::failingCommitRollsBack()
{
    // A deferred foreign key is checked only at commit, so the commit fails.
    QCOMPARE(inspector->exec(QStringLiteral("PRAGMA foreign_keys=ON")), QString());
    QCOMPARE(inspector->exec(QStringLiteral("CREATE TABLE child (parent INTEGER REFERENCES t(id) "
                                            "DEFERRABLE INITIALLY DEFERRED)")),
             QString());
    QSqlDatabase database = inspector->database();
    const QString error = quillbrook::runStatements(
        database, {statement(QStringLiteral("INSERT INTO t VALUES(2,'two')")),
                   statement(QStringLiteral("INSERT INTO child VALUES(99)"))});
    QVERIFY2(error.contains(QLatin1String("FOREIGN KEY constraint failed")), qPrintable(error));
    QCOMPARE(inspector->rows(QStringLiteral("SELECT id FROM t")), QStringList{QStringLiteral("1")});
    QCOMPARE(inspector->rows(QStringLiteral("SELECT * FROM child")), QStringList());
    // A new transaction opens only if the refused commit was followed by a rollback that closed
    // the old one.
    QVERIFY(database.transaction());
    QVERIFY(database.rollback());
}

QTEST_GUILESS_MAIN(StoreSqlTest)
#include "tst_store_sql.moc"
