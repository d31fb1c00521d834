#include "MessageListModel.h"

#include "DisplayText.h"
#include "FolderModel.h"
#include "TimeTexts.h"
#include "UiTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSet>

namespace quillbrook {

namespace {

QString importantText(bool important)
{
    return important ? texts::list::importantMark : texts::list::notImportantMark;
}

QString unreadText(bool seen)
{
    return seen ? texts::list::readMark : texts::list::unreadMark;
}

// Sets `value` unless the item holds it already: a row whose message did not
// change emits nothing.
void put(QStandardItem* item, const QVariant& value, int role)
{
    if (item->data(role) != value)
        item->setData(value, role);
}

QStandardItem* ownerOf(QStandardItem* item)
{
    if (QStandardItem* parent = item->parent())
        return parent;
    return item->model() ? item->model()->invisibleRootItem() : nullptr;
}

// Every cell of the row whose first cell is `first`.
QList<QStandardItem*> rowOf(QStandardItem* first)
{
    QList<QStandardItem*> row;
    QStandardItem* owner = ownerOf(first);
    for (int column = 0; column < MessageListModel::ColumnCount; ++column)
        row.append(owner ? owner->child(first->row(), column) : nullptr);
    return row;
}

void fillRow(const QList<QStandardItem*>& row, const MailRecord& record)
{
    const QString texts[MessageListModel::ColumnCount] = {
        importantText(record.important),
        unreadText(record.seen),
        record.attachments.isEmpty() ? QString() : QStringLiteral("\U0001F4CE"),
        displayLine(record.subject),
        displayLine(record.fromName),
        displayLine(record.fromAddress),
        formatListDate(record.date, false),
    };
    const QString key = MessageListModel::identity(record);
    QFont unread;
    unread.setWeight(QFont::Bold);
    const QVariant font = record.seen ? QVariant() : QVariant(unread);
    for (int column = 0; column < MessageListModel::ColumnCount; ++column) {
        QStandardItem* item = row.at(column);
        if (!item)
            continue;
        put(item, texts[column], Qt::DisplayRole);
        put(item, key, MessageListModel::IdentityRole);
        put(item, record.seen, MessageListModel::SeenRole);
        put(item, record.important, MessageListModel::ImportantRole);
        put(item, !record.attachments.isEmpty(), MessageListModel::HasAttachmentsRole);
        put(item,
            column == MessageListModel::DateColumn ? QVariant(record.date.toMSecsSinceEpoch())
                                                   : QVariant(texts[column]),
            MessageListModel::SortKeyRole);
        put(item, font, Qt::FontRole);
    }
    // The badge cells draw a glyph; a screen reader reads their meaning.
    QStandardItem* important = row.at(MessageListModel::ImportantColumn);
    QStandardItem* unreadCell = row.at(MessageListModel::UnreadColumn);
    QStandardItem* attachment = row.at(MessageListModel::AttachmentColumn);
    if (important)
        put(important,
            record.important ? texts::accessible::important : texts::accessible::notImportant,
            Qt::AccessibleTextRole);
    if (unreadCell)
        put(unreadCell, record.seen ? texts::accessible::read : texts::accessible::unread,
            Qt::AccessibleTextRole);
    if (attachment)
        put(attachment,
            record.attachments.isEmpty() ? texts::accessible::withoutAttachments
                                         : texts::accessible::withAttachments,
            Qt::AccessibleTextRole);
}

// Whether a row showing `before` shows `after` unchanged.
bool showsTheSame(const MailRecord& before, const MailRecord& after)
{
    return before.seen == after.seen && before.important == after.important &&
           before.attachments.isEmpty() == after.attachments.isEmpty() &&
           before.date == after.date && before.subject == after.subject &&
           before.fromName == after.fromName && before.fromAddress == after.fromAddress;
}

} // namespace

// Brings the tree in line with a new list, level by level from the top. At
// each level the wanted rows are put in order: a row already in place stays
// untouched; one found elsewhere (further down, under another parent, or set
// aside earlier) is moved; only a message new to the list gets new items.
// Rows a level no longer wants are set aside, to be taken up at another level
// or deleted at the end.
class MessageListModel::Arrangement
{
public:
    Arrangement(MessageListModel& model, const QHash<QString, QStringList>& children,
                const QList<MailRecord>& previous, const QHash<QString, int>& previousIndex)
        : model(model), children(children), previous(previous), previousIndex(previousIndex)
    {}

    void arrange(QStandardItem* parent, const QString& parentKey)
    {
        const QStringList wanted = children.value(parentKey);
        const QSet<QString> wantedHere(wanted.cbegin(), wanted.cend());
        removeGone(parent);
        for (int position = 0; position < wanted.size(); ++position) {
            const QString& key = wanted.at(position);
            // A row this level no longer wants makes way, rather than the
            // wanted ones moving past it.
            QStandardItem* here = parent->child(position, 0);
            while (here && !wantedHere.contains(here->data(IdentityRole).toString())) {
                setAside(parent->takeRow(position));
                here = parent->child(position, 0);
            }
            const MailRecord& record = model.records.at(model.recordByIdentity.value(key));
            if (!here || here->data(IdentityRole).toString() != key) {
                QList<QStandardItem*> row = take(parent, position, key);
                const bool made = row.isEmpty();
                if (made)
                    row = makeRow(record);
                parent->insertRow(position, row);
                here = row.first();
                if (made) {
                    placed.insert(key, here);
                    continue;
                }
            }
            // Most rows of a refreshed page show what they showed before.
            const auto shown = previousIndex.constFind(key);
            if (shown == previousIndex.constEnd() || !showsTheSame(previous.at(*shown), record))
                fillRow(rowOf(here), record);
            placed.insert(key, here);
        }
        while (parent->rowCount() > wanted.size())
            setAside(parent->takeRow(parent->rowCount() - 1));
        for (int position = 0; position < wanted.size(); ++position)
            arrange(parent->child(position, 0), wanted.at(position));
    }

    // Deletes what no level took up, and returns where each row now is.
    QHash<QString, QStandardItem*> finish()
    {
        for (const QList<QStandardItem*>& row : qAsConst(aside))
            qDeleteAll(row);
        return placed;
    }

private:
    // Whether no message of the row's subtree is in the list any more.
    bool gone(QStandardItem* first) const
    {
        if (model.recordByIdentity.contains(first->data(IdentityRole).toString()))
            return false;
        for (int row = 0; row < first->rowCount(); ++row) {
            if (!gone(first->child(row, 0)))
                return false;
        }
        return true;
    }

    // Rows of messages that left the list go at once, a run of them with one
    // removal: a page replaced by another costs one change, not one per row.
    void removeGone(QStandardItem* parent)
    {
        for (int row = parent->rowCount() - 1; row >= 0;) {
            if (!gone(parent->child(row, 0))) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && gone(parent->child(first - 1, 0)))
                --first;
            parent->removeRows(first, row - first + 1);
            row = first - 1;
        }
    }

    void setAside(const QList<QStandardItem*>& row)
    {
        aside.insert(row.first()->data(IdentityRole).toString(), row);
    }

    // The row of `key` from wherever it is now, or nothing for a new message.
    QList<QStandardItem*> take(QStandardItem* parent, int from, const QString& key)
    {
        for (int row = from + 1; row < parent->rowCount(); ++row) {
            if (parent->child(row, 0)->data(IdentityRole).toString() == key)
                return parent->takeRow(row);
        }
        if (aside.contains(key))
            return aside.take(key);
        // Still under a parent that is yet to be arranged, or inside a row
        // set aside.
        QStandardItem* item = model.itemByIdentity.value(key);
        QStandardItem* owner = item ? ownerOf(item) : nullptr;
        return owner ? owner->takeRow(item->row()) : QList<QStandardItem*>();
    }

    MessageListModel& model;
    const QHash<QString, QStringList>& children;
    const QList<MailRecord>& previous;
    const QHash<QString, int>& previousIndex;
    QHash<QString, QList<QStandardItem*>> aside;
    QHash<QString, QStandardItem*> placed;
};

MessageListModel::MessageListModel(QObject* parent) : QStandardItemModel(parent)
{
    setHorizontalHeaderLabels({texts::list::important, texts::list::unread, texts::list::attachment,
                               texts::list::subject, texts::list::senderName,
                               texts::list::senderAddress, texts::list::date});
    setSortRole(SortKeyRole);
}

QString MessageListModel::identity(const MailRecord& record)
{
    return record.accountId + QLatin1Char('\n') + record.storageFolder + QLatin1Char('\n') +
           record.folder + QLatin1Char('\n') + QString::number(record.uidValidity) +
           QLatin1Char('\n') + QString::number(record.uid);
}

QList<QStandardItem*> MessageListModel::makeRow(const MailRecord& record)
{
    QList<QStandardItem*> row;
    for (int column = 0; column < ColumnCount; ++column) {
        auto* item = new QStandardItem;
        item->setEditable(false);
        row.append(item);
    }
    fillRow(row, record);
    return row;
}

void MessageListModel::setMessages(const QList<MailRecord>& list, const QVector<int>& parents)
{
    const QList<MailRecord> previous = records;
    const QHash<QString, int> previousIndex = recordByIdentity;
    records = list;
    recordByIdentity.clear();
    QStringList keys;
    keys.reserve(records.size());
    QHash<QString, QStringList> children;
    for (int i = 0; i < records.size(); ++i) {
        keys.append(identity(records.at(i)));
        // A message listed twice gets one row.
        if (recordByIdentity.contains(keys.at(i)))
            continue;
        recordByIdentity.insert(keys.at(i), i);
    }
    for (int i = 0; i < records.size(); ++i) {
        if (recordByIdentity.value(keys.at(i)) != i)
            continue;
        const int parent = parents.value(i, -1);
        const bool nested = parent >= 0 && parent < records.size() && parent != i &&
                            recordByIdentity.value(keys.at(parent)) == parent;
        children[nested ? keys.at(parent) : QString()].append(keys.at(i));
    }
    Arrangement arrangement(*this, children, previous, previousIndex);
    arrangement.arrange(invisibleRootItem(), QString());
    itemByIdentity = arrangement.finish();
}

void MessageListModel::updateMessage(int recordIndex, const MailRecord& record)
{
    if (recordIndex < 0 || recordIndex >= records.size())
        return;
    const QString key = identity(records.at(recordIndex));
    if (identity(record) != key)
        return;
    records[recordIndex] = record;
    if (QStandardItem* first = itemByIdentity.value(key))
        fillRow(rowOf(first), record);
}

QModelIndex MessageListModel::indexOfRecord(int recordIndex) const
{
    if (recordIndex < 0 || recordIndex >= records.size())
        return {};
    const QStandardItem* first = itemByIdentity.value(identity(records.at(recordIndex)));
    return first ? first->index().siblingAtColumn(SubjectColumn) : QModelIndex();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (role != RecordIndexRole)
        return QStandardItemModel::data(index, role);
    const auto found =
        recordByIdentity.constFind(QStandardItemModel::data(index, IdentityRole).toString());
    return found == recordByIdentity.constEnd() ? QVariant() : QVariant(*found);
}

QStringList MessageListModel::mimeTypes() const
{
    return {QLatin1String(messagesMimeType)};
}

Qt::DropActions MessageListModel::supportedDragActions() const
{
    return Qt::CopyAction;
}

QMimeData* MessageListModel::mimeData(const QModelIndexList& indexes) const
{
    QJsonArray messages;
    QSet<int> seen;
    for (const QModelIndex& index : indexes) {
        const int row = index.data(RecordIndexRole).toInt();
        if (!index.data(RecordIndexRole).isValid() || row < 0 || row >= records.size() ||
            seen.contains(row))
            continue;
        seen.insert(row);
        const MailRecord& record = records.at(row);
        messages.append(QJsonObject{
            {QStringLiteral("account"), record.accountId},
            {QStringLiteral("folder"), record.folder},
            {QStringLiteral("validity"), QString::number(record.uidValidity)},
            {QStringLiteral("uid"), QString::number(record.uid)},
            {QStringLiteral("storage"), record.storageFolder},
        });
    }
    if (messages.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    const QJsonObject payload{{QStringLiteral("token"), dragToken()},
                              {QStringLiteral("messages"), messages}};
    data->setData(QLatin1String(messagesMimeType),
                  QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return data;
}

} // namespace quillbrook
