#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QSqlDatabase;

// The search index beside cache_index: for every index row, the sets of
// characters, pairs and triples of its folded search text, its words and
// its pairs of neighbouring word and separator runs, in a full-text table
// without positions, and the sequence of those runs in one with positions.
// A term of up to three characters is answered by the index alone, a longer
// word through the indexed words that contain it, words joined by spaces or
// punctuation through the pairs or as a phrase of runs, anything else by
// the rows holding all of its triples, each checked for the whole term. Rows are indexed in rowid order up to a
// watermark that SQL triggers lower on deletions, so the index plus the rows
// above the watermark always describe cache_index exactly, whoever wrote
// it; those rows are indexed in the background and searched by a scan
// meanwhile.
namespace quillbrook::searchindex {

// Width and case folding applied to stored texts and search terms alike:
// Unicode NFKC, then case folding (full-width "ＵＳＢ" becomes "usb",
// half-width "ｶﾀｶﾅ" becomes "カタカナ").
QString fold(const QString& text);

// Creates the index tables and triggers if missing, in one transaction; an
// index of another token scheme (or none) is emptied, so that every row
// waits to be indexed. Returns the SQL error text; on failure searches keep
// working by scanning.
QString install(QSqlDatabase& database);

// Registers on the connection fold_contains(text, foldedTerm), 1 when the
// folded text contains the term, and the functions of the hit set that
// collectHits fills: search_hit(rowid) tells whether a row was found.
// Returns false when the driver offers no handle, and neither the index nor
// the folding scan may then be used.
bool registerFunctions(QSqlDatabase& database);

// Tells an indexing batch to stop early, e.g. because a request waits.
using Interrupted = std::function<bool()>;

// Indexes waiting rows, one transaction per call, for at most `budgetMs`
// milliseconds or until `interrupted` says so. `more` tells whether rows
// still wait. When none waits and the index holds many rows that no longer
// exist, it is emptied and every row waits again.
QString indexBatch(QSqlDatabase& database, int budgetMs, bool& more,
                   const Interrupted& interrupted = {});

// Drops the entries of rows that no longer exist. Needed once per opening:
// a connection without recursive triggers (another program) that replaced a
// row left its entry behind, and a later row could be given its rowid.
QString sweep(QSqlDatabase& database);

// Whether rows wait to be indexed (above the watermark).
QString hasWaitingRows(QSqlDatabase& database, bool& queued);

// Finds the cache_index rowids of `account` whose folded search text
// contains the folded `term`, limited to rows stored in `storageFolders`:
// all of them in the hit set that search_hit() reads, and when there are no
// more than `listLimit`, also in the temporary table search_hits. `hits` is
// their number.
QString collectHits(QSqlDatabase& database, const QString& account,
                    const QStringList& storageFolders, const QString& term, qint64 listLimit,
                    qint64& hits);

} // namespace quillbrook::searchindex
