#include "MessageListModel.h"

#include "DisplayText.h"
#include "FolderModel.h"
#include "TimeTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSet>

namespace quillbrook {

namespace {

QString importantText(bool important)
{
    return important ? QStringLiteral("★") : QStringLiteral("☆");
}

QString unreadText(bool seen)
{
    return seen ? QStringLiteral("○") : QStringLiteral("●");
}

} // namespace

MessageListModel::MessageListModel(QObject* parent) : QStandardItemModel(parent)
{
    setHorizontalHeaderLabels({QStringLiteral("重要"), QStringLiteral("未読"),
                               QStringLiteral("添付"), QStringLiteral("メールタイトル"),
                               QStringLiteral("差出人名"), QStringLiteral("差出人アドレス"),
                               QStringLiteral("日時")});
    setSortRole(SortKeyRole);
}

QList<QStandardItem*> MessageListModel::makeRow(const MailRecord& record, int index)
{
    const QString texts[ColumnCount] = {
        importantText(record.important),
        unreadText(record.seen),
        record.attachments.isEmpty() ? QString() : QStringLiteral("\U0001F4CE"),
        displayLine(record.subject),
        displayLine(record.fromName),
        displayLine(record.fromAddress),
        formatListDate(record.date, false),
    };
    QList<QStandardItem*> row;
    for (int column = 0; column < ColumnCount; ++column) {
        auto* item = new QStandardItem(texts[column]);
        item->setEditable(false);
        item->setData(index, RecordIndexRole);
        if (column == DateColumn)
            item->setData(record.date.toMSecsSinceEpoch(), SortKeyRole);
        else
            item->setData(texts[column], SortKeyRole);
        row.append(item);
    }
    setRowFlags(row, record);
    return row;
}

void MessageListModel::setRowFlags(const QList<QStandardItem*>& row, const MailRecord& record)
{
    row.at(ImportantColumn)->setText(importantText(record.important));
    row.at(ImportantColumn)->setData(importantText(record.important), SortKeyRole);
    row.at(UnreadColumn)->setText(unreadText(record.seen));
    row.at(UnreadColumn)->setData(unreadText(record.seen), SortKeyRole);
    for (QStandardItem* item : row) {
        QFont font = item->font();
        font.setWeight(record.seen ? QFont::Normal : QFont::Bold);
        item->setFont(font);
    }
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
