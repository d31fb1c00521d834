#pragma once

#include "Records.h"

#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

class QSqlDatabase;

// One page of a folder's message list, computed in SQL over the index
// (count, window-function position, LIMIT/OFFSET) with filters, sorting and
// search. Messages moved locally are listed in their destination.
namespace quillbrook::messagepages {

inline constexpr int maxPageSize = 1000;

// Tells whether the request is still wanted; checked between messages of the
// index repair, which can be long.
using StillCurrent = std::function<bool()>;

// "1ページの件数が範囲外です。" unless the page size is 1 to maxPageSize.
QString checkPageSize(const MailQuery& query);

// Indexes the messages of a storage folder that are cached without an index
// row. Returns the first parse or write error; `stale` is set when the
// request stopped being current before the repair was done.
QString repairIndex(QSqlDatabase& database, const QString& account, const QString& storageFolder,
                    const StillCurrent& stillCurrent, bool& stale);

// How a search term is matched: through the search index, by a scan with
// width and case folding, or (when the connection could not register the
// folding function) by a case-folded substring test alone.
enum class SearchSupport { Index, Scan, CaseOnly };

// What page loading keeps beside the connection.
struct ListState
{
    SearchSupport search = SearchSupport::CaseOnly;
    // The indexes of installIndexes exist.
    bool listIndexes = false;
    // Storage folders ("account", line feed, "folder") found with every
    // cached message indexed; valid while the database shows no change since
    // `stamp`, so that the repair check does not walk a large folder on every
    // page.
    QSet<QString> indexedFolders;
    QPair<qint64, qint64> stamp{-1, -1};
    // Changes this connection made to the search index alone, left out of
    // the stamp.
    qint64 ignoredChanges = 0;
};

// The number of changes this connection has made (SQLite total_changes()).
QString countChanges(QSqlDatabase& database, qint64& changes);

// Creates the indexes that serve the list's sort orders and filters within a
// folder, if missing. Returns the SQL error text.
QString installIndexes(QSqlDatabase& database);

// Fills `page` for `query` (page number corrected into `page.query`), or sets
// `page.error`. Returns false when the request went stale during the work;
// the page must then not be delivered.
bool load(QSqlDatabase& database, const MailQuery& query, ListState& state,
          const StillCurrent& stillCurrent, MailPage& page);

} // namespace quillbrook::messagepages
