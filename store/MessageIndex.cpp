/*
 * Builds the cache's message index rows and reads them back. messageMetadata packs the list fields
 * into a compact JSON document, and messageSearchText joins the searchable fields and folds their
 * case through caseFolded. indexRowValues and indexRowBytes put both together with the message key
 * and flag bits in column order, and insertIndexRow writes them. recordFromIndexRow reverses the
 * document, so every key written in messageMetadata and attachmentArray must be read back under
 * the same name.
 */
#include "MessageIndex.h"

#include "StoreSql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace quillbrook {

namespace {

// Message-IDs are bytes; Latin-1 maps each byte to one character and back.
QJsonArray latin1Array(const QList<QByteArray>& values)
{
    QJsonArray array;
    for (const QByteArray& value : values)
        array.append(QString::fromLatin1(value));
    return array;
}

// Anything but an array gives an empty list, and a non-string element gives an empty entry;
// characters above U+00FF come back as '?', as QString::toLatin1 does.
QList<QByteArray> latin1List(const QJsonValue& value)
{
    QList<QByteArray> list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        list.append(element.toString().toLatin1());
    return list;
}

QStringList stringList(const QJsonValue& value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        list.append(element.toString());
    return list;
}

QJsonArray attachmentArray(const QList<MailAttachment>& attachments)
{
    QJsonArray array;
    for (const MailAttachment& attachment : attachments) {
        array.append(QJsonObject{
            {QStringLiteral("part"), attachment.part},
            {QStringLiteral("name"), attachment.name},
            {QStringLiteral("type"), attachment.type},
        });
    }
    return array;
}

// A non-object element still adds an attachment, with all three fields empty.
QList<MailAttachment> attachmentList(const QJsonValue& value)
{
    QList<MailAttachment> list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        list.append({object.value(QLatin1String("part")).toString(),
                     object.value(QLatin1String("name")).toString(),
                     object.value(QLatin1String("type")).toString()});
    }
    return list;
}

// Units below 0x80 and in 0x3000..0x9FFF are handled by caseFolded itself; both halves of a
// surrogate pair lie in 0xD800..0xDFFF and so always go to Qt.
bool foldsHere(ushort unit)
{
    return unit < 0x80 || (unit >= 0x3000 && unit < 0xA000);
}

// These are the same bits recordFromIndexRow tests: a seen, important record stores FlagImportant
// | FlagSeen, and a record with neither stores 0.
int flagBits(const MailRecord& record)
{
    return (record.important ? FlagImportant : 0) | (record.seen ? FlagSeen : 0);
}

} // namespace

QByteArray messageMetadata(const MailRecord& record)
{
    // An invalid date is stored as JSON null, which recordFromIndexRow skips, so the date reads
    // back invalid.
    const QJsonValue date =
        record.date.isValid() ? QJsonValue(record.date.toMSecsSinceEpoch()) : QJsonValue();
    const QJsonObject document{
        {QStringLiteral("subject"), record.subject},
        {QStringLiteral("name"), record.fromName},
        {QStringLiteral("address"), record.fromAddress},
        {QStringLiteral("date"), date},
        {QStringLiteral("id"), QString::fromLatin1(record.messageId)},
        {QStringLiteral("parents"), latin1Array(record.inReplyTo)},
        {QStringLiteral("refs"), latin1Array(record.references)},
        {QStringLiteral("from"), QJsonArray::fromStringList(record.from)},
        {QStringLiteral("reply"), QJsonArray::fromStringList(record.replyTo)},
        {QStringLiteral("hasReply"), record.hasReplyTo},
        {QStringLiteral("to"), QJsonArray::fromStringList(record.to)},
        {QStringLiteral("attachments"), attachmentArray(record.attachments)},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QString caseFolded(const QString& text)
{
    const int size = text.size();
    const QChar* in = text.constData();
    // The output keeps the input's length and is written index for index; the guard below falls
    // back to Qt whenever a run would change that length.
    QString folded(size, Qt::Uninitialized);
    QChar* out = folded.data();
    for (int at = 0; at < size;) {
        const ushort unit = in[at].unicode();
        if (foldsHere(unit)) {
            // Only A..Z change here: 'Q' (0x51) plus 0x20 gives 'q' (0x71), while digits,
            // punctuation and CJK characters are copied unchanged.
            const bool capital = unit >= 'A' && unit <= 'Z';
            out[at] = QChar(capital ? ushort(unit + 0x20) : unit);
            ++at;
            continue;
        }
        // A run of other characters (surrogate pairs stay whole, since
        // neither half folds here) goes to Qt as it is.
        int end = at + 1;
        // The run is maximal: for "Ärger" the run is just "Ä", which is handed to Qt, and "rger"
        // continues on the fast path.
        while (end < size && !foldsHere(in[end].unicode()))
            ++end;
        const QString run = QString(in + at, end - at).toCaseFolded();
        // Qt folds character by character and keeps the length; a run that
        // ever came back longer would leave all of the text to Qt.
        if (run.size() != end - at)
            return text.toCaseFolded();
        std::copy(run.constBegin(), run.constEnd(), out + at);
        at = end;
    }
    return folded;
}

QString messageSearchText(const MailRecord& record)
{
    const QChar lineFeed(u'\n');
    QString text = record.subject + lineFeed + record.fromName + lineFeed + record.fromAddress +
                   lineFeed + record.to.join(lineFeed);
    for (const MailBodyPart& part : record.bodyParts)
        text += lineFeed + part.text;
    // A lone surrogate (from a decoder that passes UTF-16 through) becomes
    // U+FFFD, as in the metadata document: stored as it is, SQLite would
    // join it with the next character, a line feed between fields included.
    if (!text.isValidUtf16()) {
        const QVector<uint> points = text.toUcs4();
        text = QString::fromUcs4(points.constData(), points.size());
    }
    return caseFolded(text);
}

QVariantList indexRowValues(const MailRecord& record)
{
    // The order is account, folder, uidvalidity, uid, flag bits, metadata text, search text; it
    // must match the columns of both index tables, since the insert names no columns.
    return {record.accountId,         record.folder,
            record.uidValidity,       record.uid,
            flagBits(record),         QString::fromUtf8(messageMetadata(record)),
            messageSearchText(record)};
}

QVariantList indexRowBytes(const MailRecord& record)
{
    // This is the same folded text as indexRowValues gives, only encoded to UTF-8 here instead of
    // by SQLite.
    QByteArray searchText = messageSearchText(record).toUtf8();
    // A null array would bind as NULL.
    if (searchText.isNull())
        searchText = QByteArrayLiteral("");
    return {record.accountId, record.folder,           record.uidValidity, record.uid,
            flagBits(record), messageMetadata(record), searchText};
}

QString insertIndexRow(QSqlDatabase& database, IndexTable table, const MailRecord& record)
{
    // Only these two fixed texts ever reach the statement as a table name.
    const QString sql =
        table == IndexTable::Sync
            ? QStringLiteral("INSERT OR REPLACE INTO sync_index VALUES(?,?,?,?,?,?,?)")
            : QStringLiteral("INSERT OR REPLACE INTO cache_index VALUES(?,?,?,?,?,?,?)");
    QSqlQuery query(database);
    // With OR REPLACE, a row that conflicts with an existing one replaces it, so writing a
    // message's row again does not fail.
    return executeSql(query, sql, indexRowValues(record));
}

MailRecord recordFromIndexRow(const QSqlQuery& query, const QString& accountId,
                              const QString& folder)
{
    MailRecord record;
    record.accountId = accountId;
    // `folder` is the caller's folder, while storageFolder below comes from column 4, so the two
    // may differ.
    record.folder = folder;
    record.uidValidity = query.value(0).toLongLong();
    record.uid = query.value(1).toLongLong();
    const int flags = query.value(2).toInt();
    record.seen = (flags & FlagSeen) != 0;
    record.important = (flags & FlagImportant) != 0;

    // Malformed or non-object JSON gives an empty object, which leaves every document field empty
    // or false instead of failing.
    const QJsonObject meta = QJsonDocument::fromJson(query.value(3).toString().toUtf8()).object();
    record.subject = meta.value(QLatin1String("subject")).toString();
    record.fromName = meta.value(QLatin1String("name")).toString();
    record.fromAddress = meta.value(QLatin1String("address")).toString();
    const QJsonValue date = meta.value(QLatin1String("date"));
    if (date.isDouble())
        record.date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.toDouble()));
    record.messageId = meta.value(QLatin1String("id")).toString().toLatin1();
    record.inReplyTo = latin1List(meta.value(QLatin1String("parents")));
    record.references = latin1List(meta.value(QLatin1String("refs")));
    record.from = stringList(meta.value(QLatin1String("from")));
    record.replyTo = stringList(meta.value(QLatin1String("reply")));
    record.hasReplyTo = meta.value(QLatin1String("hasReply")).toBool();
    record.to = stringList(meta.value(QLatin1String("to")));
    record.attachments = attachmentList(meta.value(QLatin1String("attachments")));

    record.storageFolder = query.value(4).toString();
    return record;
}

} // namespace quillbrook
