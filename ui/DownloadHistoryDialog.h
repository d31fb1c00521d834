#pragma once

#include "Records.h"

#include <QDialog>

class QStandardItemModel;
class QTreeView;

namespace quillbrook {

// The attachments the user saved, with a way back to each file's message
// and to the folder that holds it.
class DownloadHistoryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DownloadHistoryDialog(QWidget* parent = nullptr);

    void setEntries(const QList<quillbrook::DownloadEntry>& entries);
    // "999 B", "1.00 kB", "1.50 MB": decimal units up to TB.
    static QString sizeText(qint64 bytes);

signals:
    void sourceRequested(quillbrook::DownloadEntry entry);

private:
    void showMenu(const QPoint& position);

    QList<DownloadEntry> entries;
    QStandardItemModel* model = nullptr;
    QTreeView* view = nullptr;
};

} // namespace quillbrook
