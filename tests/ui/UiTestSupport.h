/*
 * Builds account and folder records for UI tests and reaches into a MainWindow by object name: the
 * folder tree view, its FolderModel, and named actions. itemPaths flattens the model's items into
 * text paths, and findItem finds one folder item by path and account id. folderModel()
 * dereferences tree() and casts the view's model, so it needs a window with a view named
 * "folderTree" whose model is a FolderModel; otherwise the cast gives null.
 */
#pragma once

#include "FolderModel.h"
#include "MainWindow.h"
#include "Records.h"

#include <QAction>
#include <QStandardItem>
#include <QTreeView>

namespace uitest {

inline quillbrook::Account account(const QString& id, const QString& email, int imapAuth = 0,
                                   int smtpAuth = 0)
{
    // Authentication is passed as the stored integer and converted with authenticationFromStored,
    // so a test can write 0 for both sides without naming the enum.
    quillbrook::Account result;
    result.id = id;
    result.email = email;
    result.imap.authentication = quillbrook::authenticationFromStored(imapAuth);
    result.smtp.authentication = quillbrook::authenticationFromStored(smtpAuth);
    return result;
}

inline quillbrook::MailFolder folder(const QString& name, qint64 unread = 0,
                                     QChar separator = QLatin1Char('/'),
                                     QList<QByteArray> flags = {})
{
    quillbrook::MailFolder result;
    result.name = name;
    result.unread = unread;
    result.separator = separator;
    result.flags = flags;
    return result;
}

inline QTreeView* tree(quillbrook::MainWindow& window)
{
    return window.findChild<QTreeView*>(QStringLiteral("folderTree"));
}

inline quillbrook::FolderModel* folderModel(quillbrook::MainWindow& window)
{
    return qobject_cast<quillbrook::FolderModel*>(tree(window)->model());
}

inline QAction* action(quillbrook::MainWindow& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

// The item path below the root, as texts: "user@example.org/INBOX (5)/A (2)".
inline QStringList itemPaths(QStandardItem* parent, const QString& prefix = QString())
{
    // Depth-first and parent before children: a root child "a" with a child "b" yields "a" then
    // "a|b". Top-level texts carry no prefix, and deeper levels are joined with "|".
    QStringList paths;
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        const QString path =
            prefix.isEmpty() ? child->text() : prefix + QLatin1Char('|') + child->text();
        paths << path << itemPaths(child, path);
    }
    return paths;
}

inline QStandardItem* findItem(quillbrook::FolderModel* model, const QString& accountId,
                               const QString& path)
{
    // The search starts at the first top-level index, recurses, and with a hit count of -1 returns
    // all matches. The same folder path can exist under several accounts, so each hit is filtered
    // by AccountIdRole. The first match wins, and null is returned when none matches.
    const QModelIndexList found =
        model->match(model->index(0, 0), quillbrook::FolderModel::FolderPathRole, path, -1,
                     Qt::MatchExactly | Qt::MatchRecursive);
    for (const QModelIndex& index : found) {
        if (index.data(quillbrook::FolderModel::AccountIdRole).toString() == accountId)
            return model->itemFromIndex(index);
    }
    return nullptr;
}

} // namespace uitest
