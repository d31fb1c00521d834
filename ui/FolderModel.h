#pragma once

#include "Records.h"

#include <QStandardItemModel>
#include <QStringList>

namespace quillbrook {

// The folder tree's items: accounts, their folders and the "フォルダ" group.
// It also reads the drops onto the tree and turns them into requests.
class FolderModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum Role {
        AccountIdRole = Qt::UserRole,
        FolderPathRole = Qt::UserRole + 1,
        UnreadRole = Qt::UserRole + 2,
        RenamePrefixRole = Qt::UserRole + 3,
        SeparatorRole = Qt::UserRole + 4,
        EditingRole = Qt::UserRole + 5,
        GroupRole = Qt::UserRole + 6,
        // The item's name without its unread total.
        NameRole = Qt::UserRole + 7,
    };

    // Drags and drops of messages hold at most this many entries.
    static constexpr int maxDroppedMessages = 1000;

    using QStandardItemModel::QStandardItemModel;

    // The "フォルダ" item that holds an account's ordinary folders.
    static bool isGroup(const QStandardItem* item);

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Puts the account of top-level row `source` at row `target` and reports
    // the new order; a drop and the window's menu both move accounts so.
    void moveAccount(int source, int target);

signals:
    void messageMoveBatchStarted();
    void messageMoveBatchFinished();
    void accountOrderChanged(QStringList accountIds);
    void folderMoveRequested(QString id, QString source, QString parent, QChar separator);
    void messageMoveRequested(quillbrook::MailRecord identity, QString destination);

private:
    bool dropFolder(const QByteArray& payload, const QString& account, const QString& target);
    bool dropMessages(const QByteArray& payload, const QString& account, const QString& target);
    bool dropAccount(const QByteArray& payload, int row);
};

// Random per process, so that drags between two running instances do nothing.
QString dragToken();

} // namespace quillbrook
