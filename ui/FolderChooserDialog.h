#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

class QDialogButtonBox;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QStandardItemModel;

namespace quillbrook {

// One folder the chooser offers: its path (empty for the account's top
// level), the text shown for it and its icon.
struct FolderChoice
{
    QString path;
    QString text;
    QIcon icon;
};

// A small dialog that picks one folder of an account. The list narrows as
// the user types into the filter field, and the whole dialog works from that
// field: Up and Down move through the list, Enter chooses, Escape cancels.
class FolderChooserDialog : public QDialog
{
    Q_OBJECT

public:
    FolderChooserDialog(const QString& title, const QList<FolderChoice>& choices,
                        QWidget* parent = nullptr);

    // The path of the folder chosen; meaningful once the dialog was accepted.
    QString chosenFolder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter(const QString& text);
    void chooseCurrent();

    QLineEdit* filterField = nullptr;
    QListView* list = nullptr;
    QStandardItemModel* folders = nullptr;
    QSortFilterProxyModel* shown = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

} // namespace quillbrook
