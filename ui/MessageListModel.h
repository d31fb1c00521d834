#pragma once

#include "Records.h"

#include <QStandardItemModel>

namespace quillbrook {

// The rows of the message list; it keeps a copy of the listed records so that
// dragged rows can be turned into the messages payload.
class MessageListModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum Role {
        RecordIndexRole = Qt::UserRole,
        SortKeyRole = Qt::UserRole + 10,
    };
    enum Column {
        ImportantColumn = 0,
        UnreadColumn = 1,
        AttachmentColumn = 2,
        SubjectColumn = 3,
        SenderNameColumn = 4,
        SenderAddressColumn = 5,
        DateColumn = 6,
        ColumnCount = 7,
    };

    explicit MessageListModel(QObject* parent = nullptr);

    void setRecords(const QList<MailRecord>& records) { this->records = records; }
    // The seven items of a row for records[index].
    static QList<QStandardItem*> makeRow(const MailRecord& record, int index);
    static void setRowFlags(const QList<QStandardItem*>& row, const MailRecord& record);

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    QList<MailRecord> records;
};

} // namespace quillbrook
