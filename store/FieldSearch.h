#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

// Search for the terms that the joined search text cannot answer alone. The
// text joins a message's fields with line feeds, and a body holds line feeds
// of its own: a term with a line feed is found in the text, and then each
// candidate is checked field by field, so that it never matches across two.
namespace quillbrook::fieldsearch {

// Whether the term needs the check field by field (folding neither makes
// nor removes line feeds).
bool needsFields(const QString& term);

// How the term and the texts are compared: folded as searchindex::fold
// does (the store's usual search), or only case-folded (when the folding
// function is not available on the connection).
enum class Comparison { Folded, CaseFolded };

// Fills the temporary table search_hits (created when missing) with the
// cache_index rowids of `account` in `storageFolders` that hold `term`
// within one field: the subject, the sender's name or address, a To
// address, or one body part. `term` is already folded or case-folded as
// `comparison` says. Returns the SQL error text.
QString collectHits(QSqlDatabase& database, const QString& account,
                    const QStringList& storageFolders, const QString& term, Comparison comparison);

} // namespace quillbrook::fieldsearch
