#pragma once

#include "Records.h"

#include <QString>
#include <QVariantList>

class QSqlDatabase;
class QSqlQuery;

// The message index row: the metadata document the message list reads instead
// of parsing mail, and the case-folded text that search runs on.
namespace quillbrook {

// The two tables that hold index rows: the committed index and the staging
// copy of a running synchronization.
enum class IndexTable { Cache, Sync };

// The metadata document, compact JSON.
QByteArray messageMetadata(const MailRecord& record);

// The same text as QString::toCaseFolded(), found faster for mail text:
// ASCII and the CJK range U+3000..U+9FFF (which has no case) are handled
// here, every other run of characters by Qt.
QString caseFolded(const QString& text);

// Subject, sender name, sender address and the To addresses, then each body
// part's text, separated by line feeds and case-folded.
QString messageSearchText(const MailRecord& record);

// The seven column values of an index row in table order.
QVariantList indexRowValues(const MailRecord& record);

// The same values with the metadata and the search text as UTF-8 bytes, for
// a statement that inserts them with CAST(? AS TEXT): SQLite then stores the
// bytes as text as they are, where a string would be converted from UTF-16
// on the store's thread.
QVariantList indexRowBytes(const MailRecord& record);

// Writes (or replaces) the record's index row. Returns the SQL error text.
QString insertIndexRow(QSqlDatabase& database, IndexTable table, const MailRecord& record);

// Reads a list row whose first five columns are uidvalidity, uid, flags, meta
// and storage_folder. Content not in the document stays empty.
MailRecord recordFromIndexRow(const QSqlQuery& query, const QString& accountId,
                              const QString& folder);

} // namespace quillbrook
