/*
 * Shows saved-download entries in a read-only, five-column tree view with a context menu on each
 * row. setEntries keeps its own copy of the list, rebuilds every row and stores each entry's list
 * index in the first cell. showMenu reads that index back to find the entry, then either emits
 * sourceRequested or opens the folder that holds the file.
 */
#include "DownloadHistoryDialog.h"

#include "DisplayText.h"
#include "TimeTexts.h"
#include "UiTexts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace quillbrook {

DownloadHistoryDialog::DownloadHistoryDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("downloadHistoryDialog"));
    setWindowTitle(texts::action::downloadHistory);
    auto* layout = new QVBoxLayout(this);
    model = new QStandardItemModel(this);
    model->setHorizontalHeaderLabels({texts::history::source, texts::history::savedOn,
                                      texts::history::path, texts::history::size,
                                      texts::history::mediaType});
    view = new QTreeView(this);
    view->setObjectName(QStringLiteral("downloadHistory"));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QTreeView::customContextMenuRequested, this, &DownloadHistoryDialog::showMenu);
    layout->addWidget(view);
    const QScreen* screen = this->screen();
    // When no screen is known, a fixed 980 by 500 area is used instead; on a 1920 by 1080 screen
    // the dialog starts at 900 by 420, and smaller screens keep an 80-pixel margin.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 980, 500);
    resize(qMin(available.width() - 80, 900), qMin(available.height() - 80, 420));
}

QString DownloadHistoryDialog::sizeText(qint64 bytes)
{
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // Divides by 1000 until the value is below 1000 or the unit is TB, so 1 500 000 bytes give
    // "1.50 MB" and 5e15 bytes stay at "5000.00 TB".
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    // Whole bytes get no decimals, every larger unit two.
    return QString::number(value, 'f', unit == 0 ? 0 : 2) + QLatin1Char(' ') +
           QLatin1String(units[unit]);
}

void DownloadHistoryDialog::setEntries(const QList<DownloadEntry>& list)
{
    entries = list;
    // Old rows are removed first, so each call replaces the list rather than adding to it.
    model->removeRows(0, model->rowCount());
    for (int i = 0; i < entries.size(); ++i) {
        const DownloadEntry& entry = entries.at(i);
        QList<QStandardItem*> row;
        for (const QString& text :
             {displayLine(entry.subject), formatListDate(entry.savedAt, false), entry.path,
              sizeText(entry.size), entry.mime}) {
            auto* item = new QStandardItem(text);
            item->setEditable(false);
            row.append(item);
        }
        // The entry's index in entries, not the view row, ties a row back to its DownloadEntry.
        row.first()->setData(i, Qt::UserRole);
        model->appendRow(row);
    }
    for (int column = 0; column < model->columnCount(); ++column)
        view->resizeColumnToContents(column);
}

void DownloadHistoryDialog::showMenu(const QPoint& position)
{
    const QModelIndex index = view->indexAt(position);
    if (!index.isValid())
        return;
    // The click may land in any column, but only the first cell holds the index, so the row is
    // mapped to column 0.
    const int row = model->index(index.row(), 0).data(Qt::UserRole).toInt();
    // Refuses an index that doesn't fit the current list.
    if (row < 0 || row >= entries.size())
        return;
    // A copy: the list may be replaced while the menu is open.
    const DownloadEntry entry = entries.at(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("downloadHistoryMenu"));
    QAction* source = menu.addAction(texts::history::openSource);
    // Opening the source needs a positive uid, a positive UID validity and a folder name;
    // otherwise the action is shown but disabled.
    source->setEnabled(entry.uid >= 1 && entry.uidValidity >= 1 && !entry.folder.isEmpty());
    QAction* folder = menu.addAction(texts::history::openFolder);
    // Blocks in a local event loop until the menu closes and returns the triggered action, or null
    // when the menu is dismissed.
    QAction* chosen = menu.exec(view->viewport()->mapToGlobal(position));
    if (chosen == source)
        emit sourceRequested(entry);
    else if (chosen == folder)
        // The folder, never the file: a saved attachment is never opened here.
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QFileInfo(entry.path).absoluteDir().absolutePath()));
}

} // namespace quillbrook
