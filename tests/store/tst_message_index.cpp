/*
 * Tests the conversion between a MailRecord and one row of the message index: what insertIndexRow
 * writes, what recordFromIndexRow reads back, and which content stays out of the row. Each test
 * opens an in-memory StoreConnection, writes records through insertIndexRow, and then inspects the
 * result with raw SQL, either through the cache_index table or through the effective_index listing
 * view. The checks cover the flags bits, the layout of the JSON meta document, the case-folded
 * search_text column, the choice of target table, and the fallback to empty fields when meta
 * cannot be read. One test compares caseFolded against QString::toCaseFolded over the whole
 * Unicode range.
 */
#include "MessageIndex.h"
#include "StoreConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using quillbrook::IndexTable;
using quillbrook::MailAttachment;
using quillbrook::MailBodyPart;
using quillbrook::MailRecord;
using quillbrook::StoreConnection;

namespace {

// Returns a fully populated record that the other tests vary. It has a non-ASCII subject, two From
// addresses that differ from fromAddress's single value, and a date with a 123 ms remainder, so a
// round trip also checks millisecond precision. The uidValidity is above the signed 32-bit range.
MailRecord baseRecord()
{
    MailRecord record;
    record.accountId = QStringLiteral("account-1");
    record.folder = QStringLiteral("INBOX");
    record.uidValidity = 4000000000LL;
    record.uid = 42;
    record.subject = QStringLiteral("Quarterly Report 第3期");
    record.fromName = QStringLiteral("Alice Example");
    record.fromAddress = QStringLiteral("alice@example.org");
    record.from =
        QStringList{QStringLiteral("alice@example.org"), QStringLiteral("bob@example.org")};
    record.to = QStringList{QStringLiteral("team@example.org")};
    record.date = QDateTime::fromMSecsSinceEpoch(1700000000123LL);
    record.messageId = QByteArrayLiteral("<abc@example.org>");
    return record;
}

// Copies the base record and applies the edit lambda to the copy, so each data row differs from
// baseRecord only in the fields its lambda sets.
template <typename Edit> MailRecord variant(Edit edit)
{
    MailRecord record = baseRecord();
    edit(record);
    return record;
}

// Reads back the only row of the committed index through the listing view.
MailRecord readBack(StoreConnection& store, const MailRecord& written)
{
    // The selected columns must keep this order (uidvalidity, uid, flags, meta, storage_folder),
    // because recordFromIndexRow reads them by position. unreadableDocumentReadsEmpty relies on
    // the same order. A failed query or an empty view yields a default record, and the field
    // comparisons then fail.
    QSqlQuery query(store.database);
    if (!query.exec(QStringLiteral("SELECT uidvalidity,uid,flags,meta,storage_folder FROM "
                                   "effective_index")) ||
        !query.next())
        return {};
    return quillbrook::recordFromIndexRow(query, written.accountId, written.folder);
}

// Collects the first column of every result row as text.
QStringList column(StoreConnection& store, const QString& sql)
{
    QSqlQuery query(store.database);
    QStringList values;
    // A failed query returns its error text as a one-element list, so the QCOMPARE that follows
    // prints the SQL error instead of a bare empty list.
    if (!query.exec(sql))
        return {query.lastError().text()};
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

} // namespace

// Needed so QList<MailBodyPart> can be a QTest data column in searchText_data.
Q_DECLARE_METATYPE(QList<quillbrook::MailBodyPart>)

class MessageIndexTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void metadataDocument_data();
    void metadataDocument();
    void searchText_data();
    void searchText();
    void caseFoldingMatchesQt();
    void searchMatchesCaseInsensitively_data();
    void searchMatchesCaseInsensitively();
    void missingDateSortsFirst();
    void sameKeyReplacesRow();
    void targetTable_data();
    void targetTable();
    void unreadableDocumentReadsEmpty_data();
    void unreadableDocumentReadsEmpty();

private:
    // Recreated by init and dropped by cleanup, which QTest runs around every test function and
    // every data row, so each case starts from an empty in-memory database.
    std::unique_ptr<StoreConnection> store;
};

void MessageIndexTest::init()
{
    // An empty openError means the connection opened and its tables exist. Later statements on
    // cache_index depend on that.
    store = std::make_unique<StoreConnection>(QStringLiteral(":memory:"));
    QCOMPARE(store->openError, QString());
}

void MessageIndexTest::cleanup()
{
    store.reset();
}

void MessageIndexTest::roundTrip_data()
{
    QTest::addColumn<MailRecord>("record");
    // The flags column stores seen as bit 1 and important as bit 2. A record that is both seen and
    // important stores 1 | 2 = 3, and a record that is neither stores 0.
    QTest::addColumn<int>("expectedFlags");

    QTest::newRow("full record, seen and important") << variant([](MailRecord& r) {
        r.seen = true;
        r.important = true;
        r.replyTo = QStringList{QStringLiteral("list@example.org")};
        r.hasReplyTo = true;
        r.inReplyTo = {QByteArrayLiteral("<parent@example.org>")};
        r.references = {QByteArrayLiteral("<root@example.org>"),
                        QByteArrayLiteral("<parent@example.org>")};
        r.attachments = {
            {QStringLiteral("2"), QStringLiteral("report.pdf"), QStringLiteral("application/pdf")},
            {QStringLiteral("3.1"), QStringLiteral("図.png"), QStringLiteral("image/png")}};
    }) << 3;
    QTest::newRow("seen only") << variant([](MailRecord& r) { r.seen = true; }) << 1;
    QTest::newRow("important only") << variant([](MailRecord& r) { r.important = true; }) << 2;
    QTest::newRow("no date") << variant([](MailRecord& r) { r.date = QDateTime(); }) << 0;
    // These Message-IDs must come back byte for byte, so the meta document has to carry them
    // without a lossy text conversion.
    QTest::newRow("Message-IDs with bytes above 127") << variant([](MailRecord& r) {
        r.messageId = QByteArray("<\xe9t\xe9\x80\xff@example.org>");
        r.inReplyTo = {QByteArray("<\xa0\xfe@x>")};
        r.references = {QByteArray("<\x81@x>"), QByteArray("<plain@x>")};
    }) << 0;
    // A null name must survive the round trip as an empty name, and the entry itself must not be
    // dropped.
    QTest::newRow("attachment without a name") << variant([](MailRecord& r) {
        r.attachments = {
            {QStringLiteral("1.2"), QString(), QStringLiteral("application/octet-stream")}};
    }) << 0;
    QTest::newRow("empty lists and texts") << variant([](MailRecord& r) {
        r.subject.clear();
        r.fromName.clear();
        r.from.clear();
        r.to.clear();
        r.messageId.clear();
    }) << 0;
}

void MessageIndexTest::roundTrip()
{
    QFETCH(MailRecord, record);
    QFETCH(int, expectedFlags);

    // Content that the list row must not carry.
    record.raw = QByteArrayLiteral("Subject: x\r\n\r\nbody");
    record.cc = QStringList{QStringLiteral("cc@example.org")};
    record.headerText = QStringLiteral("Subject: x");
    record.bodyParts = {{QStringLiteral("text/plain"), QStringLiteral("body")}};

    // An empty return string means the insert succeeded. Any other value is the error text.
    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, record), QString());
    QCOMPARE(column(*store, QStringLiteral("SELECT flags FROM cache_index")),
             QStringList{QString::number(expectedFlags)});

    const MailRecord read = readBack(*store, record);
    QCOMPARE(read.accountId, record.accountId);
    QCOMPARE(read.folder, record.folder);
    // A row written to the cache reads back with its storage folder equal to its folder.
    QCOMPARE(read.storageFolder, record.folder);
    QCOMPARE(read.uidValidity, record.uidValidity);
    QCOMPARE(read.uid, record.uid);
    QCOMPARE(read.seen, record.seen);
    QCOMPARE(read.important, record.important);
    QCOMPARE(read.subject, record.subject);
    QCOMPARE(read.fromName, record.fromName);
    QCOMPARE(read.fromAddress, record.fromAddress);
    // An undated record must read back as an invalid date. Dated records are compared in
    // milliseconds since the epoch, which avoids time-zone differences between the two QDateTime
    // objects.
    QCOMPARE(read.date.isValid(), record.date.isValid());
    if (record.date.isValid())
        QCOMPARE(read.date.toMSecsSinceEpoch(), record.date.toMSecsSinceEpoch());
    QCOMPARE(read.messageId, record.messageId);
    QCOMPARE(read.inReplyTo, record.inReplyTo);
    QCOMPARE(read.references, record.references);
    QCOMPARE(read.from, record.from);
    QCOMPARE(read.replyTo, record.replyTo);
    QCOMPARE(read.hasReplyTo, record.hasReplyTo);
    QCOMPARE(read.to, record.to);
    // Attachments are compared field by field and in order, because their order in the record must
    // be kept.
    QCOMPARE(read.attachments.size(), record.attachments.size());
    for (int i = 0; i < record.attachments.size(); ++i) {
        QCOMPARE(read.attachments[i].part, record.attachments[i].part);
        QCOMPARE(read.attachments[i].name, record.attachments[i].name);
        QCOMPARE(read.attachments[i].type, record.attachments[i].type);
    }
    QVERIFY(read.raw.isEmpty());
    QVERIFY(read.cc.isEmpty());
    QVERIFY(read.headerText.isEmpty());
    QVERIFY(read.bodyParts.isEmpty());
}

void MessageIndexTest::metadataDocument_data()
{
    QTest::addColumn<MailRecord>("record");
    QTest::addColumn<QString>("dateType");
    QTest::newRow("dated") << baseRecord() << QStringLiteral("integer");
    QTest::newRow("undated") << variant([](MailRecord& r) { r.date = QDateTime(); })
                             << QStringLiteral("null");
}

void MessageIndexTest::metadataDocument()
{
    QFETCH(MailRecord, record);
    QFETCH(QString, dateType);
    // The attachment's null name tests whether the key is still written, as an empty string,
    // rather than left out.
    record.attachments = {{QStringLiteral("2"), QString(), QStringLiteral("text/csv")}};

    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, record), QString());
    const QStringList meta = column(*store, QStringLiteral("SELECT meta FROM cache_index"));
    QCOMPARE(meta.size(), 1);
    const QJsonDocument document = QJsonDocument::fromJson(meta.first().toUtf8());
    QVERIFY(document.isObject());
    // Stored compactly, exactly as the serialiser writes it.
    QCOMPARE(meta.first().toUtf8(), document.toJson(QJsonDocument::Compact));

    const QJsonObject object = document.object();
    // QJsonObject::keys() returns keys in sorted order. Listing the twelve expected keys
    // alphabetically and comparing the full key list therefore rejects both extra and missing
    // keys. An undated record must still carry the date key, with a JSON null value.
    const QList<QPair<QString, QJsonValue::Type>> keys{
        {QStringLiteral("address"), QJsonValue::String},
        {QStringLiteral("attachments"), QJsonValue::Array},
        {QStringLiteral("date"), record.date.isValid() ? QJsonValue::Double : QJsonValue::Null},
        {QStringLiteral("from"), QJsonValue::Array},
        {QStringLiteral("hasReply"), QJsonValue::Bool},
        {QStringLiteral("id"), QJsonValue::String},
        {QStringLiteral("name"), QJsonValue::String},
        {QStringLiteral("parents"), QJsonValue::Array},
        {QStringLiteral("refs"), QJsonValue::Array},
        {QStringLiteral("reply"), QJsonValue::Array},
        {QStringLiteral("subject"), QJsonValue::String},
        {QStringLiteral("to"), QJsonValue::Array},
    };
    QStringList expectedKeys;
    for (const auto& key : keys) {
        expectedKeys.append(key.first);
        QCOMPARE(object.value(key.first).type(), key.second);
    }
    QCOMPARE(object.keys(), expectedKeys);
    // The attachment object keeps all three keys. Its empty name is stored as an empty string.
    QCOMPARE(object.value(QLatin1String("attachments")).toArray().first().toObject(),
             (QJsonObject{{QStringLiteral("part"), QStringLiteral("2")},
                          {QStringLiteral("name"), QString()},
                          {QStringLiteral("type"), QStringLiteral("text/csv")}}));

    // What the store's SQL sees of the date.
    QCOMPARE(column(*store,
                    QStringLiteral("SELECT typeof(json_extract(meta,'$.date')) FROM cache_index")),
             QStringList{dateType});
    // The date is stored as an integer count of milliseconds, for example 1700000000123 for
    // baseRecord. SQL can then compare and sort it directly.
    if (record.date.isValid()) {
        QCOMPARE(
            column(*store, QStringLiteral("SELECT json_extract(meta,'$.date') FROM cache_index")),
            QStringList{QString::number(record.date.toMSecsSinceEpoch())});
    }
}

// search_text is case-folded. In order, it holds the subject, the sender name, fromAddress, each
// To address and each body part's text, one per line. Comparing the second and third rows shows
// that an empty To list still takes a line, while a record with no body parts adds none.
void MessageIndexTest::searchText_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("fromName");
    QTest::addColumn<QString>("fromAddress");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QList<MailBodyPart>>("bodyParts");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all fields, two parts")
        << QStringLiteral("Hello World") << QStringLiteral("Alice")
        << QStringLiteral("Alice@Example.org")
        << QStringList{QStringLiteral("Bob@x.org"), QStringLiteral("carol@y.org")}
        << QList<MailBodyPart>{{QStringLiteral("text/plain"), QStringLiteral("First PART")},
                               {QStringLiteral("text/html"), QStringLiteral("Second")}}
        << QStringLiteral(
               "hello world\nalice\nalice@example.org\nbob@x.org\ncarol@y.org\nfirst part\nsecond");
    QTest::newRow("no recipients, no parts")
        << QStringLiteral("S") << QStringLiteral("N") << QStringLiteral("A") << QStringList{}
        << QList<MailBodyPart>{} << QStringLiteral("s\nn\na\n");
    // Full case folding maps each capital sigma, including the last one, to σ, and maps fullwidth
    // Latin letters to their fullwidth lowercase forms.
    QTest::newRow("case folding beyond ASCII")
        << QStringLiteral("ÄRGER ΣΟΦΙΑ") << QStringLiteral("ＡＢＣ") << QString() << QStringList{}
        << QList<MailBodyPart>{{QStringLiteral("text/plain"), QStringLiteral("Ünïcode")}}
        << QStringLiteral("ärger σοφια\nａｂｃ\n\n\nünïcode");
    // Stored as they are, SQLite would join a lone surrogate with the
    // character after it, here the line feed that ends the subject.
    QTest::newRow("lone surrogates")
        << QStringLiteral("ab") + QChar(0xd800) << QStringLiteral("N") << QString() << QStringList{}
        << QList<MailBodyPart>{{QStringLiteral("text/plain"),
                                QStringLiteral("x") + QChar(0xdc00) + QStringLiteral("y")}}
        << QStringLiteral("ab\ufffd\nn\n\n\nx\ufffdy");
}

void MessageIndexTest::searchText()
{
    QFETCH(QString, subject);
    QFETCH(QString, fromName);
    QFETCH(QString, fromAddress);
    QFETCH(QStringList, to);
    QFETCH(QList<MailBodyPart>, bodyParts);
    QFETCH(QString, expected);

    MailRecord record = baseRecord();
    record.subject = subject;
    record.fromName = fromName;
    record.fromAddress = fromAddress;
    record.to = to;
    record.bodyParts = bodyParts;
    // The Cc, Bcc and attachment name are set on every row but appear in no expected value, so
    // none of them is searchable.
    record.cc = QStringList{QStringLiteral("Copy@Example.org")};
    record.bcc = QStringList{QStringLiteral("hidden@example.org")};
    record.attachments = {
        {QStringLiteral("2"), QStringLiteral("Invoice.pdf"), QStringLiteral("application/pdf")}};

    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, record), QString());
    QCOMPARE(column(*store, QStringLiteral("SELECT search_text FROM cache_index")),
             QStringList{expected});
}

// The search text's folding takes shortcuts for ASCII and CJK; it must give
// exactly what Qt gives for every code point, alone and mixed.
void MessageIndexTest::caseFoldingMatchesQt()
{
    // Each UTF-16 unit is folded alone, lone surrogates included, so every BMP character is
    // checked in isolation.
    for (uint unit = 0; unit <= 0xFFFF; ++unit) {
        const QString alone{QChar(char16_t(unit))};
        QCOMPARE(quillbrook::caseFolded(alone), alone.toCaseFolded());
    }
    // All supplementary code points go into one string and are compared once. QVERIFY reports only
    // the failing expression rather than printing both strings of more than a million code points.
    QString supplementary;
    for (char32_t point = 0x10000; point <= 0x10FFFF; ++point)
        supplementary += QString::fromUcs4(&point, 1);
    QVERIFY(quillbrook::caseFolded(supplementary) == supplementary.toCaseFolded());

    // Runs of every kind next to each other. (Qt pairs a lone high surrogate
    // with whatever follows it, so text with lone surrogates folds better
    // here than in Qt and is left out.)
    const QStringList pieces{
        QStringLiteral("Meeting "), QStringLiteral("会議"),   QStringLiteral("ＡＢＣ"),
        QStringLiteral("ÄÖÜß"),     QStringLiteral("ΣΑΣ"),    QStringLiteral("Привет"),
        QStringLiteral("İı"),       QStringLiteral("ｶﾀｶﾅ"),   QStringLiteral("𐐀𐐁"),
        QStringLiteral("ＵＳＢ\n"), QStringLiteral("ǅǈ"),     QStringLiteral("①Ⅻ"),
        QStringLiteral("ꙀꚀ"),       QStringLiteral("〜〒㍿"), QStringLiteral("\t\r"),
    };
    // A fixed seed makes the 2000 mixes the same on every run, so a failure can be reproduced. A
    // count of 0 to 11 pieces also covers the empty string.
    QRandomGenerator random(20261214);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int count = int(random.bounded(12));
        for (int i = 0; i < count; ++i)
            text += pieces.at(int(random.bounded(pieces.size())));
        QCOMPARE(quillbrook::caseFolded(text), text.toCaseFolded());
    }
}

void MessageIndexTest::searchMatchesCaseInsensitively_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("matches");
    QTest::newRow("subject in other case") << QStringLiteral("QUARTERLY report") << true;
    // Matches the To address in baseRecord.
    QTest::newRow("To address") << QStringLiteral("TEAM@") << true;
    QTest::newRow("body text") << QStringLiteral("budget") << true;
    QTest::newRow("Cc address") << QStringLiteral("copy@example.org") << false;
    QTest::newRow("attachment name") << QStringLiteral("invoice") << false;
    // baseRecord lists bob in `from`, but only fromAddress (alice) goes into search_text.
    QTest::newRow("second From address") << QStringLiteral("bob@") << false;
}

void MessageIndexTest::searchMatchesCaseInsensitively()
{
    QFETCH(QString, term);
    QFETCH(bool, matches);
    MailRecord record = baseRecord();
    record.cc = QStringList{QStringLiteral("copy@example.org")};
    record.attachments = {
        {QStringLiteral("2"), QStringLiteral("invoice.pdf"), QStringLiteral("application/pdf")}};
    record.bodyParts = {{QStringLiteral("text/plain"), QStringLiteral("The Budget is attached.")}};
    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, record), QString());

    QSqlQuery query(store->database);
    QVERIFY(query.prepare(
        QStringLiteral("SELECT count(*) FROM effective_index WHERE instr(search_text,?)>0")));
    // The term is folded in C++ the same way search_text was, and instr then does a plain
    // substring test.
    query.addBindValue(term.toCaseFolded());
    QVERIFY(query.exec() && query.next());
    QCOMPARE(query.value(0).toInt(), matches ? 1 : 0);
}

void MessageIndexTest::missingDateSortsFirst()
{
    const MailRecord dated = variant([](MailRecord& r) { r.uid = 1; });
    const MailRecord undated = variant([](MailRecord& r) {
        r.uid = 2;
        r.date = QDateTime();
    });
    // Both rows share every key column except the UID, so both rows exist.
    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, dated), QString());
    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, undated), QString());
    // The undated row has a JSON null date, and SQLite sorts NULL before any number in ascending
    // order. An undated message therefore comes first.
    QCOMPARE(column(*store, QStringLiteral("SELECT uid FROM effective_index ORDER BY "
                                           "json_extract(meta,'$.date') ASC")),
             (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
}

void MessageIndexTest::sameKeyReplacesRow()
{
    const MailRecord first = baseRecord();
    const MailRecord second = variant([](MailRecord& r) {
        r.subject = QStringLiteral("Second version");
        r.seen = true;
    });
    // Both records have the same account, folder, uidValidity and UID. The second insert must
    // replace the first rather than fail or add a row, so one row remains, with the second
    // record's flags (seen = 1) and subject.
    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, first), QString());
    QCOMPARE(quillbrook::insertIndexRow(store->database, IndexTable::Cache, second), QString());
    QCOMPARE(
        column(*store, QStringLiteral(
                           "SELECT flags||'|'||json_extract(meta,'$.subject') FROM cache_index")),
        QStringList{QStringLiteral("1|Second version")});
}

void MessageIndexTest::targetTable_data()
{
    QTest::addColumn<bool>("stagingTableExists");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QStringList>("expectedStaged");
    QTest::newRow("staging table present")
        << true << QString() << QStringList{QStringLiteral("42")};
    // Without the staging table the returned error begins with SQLite's own message, and the
    // insert does not fall back to cache_index.
    QTest::newRow("staging table missing")
        << false << QStringLiteral("no such table: sync_index") << QStringList{};
}

void MessageIndexTest::targetTable()
{
    QFETCH(bool, stagingTableExists);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedStaged);
    if (stagingTableExists) {
        QSqlQuery query(store->database);
        // The staging table is a caller-made temporary table. Copying cache_index with WHERE 0
        // gives the same columns and no rows.
        QVERIFY(query.exec(
            QStringLiteral("CREATE TEMP TABLE sync_index AS SELECT * FROM cache_index WHERE 0")));
    }
    const QString error =
        quillbrook::insertIndexRow(store->database, IndexTable::Sync, baseRecord());
    QVERIFY2(expectedError.isEmpty() ? error.isEmpty() : error.startsWith(expectedError),
             qPrintable(error));
    if (stagingTableExists)
        QCOMPARE(column(*store, QStringLiteral("SELECT uid FROM sync_index")), expectedStaged);
    // Whichever case runs, a Sync insert never writes to the cache table.
    QCOMPARE(column(*store, QStringLiteral("SELECT count(*) FROM cache_index")),
             QStringList{QStringLiteral("0")});
}

void MessageIndexTest::unreadableDocumentReadsEmpty_data()
{
    QTest::addColumn<QString>("meta");
    QTest::newRow("empty object") << QStringLiteral("{}");
    QTest::newRow("not JSON") << QStringLiteral("{\"subject\":");
    // Every key here has the wrong JSON type (a number subject, a text date, a text To list, an
    // object for attachments), and each must read back as empty rather than be coerced.
    QTest::newRow("wrong types") << QStringLiteral(
        "{\"subject\":1,\"date\":\"2024-01-01\",\"to\":\"x@y\",\"attachments\":{}}");
}

void MessageIndexTest::unreadableDocumentReadsEmpty()
{
    QFETCH(QString, meta);
    // The index itself rejects text that is not JSON, so the row comes from a
    // plain SELECT with the columns in list-query order.
    QSqlQuery query(store->database);
    QVERIFY(query.prepare(QStringLiteral("SELECT 7,9,3,?,'Archive'")));
    query.addBindValue(meta);
    QVERIFY(query.exec() && query.next());

    const MailRecord read =
        quillbrook::recordFromIndexRow(query, QStringLiteral("a"), QStringLiteral("INBOX"));
    // The account and folder come from the call's arguments. storageFolder comes from the fifth
    // column.
    QCOMPARE(read.accountId, QStringLiteral("a"));
    QCOMPARE(read.folder, QStringLiteral("INBOX"));
    QCOMPARE(read.storageFolder, QStringLiteral("Archive"));
    QCOMPARE(read.uid, 9);
    QCOMPARE(read.uidValidity, 7);
    // The flags value 3 sets both bits, so both booleans are true even though meta is unreadable.
    QVERIFY(read.seen && read.important);
    QCOMPARE(read.subject, QString());
    QVERIFY(!read.date.isValid());
    QVERIFY(read.to.isEmpty());
    QVERIFY(read.attachments.isEmpty());
    QVERIFY(read.messageId.isEmpty());
}

QTEST_GUILESS_MAIN(MessageIndexTest)
#include "tst_message_index.moc"
