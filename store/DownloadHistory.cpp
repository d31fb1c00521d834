/*
 * Saves an attachment file, records the save as one row of the downloads table, and reads those
 * rows back newest first. save writes the file before inserting the row, so a failed write records
 * nothing while a failed insert leaves a saved file with no history row.
 */
#include "DownloadHistory.h"

#include "AttachmentSaving.h"
#include "StoreSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace quillbrook::downloadhistory {

QString save(QSqlDatabase& database, const MailRecord& record, const QString& fileName,
             const QString& mediaType, const QByteArray& data, const QString& folder,
             DownloadEntry& entry)
{
    QString path;
    const QString error = saveToDownloads(folder, fileName, data, path);
    if (!error.isEmpty())
        return error;
    DownloadEntry saved;
    saved.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    saved.account = record.accountId;
    // The history names the folder that physically holds the message, which
    // is what a replayed move rewrites.
    saved.folder = record.storageFolder.isEmpty() ? record.folder : record.storageFolder;
    saved.uidValidity = record.uidValidity;
    saved.uid = record.uid;
    saved.subject = record.subject;
    saved.path = path;
    saved.size = data.size();
    saved.savedAt = QDateTime::currentDateTimeUtc();
    // The column is NOT NULL: a missing type is an empty text, never a null one.
    saved.mime = mediaType.isNull() ? QStringLiteral("") : mediaType;
    // entry is set before the insert so the caller holds the saved file's details even when
    // recording it fails.
    entry = saved;
    // The ten values follow the table's column order, since the insert names no columns; the time
    // is stored as ISO text with milliseconds.
    const QString insertError = executeStatement(
        database, QStringLiteral("INSERT INTO downloads VALUES(?,?,?,?,?,?,?,?,?,?)"),
        {saved.id, saved.account, saved.folder, saved.uidValidity, saved.uid, saved.subject,
         saved.path, saved.size, saved.savedAt.toString(Qt::ISODateWithMs), saved.mime});
    return insertError.isEmpty()
               ? QString()
               : QStringLiteral("ファイルは保存しましたが履歴を保存できません: ") + insertError;
}

QString load(QSqlDatabase& database, QList<DownloadEntry>& entries)
{
    QSqlQuery query(database);
    // Rows with the same saved_at text fall back to id order, so the listing order is stable.
    const QString error = executeSql(
        query, QStringLiteral("SELECT id,account,folder,uidvalidity,uid,subject,path,size,"
                              "saved_at,mime FROM downloads ORDER BY saved_at DESC,id"));
    if (!error.isEmpty())
        return error;
    QList<DownloadEntry> result;
    while (query.next()) {
        // The aggregate order must match DownloadEntry's field order, the same order the insert
        // writes.
        result.append({query.value(0).toString(), query.value(1).toString(),
                       query.value(2).toString(), query.value(3).toLongLong(),
                       query.value(4).toLongLong(), query.value(5).toString(),
                       query.value(6).toString(), query.value(7).toLongLong(),
                       QDateTime::fromString(query.value(8).toString(), Qt::ISODateWithMs),
                       query.value(9).toString()});
    }
    // The caller's list changes only when the query succeeded.
    entries = result;
    return {};
}

} // namespace quillbrook::downloadhistory
