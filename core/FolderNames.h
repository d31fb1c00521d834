#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

// Folder paths as IMAP servers name them: components joined by the server's
// hierarchy delimiter. Shared by the store (pending folder operations) and
// the folder tree (drops onto descendants), so both agree on what lies below
// a folder.
namespace quillbrook {

// True when `name` is `folder` itself or lies below it, that is starts with
// `folder` followed by `separator`. Case-sensitive, because servers compare
// mailbox names byte for byte. With a null separator the server has no
// hierarchy and only equality counts.
bool folderMatches(const QString& name, const QString& folder, QChar separator);

// `name` with its leading `from` replaced by `to` when `name` matches `from`
// (see folderMatches); any other name comes back unchanged. Renaming a folder
// renames all its descendants this way.
QString renamedFolder(const QString& name, const QString& from, const QString& to, QChar separator);

// IMAP attributes and flags compare case-insensitively (RFC 3501 §9).
bool hasAttribute(const QList<QByteArray>& attributes, const QByteArray& wanted);
// Neither \Noselect nor \NonExistent: the folder can be opened.
bool isSelectable(const QList<QByteArray>& attributes);

// The delimiter as the store keeps it: a one-character text, empty for none.
QString separatorText(QChar separator);
QChar separatorFromText(const QString& text);

} // namespace quillbrook
