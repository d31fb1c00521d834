/*
 * Helpers for IMAP folder names and attributes: matching a folder and its descendants, renaming a
 * prefix, looking up attributes, and the stored form of the hierarchy delimiter.
 */
#include "FolderNames.h"

namespace quillbrook {

bool hasAttribute(const QList<QByteArray>& attributes, const QByteArray& wanted)
{
    for (const QByteArray& attribute : attributes) {
        if (attribute.compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isSelectable(const QList<QByteArray>& attributes)
{
    return !hasAttribute(attributes, "\\Noselect") && !hasAttribute(attributes, "\\NonExistent");
}

bool folderMatches(const QString& name, const QString& folder, QChar separator)
{
    if (name == folder)
        return true;
    // Example with '/': "Work/Old" matches "Work", but "Workshop" does not, because the character
    // after the prefix is not the separator.
    if (separator.isNull() || name.size() <= folder.size())
        return false;
    return name.startsWith(folder) && name.at(folder.size()) == separator;
}

QString renamedFolder(const QString& name, const QString& from, const QString& to, QChar separator)
{
    if (!folderMatches(name, from, separator))
        return name;
    // Example: "Work/Old" renamed from "Work" to "Job" becomes "Job/Old".
    return to + name.mid(from.size());
}

QString separatorText(QChar separator)
{
    return separator.isNull() ? QString() : QString(separator);
}

QChar separatorFromText(const QString& text)
{
    return text.isEmpty() ? QChar() : text.at(0);
}

} // namespace quillbrook
