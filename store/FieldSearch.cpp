/*
 * Narrows a search whose term contains a line feed to messages where the term lies inside one
 * field, writing their cache_index row ids into the temporary table search_hits. collectHits
 * clears that table and lets SQL pick candidates whose whole search text contains the term. It
 * then checks each one: first the header fields from the stored metadata, and only when the term
 * may lie in the bodies, the parsed raw message. Each step runs only while no error has occurred,
 * and the first error ends the loop with its text returned.
 */
#include "FieldSearch.h"

#include "MessageIndex.h"
#include "MessageParser.h"
#include "SearchIndex.h"
#include "StoreSql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace quillbrook::fieldsearch {

namespace {

struct Candidate
{
    // The cache_index rowid, which is what search_hits records.
    qint64 row = 0;
    QString searchText;
    QString meta;
    QString folder;
    qint64 uidValidity = 0;
    qint64 uid = 0;
};

class FieldCheck
{
public:
    FieldCheck(const QString& term, Comparison comparison) : term(term), comparison(comparison) {}

    // A field as the search text holds it (case-folded), compared as the
    // search compares the whole text.
    bool holds(const QString& field) const { return storedHolds(caseFolded(field)); }

    // Takes text in the search text's form; with Folded it first goes through searchindex::fold,
    // and the term itself is compared as given.
    bool storedHolds(const QString& stored) const
    {
        return (comparison == Comparison::Folded ? searchindex::fold(stored) : stored)
            .contains(term);
    }

private:
    QString term;
    Comparison comparison;
};

// The header fields, from the metadata document written with the text: the
// subject, the sender's name and address, and the To addresses.
struct Headers
{
    QStringList fields;
    QString text; // as they start the search text
};

Headers headersOf(const QString& meta)
{
    // Bad or missing metadata gives an empty object, so every field is empty.
    const QJsonObject document = QJsonDocument::fromJson(meta.toUtf8()).object();
    Headers headers;
    headers.fields = QStringList{document.value(QLatin1String("subject")).toString(),
                                 document.value(QLatin1String("name")).toString(),
                                 document.value(QLatin1String("address")).toString()};
    QStringList to;
    const QJsonArray addresses = document.value(QLatin1String("to")).toArray();
    for (const QJsonValue& address : addresses)
        to.append(address.toString());
    // Rebuilds the header start of the search text: subject, name, address, then each To address,
    // joined by line feeds; subject Hi, name Ann, address a@x and To b@y give the case-folded form
    // of "Hi\nAnn\na@x\nb@y".
    headers.text = caseFolded(headers.fields.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                              to.join(QLatin1Char('\n')));
    headers.fields += to;
    return headers;
}

bool anyHolds(const QStringList& fields, const FieldCheck& check)
{
    return std::any_of(fields.cbegin(), fields.cend(),
                       [&check](const QString& field) { return check.holds(field); });
}

QString readRaw(QSqlQuery& raw, const QString& account, const Candidate& candidate,
                QByteArray& source)
{
    const QString error =
        executePrepared(raw, {account, candidate.folder, candidate.uidValidity, candidate.uid});
    if (error.isEmpty() && raw.next())
        source = raw.value(0).toByteArray();
    // finish releases the prepared query for the next candidate; when no row matches, source stays
    // empty.
    raw.finish();
    return error;
}

// Whether one field of the candidate holds the term. The header fields come
// from the metadata; the bodies are the rest of the text, and only when the
// term lies there are they told apart by parsing the source, since a body
// may hold line feeds like those that join the parts.
QString holdsInOneField(QSqlQuery& raw, const QString& account, const Candidate& candidate,
                        const FieldCheck& check, bool& found)
{
    const Headers headers = headersOf(candidate.meta);
    found = anyHolds(headers.fields, check);
    if (found)
        return {};
    // Each body follows a line feed of its own.
    if (candidate.searchText.startsWith(headers.text) &&
        !check.storedHolds(candidate.searchText.mid(headers.text.size() + 1)))
        return {};
    QByteArray source;
    const QString error = readRaw(raw, account, candidate, source);
    if (!error.isEmpty())
        return error;
    const ParsedMessage parsed = parseReceivedMessage(source);
    // A message that cannot be parsed counts as not found rather than as an error.
    if (!parsed.error.isEmpty())
        return {};
    QStringList fields{parsed.subject, parsed.fromName, parsed.fromAddress};
    fields += parsed.to;
    for (const MailBodyPart& part : parsed.bodyParts)
        fields.append(part.text);
    found = anyHolds(fields, check);
    return {};
}

QString readCandidates(QSqlDatabase& database, const QString& account,
                       const QStringList& storageFolders, const QString& term,
                       Comparison comparison, QList<Candidate>& candidates)
{
    // One placeholder per folder: three folders give "?,?,?"; values follows the same order,
    // account, folders, then the term.
    QString folders = QStringLiteral("?");
    for (int i = 1; i < storageFolders.size(); ++i)
        folders += QLatin1String(",?");
    QVariantList values{account};
    for (const QString& folder : storageFolders)
        values.append(folder);
    values.append(term);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT c.rowid,c.search_text,c.meta,c.folder,c.uidvalidity,c.uid FROM "
                       "cache_index c WHERE c.account=? AND c.folder IN (") +
            folders +
            (comparison == Comparison::Folded
                 ? QStringLiteral(") AND fold_contains(c.search_text,?)")
                 : QStringLiteral(") AND instr(c.search_text,?)>0")),
        values);
    while (error.isEmpty() && query.next())
        candidates.append({query.value(0).toLongLong(), query.value(1).toString(),
                           query.value(2).toString(), query.value(3).toString(),
                           query.value(4).toLongLong(), query.value(5).toLongLong()});
    return error;
}

} // namespace

bool needsFields(const QString& term)
{
    return term.contains(QLatin1Char('\n'));
}

QString collectHits(QSqlDatabase& database, const QString& account,
                    const QStringList& storageFolders, const QString& term, Comparison comparison)
{
    // The table is created once per connection and emptied on every call, so it holds only this
    // call's hits.
    QString error = executeStatements(
        database,
        {{QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS search_hits (row INTEGER PRIMARY KEY)"),
          {}},
         {QStringLiteral("DELETE FROM temp.search_hits"), {}}});
    QList<Candidate> candidates;
    if (error.isEmpty())
        error = readCandidates(database, account, storageFolders, term, comparison, candidates);
    QSqlQuery raw(database);
    raw.setForwardOnly(true);
    QSqlQuery hit(database);
    // The two statements are prepared once, only when there is a candidate, and reused for each
    // one.
    if (error.isEmpty() && !candidates.isEmpty())
        error = prepareSql(raw, QStringLiteral("SELECT raw FROM cache_messages WHERE account=? "
                                               "AND folder=? AND uidvalidity=? AND uid=?"));
    if (error.isEmpty() && !candidates.isEmpty())
        error = prepareSql(hit, QStringLiteral("INSERT INTO temp.search_hits VALUES(?)"));
    const FieldCheck check(term, comparison);
    for (const Candidate& candidate : candidates) {
        bool found = false;
        if (error.isEmpty())
            error = holdsInOneField(raw, account, candidate, check, found);
        if (error.isEmpty() && found)
            error = executePrepared(hit, {candidate.row});
        if (!error.isEmpty())
            break;
    }
    return error;
}

} // namespace quillbrook::fieldsearch
