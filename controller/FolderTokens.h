#pragma once

#include <QChar>
#include <QHash>
#include <QObject>
#include <QString>

namespace quillbrook {

// A folder as an undoable command knows it.
struct FolderRef
{
    QString accountId;
    QString folder;
};

// The folders the undo history refers to, each under a token of its own:
// commands hold tokens, not paths, so that a later rename or move of a
// folder retargets the older commands too. A command takes its tokens when
// it is made and gives them back when it leaves the history, so the table
// holds only what the history can still reach.
class FolderTokens : public QObject
{
    Q_OBJECT

public:
    explicit FolderTokens(QObject* parent = nullptr);

    // A new token naming the folder until it is given back.
    QString take(const QString& accountId, const QString& folder);
    void giveBack(const QString& token);

    // The folder the token names now; empty for a token given back.
    FolderRef value(const QString& token) const { return tokens.value(token); }
    QString folder(const QString& token) const { return tokens.value(token).folder; }

    // The account's folder `source` and everything below it (by `separator`)
    // are now under `destination`.
    void renameFolder(const QString& accountId, const QString& source, const QString& destination,
                      QChar separator);

    int size() const { return tokens.size(); }

private:
    QHash<QString, FolderRef> tokens;
};

} // namespace quillbrook
