#include "StoreConnection.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using quillbrook::StoreConnection;
using quillbrook::test::queryRows;
using storetest::fileBytes;
using storetest::Inspector;

namespace {

const QString newerFormatMessage = QStringLiteral("このアプリより新しいデータベース形式です。");

const QStringList expectedTables{
    QStringLiteral("accounts"),      QStringLiteral("cache_folders"),
    QStringLiteral("cache_index"),   QStringLiteral("cache_messages"),
    QStringLiteral("cache_reset"),   QStringLiteral("downloads"),
    QStringLiteral("folder_state"),  QStringLiteral("message_handles"),
    QStringLiteral("pending_flags"), QStringLiteral("pending_folders"),
    QStringLiteral("pending_moves"),
};

// What the list and search indexes add beside the tables above.
const QStringList expectedSearchTables{
    QStringLiteral("search_docs"),          QStringLiteral("search_grams"),
    QStringLiteral("search_grams_config"),  QStringLiteral("search_grams_data"),
    QStringLiteral("search_grams_docsize"), QStringLiteral("search_grams_idx"),
    QStringLiteral("search_phrases"),       QStringLiteral("search_phrases_config"),
    QStringLiteral("search_phrases_data"),  QStringLiteral("search_phrases_idx"),
    QStringLiteral("search_state"),         QStringLiteral("search_words"),
};

// The content of every table of a file, for comparing two states of it.
QStringList dumpTables(const QString& path)
{
    Inspector inspector(path);
    QStringList dump;
    const QStringList tables = inspector.rows(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name"));
    for (const QString& table : tables) {
        dump.append(QStringLiteral("# ") + table);
        dump += inspector.rows(QStringLiteral("SELECT * FROM ") + table +
                               QStringLiteral(" ORDER BY 1,2"));
    }
    dump.append(inspector.rows(QStringLiteral("PRAGMA user_version")));
    return dump;
}

// A file as an older program left it: only the tables it knew, at `version`.
void writeOldFile(const QString& path, int version, bool downloadsHasMime)
{
    Inspector old(path);
    QCOMPARE(old.exec(QStringLiteral("CREATE TABLE accounts (id TEXT PRIMARY KEY, position INTEGER "
                                     "NOT NULL, config TEXT NOT NULL)")),
             QString());
    QCOMPARE(old.exec(QStringLiteral(
                 "CREATE TABLE cache_messages (account TEXT NOT NULL,folder TEXT NOT "
                 "NULL,uidvalidity INTEGER NOT NULL,uid INTEGER NOT NULL,flags INTEGER NOT "
                 "NULL,raw BLOB NOT NULL,PRIMARY KEY(account,folder,uidvalidity,uid))")),
             QString());
    QCOMPARE(old.exec(QStringLiteral("CREATE TABLE folder_state (account TEXT NOT NULL,folder TEXT "
                                     "NOT NULL,uidvalidity INTEGER NOT NULL,PRIMARY "
                                     "KEY(account,folder))")),
             QString());
    const QString downloads = QStringLiteral(
        "CREATE TABLE downloads (id TEXT PRIMARY KEY,account TEXT,folder TEXT,uidvalidity "
        "INTEGER,uid INTEGER,subject TEXT,path TEXT,size INTEGER,saved_at TEXT%1)");
    QCOMPARE(old.exec(downloads.arg(
                 downloadsHasMime ? QStringLiteral(",mime TEXT NOT NULL DEFAULT ''") : QString())),
             QString());
    QCOMPARE(old.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)), QString());
}

// Makes a file immutable for the length of a test; even root cannot write it.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString& path) : path(path)
    {
        applied = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    }
    ~ImmutableFile()
    {
        if (applied)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool applied = false;

private:
    QString path;
};

} // namespace

class StoreSchemaTest : public QObject
{
    Q_OBJECT

private slots:
    void newDatabase_data();
    void newDatabase();
    void upgrade_data();
    void upgrade();
    void refusesNewerVersion_data();
    void refusesNewerVersion();
    void failedSchemaLeavesFileUnchanged_data();
    void failedSchemaLeavesFileUnchanged();
    void readOnlyFile();
    void unusableLocation_data();
    void unusableLocation();
    void lockedFile();
    void effectiveIndexFollowsPendingMoves();
    void flagRevisionStartsAtHighest_data();
    void flagRevisionStartsAtHighest();
    void closeReleasesConnection();
    void flagChangeLeavesTheSourceInPlace_data();
    void flagChangeLeavesTheSourceInPlace();

private:
    QTemporaryDir directory;
};

void StoreSchemaTest::newDatabase_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("file in an existing folder") << QStringLiteral("new.sqlite");
    QTest::newRow("file below missing folders") << QStringLiteral("a/b/c/quillbrook.sqlite");
    QTest::newRow("in memory") << QString();
}

void StoreSchemaTest::newDatabase()
{
    QFETCH(QString, relativePath);
    const QString path =
        relativePath.isEmpty() ? QStringLiteral(":memory:") : directory.filePath(relativePath);
    StoreConnection store(path);
    QCOMPARE(store.openError, QString());
    if (!relativePath.isEmpty())
        QVERIFY(QFileInfo::exists(path));

    QCOMPARE(queryRows(store.database, QStringLiteral("PRAGMA user_version")),
             QStringList{QStringLiteral("5")});
    QCOMPARE(queryRows(store.database,
                       QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name "
                                      "NOT LIKE 'sqlite_%' AND name NOT LIKE 'search%' ORDER BY "
                                      "name")),
             expectedTables);
    QCOMPARE(queryRows(store.database,
                       QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name "
                                      "LIKE 'search%' ORDER BY name")),
             expectedSearchTables);
    QCOMPARE(queryRows(store.database,
                       QStringLiteral("SELECT name||'|'||tbl_name FROM sqlite_master WHERE "
                                      "type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name")),
             (QStringList{QStringLiteral("cache_index_date|cache_index"),
                          QStringLiteral("cache_index_list_date|cache_index"),
                          QStringLiteral("cache_index_list_subject|cache_index"),
                          QStringLiteral("cache_messages_unread|cache_messages")}));
    QCOMPARE(queryRows(store.database,
                       QStringLiteral("SELECT name||'|'||tbl_name FROM sqlite_master WHERE "
                                      "type='trigger' ORDER BY name")),
             (QStringList{QStringLiteral("search_index_delete|cache_index"),
                          QStringLiteral("search_index_place|cache_index"),
                          QStringLiteral("search_index_text|cache_index")}));
    QCOMPARE(
        queryRows(store.database, QStringLiteral("SELECT name,type,\"notnull\",dflt_value FROM "
                                                 "pragma_table_info('downloads') ORDER BY cid")),
        (QStringList{QStringLiteral("id|TEXT|0|NULL"), QStringLiteral("account|TEXT|0|NULL"),
                     QStringLiteral("folder|TEXT|0|NULL"),
                     QStringLiteral("uidvalidity|INTEGER|0|NULL"),
                     QStringLiteral("uid|INTEGER|0|NULL"), QStringLiteral("subject|TEXT|0|NULL"),
                     QStringLiteral("path|TEXT|0|NULL"), QStringLiteral("size|INTEGER|0|NULL"),
                     QStringLiteral("saved_at|TEXT|0|NULL"), QStringLiteral("mime|TEXT|1|''")}));
    QCOMPARE(queryRows(store.database,
                       QStringLiteral(
                           "SELECT type FROM sqlite_temp_master WHERE name='effective_index'")),
             QStringList{QStringLiteral("view")});
    QCOMPARE(queryRows(store.database, QStringLiteral("PRAGMA temp_store")),
             QStringList{QStringLiteral("1")});
}

void StoreSchemaTest::upgrade_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("downloadsHasMime");
    QTest::addColumn<QStringList>("expectedState");

    // The file holds cached messages in A/INBOX (uidvalidity 7), A/Sent (9)
    // and B/INBOX (3), and a folder_state row for A/Sent with uidvalidity 1.
    const QStringList upgraded{QStringLiteral("A|INBOX|7"), QStringLiteral("A|Sent|1"),
                               QStringLiteral("B|INBOX|3")};
    QTest::newRow("version 4 without mime column") << 4 << false << upgraded;
    QTest::newRow("version 4 that already has mime") << 4 << true << upgraded;
    QTest::newRow("unversioned file without mime") << 0 << false << upgraded;
    QTest::newRow("version 5 runs no upgrade")
        << 5 << true << QStringList{QStringLiteral("A|Sent|1")};
}

void StoreSchemaTest::upgrade()
{
    QFETCH(int, version);
    QFETCH(bool, downloadsHasMime);
    QFETCH(QStringList, expectedState);

    const QString path = directory.filePath(
        QStringLiteral("upgrade-%1.sqlite").arg(QString::fromLatin1(QTest::currentDataTag())));
    writeOldFile(path, version, downloadsHasMime);
    {
        Inspector old(path);
        const QString insert = QStringLiteral("INSERT INTO cache_messages VALUES(?,?,?,?,0,x'00')");
        QCOMPARE(old.exec(insert, {QStringLiteral("A"), QStringLiteral("INBOX"), 7, 1}), QString());
        QCOMPARE(old.exec(insert, {QStringLiteral("A"), QStringLiteral("INBOX"), 7, 2}), QString());
        QCOMPARE(old.exec(insert, {QStringLiteral("A"), QStringLiteral("Sent"), 9, 1}), QString());
        QCOMPARE(old.exec(insert, {QStringLiteral("B"), QStringLiteral("INBOX"), 3, 5}), QString());
        QCOMPARE(old.exec(QStringLiteral("INSERT INTO folder_state VALUES('A','Sent',1)")),
                 QString());
    }

    {
        StoreConnection store(path);
        QCOMPARE(store.openError, QString());
    }
    Inspector inspector(path);
    QCOMPARE(inspector.scalar(QStringLiteral("PRAGMA user_version")), 5);
    QCOMPARE(inspector.rows(QStringLiteral("SELECT * FROM folder_state ORDER BY account,folder")),
             expectedState);
    QCOMPARE(inspector.rows(QStringLiteral("SELECT name FROM pragma_table_info('downloads') "
                                           "WHERE name='mime'")),
             QStringList{QStringLiteral("mime")});
    QCOMPARE(
        inspector.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' "
                                        "AND name NOT LIKE 'sqlite_%'")),
        expectedTables.size() + expectedSearchTables.size());

    // Opening again finds nothing left to do.
    const QStringList before = dumpTables(path);
    {
        StoreConnection again(path);
        QCOMPARE(again.openError, QString());
    }
    QCOMPARE(dumpTables(path), before);
}

void StoreSchemaTest::refusesNewerVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 6") << 6;
    QTest::newRow("far newer") << 1000;
}

void StoreSchemaTest::refusesNewerVersion()
{
    QFETCH(int, version);
    const QString path = directory.filePath(QStringLiteral("newer-%1.sqlite").arg(version));
    {
        Inspector newer(path);
        QCOMPARE(newer.exec(QStringLiteral("CREATE TABLE accounts (id TEXT, future BLOB)")),
                 QString());
        QCOMPARE(newer.exec(QStringLiteral("INSERT INTO accounts VALUES('x', x'0102')")),
                 QString());
        QCOMPARE(newer.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)), QString());
    }
    const QByteArray before = fileBytes(path);
    QVERIFY(!before.isEmpty());
    {
        StoreConnection store(path);
        QCOMPARE(store.openError, newerFormatMessage);
    }
    QCOMPARE(fileBytes(path), before);
}

void StoreSchemaTest::failedSchemaLeavesFileUnchanged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expectedError");
    // A table from an unknown old layout makes a schema statement fail.
    QTest::newRow("schema statement fails")
        << QStringLiteral("CREATE TABLE cache_index (account TEXT, folder TEXT, uid INTEGER)")
        << QStringLiteral("no such column: meta");
    // Cached messages without uidvalidity make the folder_state copy fail.
    QTest::newRow("upgrade statement fails")
        << QStringLiteral("ALTER TABLE cache_messages RENAME COLUMN uidvalidity TO validity")
        << QStringLiteral("no such column: uidvalidity");
}

void StoreSchemaTest::failedSchemaLeavesFileUnchanged()
{
    QFETCH(QString, damage);
    QFETCH(QString, expectedError);
    const QString path = directory.filePath(
        QStringLiteral("damaged-%1.sqlite").arg(QString::fromLatin1(QTest::currentDataTag())));
    writeOldFile(path, 4, false);
    {
        Inspector old(path);
        QCOMPARE(old.exec(damage), QString());
    }
    const QByteArray before = fileBytes(path);
    {
        StoreConnection store(path);
        QVERIFY2(store.openError.contains(expectedError), qPrintable(store.openError));
    }
    QCOMPARE(fileBytes(path), before);
}

void StoreSchemaTest::readOnlyFile()
{
    const QString path = directory.filePath(QStringLiteral("immutable.sqlite"));
    writeOldFile(path, 4, false);
    const QByteArray before = fileBytes(path);
    const ImmutableFile immutable(path);
    if (!immutable.applied)
        QSKIP("chattr +i is not available here");
    {
        StoreConnection store(path);
        QVERIFY2(store.openError.contains(QLatin1String("readonly")), qPrintable(store.openError));
    }
    QCOMPARE(fileBytes(path), before);
}

void StoreSchemaTest::unusableLocation_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("exact");
    QTest::newRow("folder blocked by a file")
        << QStringLiteral("blocker/sub/quillbrook.sqlite")
        << QStringLiteral("データベースの保存先を作成できません。") << true;
    QTest::newRow("directory in place of the file")
        << QStringLiteral("dir.sqlite") << QStringLiteral("unable to open database file") << false;
    QTest::newRow("not an SQLite file")
        << QStringLiteral("junk.sqlite") << QStringLiteral("file is not a database") << false;
}

void StoreSchemaTest::unusableLocation()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, expectedError);
    QFETCH(bool, exact);

    QFile blocker(directory.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("dir.sqlite")));
    QFile junk(directory.filePath(QStringLiteral("junk.sqlite")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(8192, 'j'));
    junk.close();

    const QString path = directory.filePath(relativePath);
    const QByteArray before = fileBytes(path);
    {
        StoreConnection store(path);
        if (exact)
            QCOMPARE(store.openError, expectedError);
        else
            QVERIFY2(store.openError.contains(expectedError), qPrintable(store.openError));
    }
    QCOMPARE(fileBytes(path), before);
    QVERIFY(QFileInfo(directory.filePath(QStringLiteral("blocker"))).isFile());
}

void StoreSchemaTest::lockedFile()
{
    const QString path = directory.filePath(QStringLiteral("locked.sqlite"));
    writeOldFile(path, 4, false);
    const QByteArray before = fileBytes(path);
    Inspector holder(path);
    QCOMPARE(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")), QString());
    {
        StoreConnection store(path);
        QVERIFY2(store.openError.contains(QLatin1String("database is locked")),
                 qPrintable(store.openError));
    }
    QCOMPARE(holder.exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(fileBytes(path), before);
}

void StoreSchemaTest::effectiveIndexFollowsPendingMoves()
{
    StoreConnection store(QStringLiteral(":memory:"));
    QCOMPARE(store.openError, QString());
    QSqlQuery query(store.database);
    QVERIFY(query.exec(QStringLiteral("INSERT INTO cache_index VALUES('A','INBOX',5,10,0,'{}',''),"
                                      "('A','INBOX',5,11,0,'{}','')")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO pending_moves(handle,account,source,uidvalidity,"
                                      "uid,destination) VALUES('h','A','INBOX',5,10,'Archive')")));
    const QString listing =
        QStringLiteral("SELECT uid,folder,storage_folder FROM effective_index ORDER BY uid");
    QCOMPARE(queryRows(store.database, listing),
             (QStringList{QStringLiteral("10|Archive|INBOX"), QStringLiteral("11|INBOX|INBOX")}));

    QVERIFY(query.exec(QStringLiteral("DELETE FROM pending_moves")));
    QCOMPARE(queryRows(store.database, listing),
             (QStringList{QStringLiteral("10|INBOX|INBOX"), QStringLiteral("11|INBOX|INBOX")}));
}

void StoreSchemaTest::flagRevisionStartsAtHighest_data()
{
    QTest::addColumn<QList<int>>("revisions");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("no pending flags") << QList<int>{} << qint64(0);
    QTest::newRow("revisions 3 and 7") << QList<int>{7, 3} << qint64(7);
}

void StoreSchemaTest::flagRevisionStartsAtHighest()
{
    QFETCH(QList<int>, revisions);
    QFETCH(qint64, expected);
    const QString path =
        directory.filePath(QStringLiteral("flags-%1.sqlite").arg(revisions.size()));
    {
        StoreConnection create(path);
        QCOMPARE(create.openError, QString());
    }
    {
        Inspector inspector(path);
        for (int i = 0; i < revisions.size(); ++i)
            QCOMPARE(inspector.exec(
                         QStringLiteral("INSERT INTO pending_flags VALUES('A','INBOX',1,?,1,1,?)"),
                         {i + 1, revisions[i]}),
                     QString());
    }
    StoreConnection store(path);
    QCOMPARE(store.lastFlagRevision, expected);
}

void StoreSchemaTest::closeReleasesConnection()
{
    const QString path = directory.filePath(QStringLiteral("names.sqlite"));
    const QStringList before = QSqlDatabase::connectionNames();
    {
        StoreConnection first(path);
        StoreConnection second(path);
        QCOMPARE(first.openError, QString());
        QCOMPARE(second.openError, QString());
        QVERIFY(first.connectionName != second.connectionName);
        QVERIFY(!QUuid(first.connectionName).isNull());
        QVERIFY(!first.connectionName.startsWith(QLatin1Char('{')));
        QVERIFY(QSqlDatabase::connectionNames().contains(first.connectionName));
    }
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

void StoreSchemaTest::flagChangeLeavesTheSourceInPlace_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("star") << 0 << 2;
    QTest::newRow("star a read message") << 1 << 3;
    QTest::newRow("unstar") << 2 << 0;
    QTest::newRow("mark unread a starred message") << 3 << 2;
    QTest::newRow("mark read") << 0 << 1;
}

// A flag change on a large message rewrites the page that holds the flags,
// not the pages of its source (it used to write and journal all of them).
void StoreSchemaTest::flagChangeLeavesTheSourceInPlace()
{
    QFETCH(int, from);
    QFETCH(int, to);
    const QString path = directory.filePath(QStringLiteral("flags-%1-%2.sqlite").arg(from).arg(to));
    {
        StoreConnection store(path);
        QCOMPARE(store.openError, QString());
    }
    QByteArray raw;
    // Piece by piece: `+=` of a concatenation reserves exactly the new size,
    // so each line would copy the whole array wherever realloc cannot grow it
    // in place (always under AddressSanitizer).
    for (int line = 0; raw.size() < 2 * 1024 * 1024; ++line) {
        raw += "Line ";
        raw += QByteArray::number(line);
        raw += " of a large message body.\r\n";
    }
    Inspector inspector(path);
    QCOMPARE(
        inspector.exec(QStringLiteral("INSERT INTO cache_messages VALUES('a','INBOX',1,1,?,?)"),
                       {from, raw}),
        QString());
    const int pageSize = inspector.rows(QStringLiteral("PRAGMA page_size")).value(0).toInt();
    QVERIFY(pageSize > 0);
    const QByteArray before = fileBytes(path);

    QCOMPARE(inspector.exec(QStringLiteral("UPDATE cache_messages SET flags=? WHERE uid=1"), {to}),
             QString());
    const QByteArray after = fileBytes(path);
    QCOMPARE(after.size(), before.size());
    int changedPages = 0;
    for (int offset = 0; offset < before.size(); offset += pageSize)
        changedPages += before.mid(offset, pageSize) != after.mid(offset, pageSize) ? 1 : 0;
    // The header (change counter), the table leaf with the row and, when the
    // read flag changes, the unread index.
    QVERIFY2(changedPages <= 3, qPrintable(QString::number(changedPages)));
    QCOMPARE(inspector.rows(QStringLiteral("SELECT flags,raw=? FROM cache_messages"), {raw}),
             QStringList{QStringLiteral("%1|1").arg(to)});
}

QTEST_GUILESS_MAIN(StoreSchemaTest)
#include "tst_store_schema.moc"
