#pragma once

#include "Records.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QSqlDatabase;

// Saved attachments and the record of each save, which the download history
// lists newest first. Each function returns an error text, empty on success.
namespace quillbrook::downloadhistory {

// Writes `data` into `folder` (see saveToDownloads) and records the save for
// the message `record`. `entry` is filled once the file is written, also when
// recording it then fails; that error text starts with
// "ファイルは保存しましたが履歴を保存できません: ".
QString save(QSqlDatabase& database, const MailRecord& record, const QString& fileName,
             const QString& mediaType, const QByteArray& data, const QString& folder,
             DownloadEntry& entry);

QString load(QSqlDatabase& database, QList<DownloadEntry>& entries);

} // namespace quillbrook::downloadhistory
