/*
 * Builds a filterable single-choice folder list. A standard item model holds every choice with its
 * path under PathRole, a private proxy hides rows whose text doesn't contain the filter text, and
 * a list view shows the proxy. The filter field keeps the keyboard focus throughout; an event
 * filter on it forwards navigation keys to the list and turns Enter into a choice. The dialog
 * accepts only while the list has a current row, and chosenFolder reads that row's path.
 */
#include "FolderChooserDialog.h"

#include "UiTexts.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quillbrook {

namespace {

constexpr int PathRole = Qt::UserRole;

// Text as compared by the filter: compatibility forms folded (an input
// method's full-width "ＩＮＢＯＸ" or half-width kana match what the server
// lists) and letter case ignored.
QString comparable(const QString& text)
{
    // The needle and each row's text both pass through this, so "inbox" typed in lower case
    // matches a row shown as "INBOX".
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

// Keeps the rows whose text contains the typed text.
class ContainsFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setNeedle(const QString& text)
    {
        needle = comparable(text);
        // Reruns filterAcceptsRow over every source row with the new needle.
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        // An empty filter shows every folder.
        if (needle.isEmpty())
            return true;
        const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
        // Only column 0 is compared, and the needle may appear anywhere in it, so "box" keeps both
        // "INBOX" and "Outbox".
        return comparable(index.data().toString()).contains(needle);
    }

private:
    QString needle;
};

} // namespace

FolderChooserDialog::FolderChooserDialog(const QString& title, const QList<FolderChoice>& choices,
                                         QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("folderChooser"));
    setWindowTitle(title);
    resize(380, 420);

    filterField = new QLineEdit(this);
    filterField->setObjectName(QStringLiteral("folderChooserFilter"));
    filterField->setPlaceholderText(texts::chooser::filterPlaceholder);
    filterField->setAccessibleName(texts::chooser::filterName);
    filterField->setClearButtonEnabled(true);
    // Lets eventFilter see the field's key presses before the field handles them.
    filterField->installEventFilter(this);

    folders = new QStandardItemModel(this);
    for (const FolderChoice& choice : choices) {
        auto* item = new QStandardItem(choice.icon, choice.text);
        // The path is stored apart from the display text; an empty path stands for the account's
        // top level.
        item->setData(choice.path, PathRole);
        item->setEditable(false);
        folders->appendRow(item);
    }
    shown = new ContainsFilter(this);
    shown->setSourceModel(folders);

    list = new QListView(this);
    list->setObjectName(QStringLiteral("folderChooserList"));
    list->setAccessibleName(texts::chooser::listName);
    list->setModel(shown);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row is taken to be the same height, so the view doesn't measure each one.
    list->setUniformItemSizes(true);
    // Typing goes to the filter field, even after a click into the list.
    list->setFocusPolicy(Qt::NoFocus);
    connect(list, &QListView::activated, this, &FolderChooserDialog::chooseCurrent);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(texts::chooser::choose);
    buttons->button(QDialogButtonBox::Cancel)->setText(texts::chooser::cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderChooserDialog::chooseCurrent);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filterField);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);

    connect(filterField, &QLineEdit::textChanged, this, &FolderChooserDialog::applyFilter);
    // Keeps the Choose button in step with arrow-key moves, which change the current row without
    // going through applyFilter.
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(list->currentIndex().isValid());
    });
    // Runs once with no text so the first folder is current and Choose is enabled from the start;
    // with no choices the button stays disabled.
    applyFilter(QString());
    filterField->setFocus();
}

QString FolderChooserDialog::chosenFolder() const
{
    // The proxy index passes the PathRole request on to the source item; with no current row the
    // result is an empty string, the same as the top-level path.
    return list->currentIndex().data(PathRole).toString();
}

void FolderChooserDialog::applyFilter(const QString& text)
{
    // Filtering can remove the current row from the proxy, which leaves the view's current index
    // invalid.
    static_cast<ContainsFilter*>(shown)->setNeedle(text);
    // The first match is ready for Enter unless the row chosen by arrow keys
    // is still listed.
    if (!list->currentIndex().isValid() && shown->rowCount() > 0)
        list->setCurrentIndex(shown->index(0, 0));
    // With no row left, Choose is disabled and Enter does nothing.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(list->currentIndex().isValid());
}

void FolderChooserDialog::chooseCurrent()
{
    // Enter, the Choose button and activation of a row all end here, so the dialog never accepts
    // without a current row.
    if (list->currentIndex().isValid())
        accept();
}

bool FolderChooserDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == filterField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The list moves while the cursor stays in the field.
            QCoreApplication::sendEvent(list, key);
            // Returning true keeps the field from also handling the key, for example moving its
            // cursor on Up.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            chooseCurrent();
            // Consumed even when no row is current, so the key never reaches the dialog's own
            // Enter handling.
            return true;
        default:
            break;
        }
    }
    // Every other key goes on to the field; Escape, which the field doesn't use, reaches QDialog
    // and cancels.
    return QDialog::eventFilter(watched, event);
}

} // namespace quillbrook
