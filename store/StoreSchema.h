#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

namespace quillbrook {

// The schema version this program writes; newer files are refused.
inline constexpr int currentSchemaVersion = 5;

// The idempotent statements that create every table and index, in order.
const QStringList& schemaStatements();

// Reads PRAGMA user_version into `version`. Returns the query's error text;
// a statement that yields no row reports the query's (possibly empty) text.
QString readSchemaVersion(QSqlDatabase& database, int& version);

// In one transaction: creates the schema, runs the upgrade steps when
// `foundVersion` is older than the current one, and stamps the current
// version. Returns the first failure's text with everything rolled back.
QString installSchema(QSqlDatabase& database, int foundVersion);

// Objects that live only as long as the connection: the temporary store
// setting and the view that lists messages where the user sees them.
void createConnectionObjects(QSqlDatabase& database);

} // namespace quillbrook
