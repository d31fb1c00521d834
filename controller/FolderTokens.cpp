/*
 * Maps a fresh UUID token to an account's folder path. Taking a token adds an entry and giving it
 * back removes it. A rename rewrites the paths of that account's entries, so older tokens follow
 * the folder.
 */
#include "FolderTokens.h"

#include "FolderNames.h"

#include <QUuid>

namespace quillbrook {

FolderTokens::FolderTokens(QObject* parent) : QObject(parent) {}

QString FolderTokens::take(const QString& accountId, const QString& folder)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    tokens.insert(token, {accountId, folder});
    return token;
}

void FolderTokens::giveBack(const QString& token)
{
    tokens.remove(token);
}

void FolderTokens::renameFolder(const QString& accountId, const QString& source,
                                const QString& destination, QChar separator)
{
    for (FolderRef& ref : tokens) {
        if (ref.accountId == accountId)
            ref.folder = renamedFolder(ref.folder, source, destination, separator);
    }
}

} // namespace quillbrook
