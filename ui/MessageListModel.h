#pragma once

#include "Records.h"

#include <QHash>
#include <QStandardItemModel>
#include <QVector>

namespace quillbrook {

// The rows of the message list. A new list of messages is applied in place:
// rows are kept by message identity, so a row whose message stays keeps its
// items (and with them the view's current row, selection, scroll position
// and expanded threads); only rows of messages that came, went, moved or
// changed are inserted, removed or updated.
class MessageListModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum Role {
        // The row's index in messages(); computed, so that it follows the
        // list without touching the items.
        RecordIndexRole = Qt::UserRole,
        IdentityRole = Qt::UserRole + 1,
        SeenRole = Qt::UserRole + 2,
        ImportantRole = Qt::UserRole + 3,
        HasAttachmentsRole = Qt::UserRole + 4,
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

    // Shows `records`, each under the row of `parents[i]` (an index into
    // `records`, or -1 for the top level), in the order given.
    void setMessages(const QList<MailRecord>& records, const QVector<int>& parents);
    // Changes the message of one row (its flags, say) where it stands.
    void updateMessage(int recordIndex, const MailRecord& record);
    const QList<MailRecord>& messages() const { return records; }
    // The subject cell of the row of records[recordIndex].
    QModelIndex indexOfRecord(int recordIndex) const;

    static QString identity(const MailRecord& record);
    // The seven items of a row for `record`.
    static QList<QStandardItem*> makeRow(const MailRecord& record);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    class Arrangement;

    QList<MailRecord> records;
    QHash<QString, int> recordByIdentity;
    QHash<QString, QStandardItem*> itemByIdentity; // the first cell of each row
};

} // namespace quillbrook
