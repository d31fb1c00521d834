/*
 * Adds drag and drop to the folder tree model. Dragging one top-level account row carries its id
 * for reordering. Dragging a folder row carries a JSON payload with a per-process token, the
 * account, the folder path and its separator. Drops check the payload and the target, then emit
 * requests rather than change folders or messages; only an account reorder moves rows in the
 * model, after which the new id order is emitted. Message drops accept a JSON list of message
 * identities and emit them as one batch between start and finish signals.
 */
#include "FolderModel.h"

#include "FolderNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QUuid>

namespace quillbrook {

namespace {

bool isAccountItem(const QStandardItem* item)
{
    // Top-level rows that aren't groups are accounts; folder rows always have a parent.
    return item && !item->parent() && !FolderModel::isGroup(item);
}

QJsonObject readPayload(const QByteArray& payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return QJsonObject();
    const QJsonObject object = document.object();
    // A payload without this process's token reads as empty, and every caller treats that as a
    // refused drop.
    if (object.value(QStringLiteral("token")).toString() != dragToken())
        return QJsonObject();
    return object;
}

} // namespace

bool FolderModel::isGroup(const QStandardItem* item)
{
    // Groups carry a true GroupRole value; a null item counts as not a group.
    return item && item->data(GroupRole).toBool();
}

QString dragToken()
{
    // Created once on first use and kept for the rest of the process, so it tells this process's
    // drags apart from any other's.
    static const QString token = QUuid::createUuid().toString(QUuid::WithBraces);
    return token;
}

QStringList FolderModel::mimeTypes() const
{
    return {QLatin1String(accountOrderMimeType), QLatin1String(folderMimeType),
            QLatin1String(messagesMimeType)};
}

Qt::DropActions FolderModel::supportedDropActions() const
{
    // Only copy drops are offered; moves are requested by signal, not carried out by the view.
    return Qt::CopyAction;
}

QMimeData* FolderModel::mimeData(const QModelIndexList& indexes) const
{
    // A drag of several rows produces no data, so no drag starts.
    if (indexes.size() != 1)
        return nullptr;
    const QStandardItem* item = itemFromIndex(indexes.first());
    if (!item || isGroup(item))
        return nullptr;
    const QString account = item->data(AccountIdRole).toString();
    auto* data = new QMimeData;
    if (isAccountItem(item)) {
        // An account row without an id can't be reordered, so it isn't dragged.
        if (account.isEmpty()) {
            delete data;
            return nullptr;
        }
        // The account id travels as raw UTF-8; dropAccount reads it back with fromUtf8.
        data->setData(QLatin1String(accountOrderMimeType), account.toUtf8());
        return data;
    }
    // Only the account and folder formats are produced here; messagesMimeType is listed in
    // mimeTypes but never built by this method.
    const QJsonObject payload{
        {QStringLiteral("token"), dragToken()},
        {QStringLiteral("account"), account},
        {QStringLiteral("folder"), item->data(FolderPathRole).toString()},
        {QStringLiteral("separator"), item->data(SeparatorRole).toString()},
    };
    data->setData(QLatin1String(folderMimeType),
                  QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return data;
}

bool FolderModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                  const QModelIndex& parent) const
{
    // With no data, or any action other than copy, the drop is accepted only when it is the ignore
    // action.
    if (action != Qt::CopyAction || !data)
        return action == Qt::IgnoreAction;
    const QStandardItem* item = itemFromIndex(parent);
    // An invalid parent means a drop on the top level, where only an account reorder fits.
    if (!item)
        return data->hasFormat(QLatin1String(accountOrderMimeType));
    if (isGroup(item))
        return false;
    // Any non-group row takes folders and messages here; dropMimeData makes the finer checks (same
    // account, target path, selectable row) at drop time.
    return data->hasFormat(QLatin1String(folderMimeType)) ||
           data->hasFormat(QLatin1String(messagesMimeType));
}

bool FolderModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                               const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (action != Qt::CopyAction || !data)
        return false;
    const QStandardItem* item = parent.isValid() ? itemFromIndex(parent) : nullptr;
    // Folder and message payloads need a target row; when both formats are present, the folder
    // format wins.
    if (item && (data->hasFormat(QLatin1String(folderMimeType)) ||
                 data->hasFormat(QLatin1String(messagesMimeType)))) {
        if (isGroup(item))
            return false;
        const QString account = item->data(AccountIdRole).toString();
        const QString target = item->data(FolderPathRole).toString();
        if (data->hasFormat(QLatin1String(folderMimeType)))
            return dropFolder(data->data(QLatin1String(folderMimeType)), account, target);
        // Messages can't land on a row without a folder path or on a row that can't be selected,
        // while a folder may be moved to an empty target path.
        if (target.isEmpty() || !item->isSelectable())
            return false;
        return dropMessages(data->data(QLatin1String(messagesMimeType)), account, target);
    }
    // Account reordering applies only to drops between top-level rows, where parent is invalid;
    // row is the insertion point, or -1 when dropped past the end.
    if (!parent.isValid() && column < 1 && data->hasFormat(QLatin1String(accountOrderMimeType)))
        return dropAccount(data->data(QLatin1String(accountOrderMimeType)), row);
    return false;
}

bool FolderModel::dropFolder(const QByteArray& payload, const QString& account,
                             const QString& target)
{
    const QJsonObject object = readPayload(payload);
    if (object.isEmpty())
        return false;
    const QString folder = object.value(QStringLiteral("folder")).toString();
    const QString separator = object.value(QStringLiteral("separator")).toString();
    // Moves stay inside one account, and the separator must be exactly one character because it is
    // passed on as a QChar.
    if (object.value(QStringLiteral("account")).toString() != account || folder.isEmpty() ||
        separator.size() != 1)
        return false;
    // A folder can't become its own child or a child of its descendants.
    if (folderMatches(target, folder, separator.at(0)))
        return false;
    // Whoever handles this signal carries out the move; the model is left unchanged.
    emit folderMoveRequested(account, folder, target, separator.at(0));
    return true;
}

bool FolderModel::dropMessages(const QByteArray& payload, const QString& account,
                               const QString& target)
{
    const QJsonObject object = readPayload(payload);
    const QJsonArray entries = object.value(QStringLiteral("messages")).toArray();
    // An unreadable payload yields no array and is refused here too, as is a list longer than
    // maxDroppedMessages.
    if (entries.isEmpty() || entries.size() > maxDroppedMessages)
        return false;
    QList<MailRecord> identities;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        bool uidOk = false;
        bool validityOk = false;
        MailRecord identity;
        identity.accountId = entry.value(QStringLiteral("account")).toString();
        identity.folder = entry.value(QStringLiteral("folder")).toString();
        // uid and validity arrive as strings and are parsed to 64-bit integers; a failed parse
        // leaves the flag false and refuses the drop.
        identity.uid = entry.value(QStringLiteral("uid")).toString().toLongLong(&uidOk);
        identity.uidValidity =
            entry.value(QStringLiteral("validity")).toString().toLongLong(&validityOk);
        identity.storageFolder = entry.value(QStringLiteral("storage")).toString();
        // One bad entry refuses the whole drop: a partial move is never what
        // the user dragged.
        if (identity.accountId != account || identity.folder.isEmpty() || !uidOk ||
            identity.uid <= 0 || !validityOk || identity.uidValidity < 1)
            return false;
        identities.append(identity);
    }
    // Every identity was checked before any signal goes out, so listeners get all of the batch or
    // none of it.
    emit messageMoveBatchStarted();
    for (const MailRecord& identity : qAsConst(identities))
        emit messageMoveRequested(identity, target);
    emit messageMoveBatchFinished();
    return true;
}

bool FolderModel::dropAccount(const QByteArray& payload, int row)
{
    const QString id = QString::fromUtf8(payload);
    int source = -1;
    // Finds the dragged account's current row; if an id appears twice, the last match wins.
    for (int i = 0; i < rowCount(); ++i) {
        if (item(i)->data(AccountIdRole).toString() == id)
            source = i;
    }
    // Row -1 means after the last row. With accounts A, B, C, dragging A to row 2 gives source 0
    // and target 2, lowered to 1 because taking A out shifts B and C up, so the order becomes B,
    // A, C.
    int target = row < 0 ? rowCount() : row;
    if (source < 0 || target > rowCount())
        return false;
    if (source < target)
        --target;
    moveAccount(source, target);
    return true;
}

void FolderModel::moveAccount(int source, int target)
{
    // Does nothing for an unchanged position or an out-of-range row, so no order signal goes out
    // then.
    if (source == target || source < 0 || target < 0 || source >= rowCount() ||
        target >= rowCount())
        return;
    // The row is taken out before it is inserted, which is why target counts positions after the
    // removal.
    insertRow(target, takeRow(source));
    QStringList ids;
    for (int i = 0; i < rowCount(); ++i)
        ids.append(item(i)->data(AccountIdRole).toString());
    // Listeners get each top-level row's AccountIdRole value, in the new order.
    emit accountOrderChanged(ids);
}

} // namespace quillbrook
