// The folder tree of the main window: building it from the folder lists,
// its indicators, selection, context menu and in-place renaming.

#include "FolderChooserDialog.h"
#include "FolderModel.h"
#include "FolderNames.h"
#include "Icons.h"
#include "KeyMoveWatch.h"
#include "MainWindow.h"
#include "MessageViewer.h"
#include "UiTexts.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUuid>

#include <memory>

namespace quillbrook {

namespace {

bool isGroupItem(const QStandardItem* item)
{
    return FolderModel::isGroup(item);
}

QString folderItemKey(const QStandardItem* item)
{
    if (!item->parent())
        return QStringLiteral("account");
    if (isGroupItem(item))
        return QStringLiteral("group");
    return QStringLiteral("folder:") + item->data(FolderModel::FolderPathRole).toString();
}

template <typename Visit> void forEachItem(QStandardItem* parent, const Visit& visit)
{
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        visit(child);
        forEachItem(child, visit);
    }
}

// Unread totals bottom-up; returns the item's total.
// Every icon change is an itemChanged and a repaint; most updates change
// nothing, and the icons come from caches, so their keys tell.
void setIconIfChanged(QStandardItem* item, const QIcon& icon)
{
    if (item->icon().cacheKey() != icon.cacheKey())
        item->setIcon(icon);
}

template <typename Value> void putIfChanged(QStandardItem* item, const Value& value, int role)
{
    const QVariant wanted = QVariant::fromValue(value);
    if (item->data(role) != wanted)
        item->setData(wanted, role);
}

// Each item's name with its subtree's unread total, bold while it has any;
// only what differs is set. Returns the item's total.
qint64 applyUnreadTotals(QStandardItem* item)
{
    qint64 total = item->data(FolderModel::UnreadRole).toLongLong();
    for (int row = 0; row < item->rowCount(); ++row)
        total += applyUnreadTotals(item->child(row));
    const QString name = item->data(FolderModel::NameRole).toString();
    putIfChanged(item, total > 0 ? name + QStringLiteral(" (%1)").arg(total) : name,
                 Qt::DisplayRole);
    QFont font = item->font();
    font.setWeight(total >= 1 ? QFont::Bold : QFont::Normal);
    putIfChanged(item, font, Qt::FontRole);
    return total;
}

// Brings `existing` in line with `fresh`, a newly built item for the same
// folder, changing only what differs: a tree that did not change emits
// nothing, and a new unread count changes the rows of its folder and its
// parents. Children are matched by their keys and put in `fresh`'s order;
// rows that are new are moved over from `fresh` and listed in `added`.
void mergeFolderItem(QStandardItem* existing, QStandardItem* fresh, QList<QStandardItem*>& added)
{
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::FontRole),
                     int(FolderModel::AccountIdRole), int(FolderModel::FolderPathRole),
                     int(FolderModel::UnreadRole), int(FolderModel::SeparatorRole),
                     int(FolderModel::GroupRole), int(FolderModel::NameRole)})
        putIfChanged(existing, fresh->data(role), role);
    setIconIfChanged(existing, fresh->icon());
    if (existing->flags() != fresh->flags())
        existing->setFlags(fresh->flags());

    QList<QStandardItem*> wanted;
    for (int row = 0; row < fresh->rowCount(); ++row)
        wanted.append(fresh->child(row));
    for (int position = 0; position < wanted.size(); ++position) {
        QStandardItem* next = wanted.at(position);
        const QString key = folderItemKey(next);
        int found = -1;
        for (int row = position; row < existing->rowCount() && found < 0; ++row) {
            if (folderItemKey(existing->child(row)) == key)
                found = row;
        }
        if (found == position) {
            mergeFolderItem(existing->child(position), next, added);
        } else if (found > position) {
            existing->insertRow(position, existing->takeRow(found));
            mergeFolderItem(existing->child(position), next, added);
        } else {
            existing->insertRow(position, fresh->takeRow(next->row()));
            added.append(next);
        }
    }
    if (existing->rowCount() > wanted.size())
        existing->removeRows(wanted.size(), existing->rowCount() - wanted.size());
}

QStandardItem* folderItem(QStandardItem* accountItem, const QString& path)
{
    if (path.isEmpty())
        return accountItem;
    QStandardItem* found = nullptr;
    forEachItem(accountItem, [&](QStandardItem* item) {
        if (!found && !isGroupItem(item) &&
            item->data(FolderModel::FolderPathRole).toString() == path)
            found = item;
    });
    return found;
}

} // namespace

void MainWindow::rebuildFolders(const QString& onlyAccount)
{
    if (folderEditOpen) {
        // A rename in progress (often a folder just created) must not be cut
        // off by a snapshot; the tree is rebuilt when the edit ends.
        folderRebuildDeferred = true;
        updateFolderIndicators();
        return;
    }
    QStandardItem* root = folderModel->invisibleRootItem();
    int onlyRow = -1;
    if (!onlyAccount.isEmpty() && !folderRebuildDeferred) {
        for (int row = 0; row < root->rowCount(); ++row) {
            if (root->child(row)->data(FolderModel::AccountIdRole).toString() == onlyAccount)
                onlyRow = row;
        }
        int index = 0;
        while (index < accounts.size() && accounts.at(index).id != onlyAccount)
            ++index;
        // Only a row standing where the account list puts it can be replaced.
        if (onlyRow != index || root->rowCount() != accounts.size())
            onlyRow = -1;
    }
    if (folderRebuildDeferred)
        treeFolders.clear();
    folderRebuildDeferred = false;
    rebuilding = true;
    const int scroll = folderTree->verticalScrollBar()->value();
    QStandardItem* selected = nullptr;
    // Items new to the tree open, except the group of ordinary folders;
    // items that stay keep whatever the user did with them.
    QList<QStandardItem*> added;
    bool sameAccounts = root->rowCount() == accounts.size();
    for (int row = 0; sameAccounts && row < accounts.size(); ++row)
        sameAccounts =
            root->child(row)->data(FolderModel::AccountIdRole).toString() == accounts.at(row).id;
    if (sameAccounts) {
        for (int row = 0; row < accounts.size(); ++row) {
            if (onlyRow >= 0 && row != onlyRow)
                continue;
            if (updateUnreadInPlace(row, selected))
                continue;
            QStandardItem* chosen = nullptr;
            std::unique_ptr<QStandardItem> fresh(buildAccountItem(accounts.at(row), chosen));
            const QString chosenPath =
                chosen ? chosen->data(FolderModel::FolderPathRole).toString() : QString();
            mergeFolderItem(root->child(row), fresh.get(), added);
            treeFolders.insert(accounts.at(row).id, foldersByAccount.value(accounts.at(row).id));
            if (chosen)
                selected = folderItem(root->child(row), chosenPath);
        }
    } else {
        // Accounts came, went or moved: the whole tree is built anew.
        folderModel->removeRows(0, folderModel->rowCount());
        treeFolders.clear();
        for (const Account& account : qAsConst(accounts)) {
            QStandardItem* item = buildAccountItem(account, selected);
            folderModel->appendRow(item);
            added.append(item);
            treeFolders.insert(account.id, foldersByAccount.value(account.id));
        }
    }
    if (selected && folderTree->currentIndex() != selected->index())
        folderTree->setCurrentIndex(selected->index());
    for (QStandardItem* item : qAsConst(added)) {
        folderTree->expandRecursively(item->index());
        const auto close = [&](QStandardItem* inner) {
            if (inner->hasChildren() && isGroupItem(inner))
                folderTree->collapse(inner->index());
        };
        close(item);
        forEachItem(item, close);
    }
    updateFolderIndicators(onlyRow);
    folderTree->verticalScrollBar()->setValue(scroll);
    rebuilding = false;
    updateFolderActions();
}

QStandardItem* MainWindow::buildAccountItem(const Account& account, QStandardItem*& selected)
{
    const QStringList& specials = specialFolderNames();
    auto* accountItem = new QStandardItem(account.email);
    accountItem->setEditable(false);
    accountItem->setDragEnabled(true);
    accountItem->setDropEnabled(true);
    accountItem->setData(account.id, FolderModel::AccountIdRole);
    accountItem->setData(account.email, FolderModel::NameRole);
    accountItem->setToolTip(accountToolTip(account.id));
    auto* group = new QStandardItem(drawFolderIcon(-1, palette()), texts::window::folderGroup);
    group->setEditable(false);
    group->setSelectable(false);
    group->setDragEnabled(false);
    group->setDropEnabled(false);
    group->setData(account.id, FolderModel::AccountIdRole);
    group->setData(true, FolderModel::GroupRole);
    group->setData(group->text(), FolderModel::NameRole);

    QHash<QString, QStandardItem*> byPath;
    for (const MailFolder& folder : foldersByAccount.value(account.id)) {
        const QStringList parts = folder.separator.isNull() ? QStringList{folder.name}
                                                            : folder.name.split(folder.separator);
        const int special = specials.indexOf(parts.first());
        QStandardItem* parent = special >= 0 ? accountItem : group;
        QString path;
        for (int i = 0; i < parts.size(); ++i) {
            path = i == 0 ? parts.at(0) : path + folder.separator + parts.at(i);
            QStandardItem*& item = byPath[path];
            if (!item) {
                item = new QStandardItem(drawFolderIcon(i == 0 ? special : -1, palette()),
                                         parts.at(i));
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                               Qt::ItemIsDropEnabled);
                item->setData(account.id, FolderModel::AccountIdRole);
                item->setData(path, FolderModel::FolderPathRole);
                item->setData(parts.at(i), FolderModel::NameRole);
                item->setData(folder.separator.isNull() ? QString() : QString(folder.separator),
                              FolderModel::SeparatorRole);
                parent->appendRow(item);
            }
            parent = item;
        }
        QStandardItem* item = byPath.value(folder.name);
        item->setData(folder.unread, FolderModel::UnreadRole);
        if (!isSelectable(folder.flags))
            item->setSelectable(false);
        if (account.id == currentAccount && folder.name == currentFolderPath &&
            item->isSelectable())
            selected = item;
    }
    // Special folders first, in their fixed order, then the group.
    for (const QString& name : specials) {
        for (int row = 0; row < accountItem->rowCount(); ++row) {
            if (accountItem->child(row)->data(FolderModel::FolderPathRole).toString() == name) {
                accountItem->appendRow(accountItem->takeRow(row));
                break;
            }
        }
    }
    accountItem->appendRow(group);
    applyUnreadTotals(accountItem);
    return accountItem;
}

QString MainWindow::accountToolTip(const QString& accountId) const
{
    if (!lastErrors.contains(accountId))
        return {};
    const QString tip = texts::window::lastRefreshFailedPrefix + lastErrors.value(accountId);
    return QStringLiteral("<qt>") + tip.toHtmlEscaped() + QStringLiteral("</qt>");
}

// When an account's folders differ from what its branch was built from in
// unread counts only (a message read, the store's echo of it, a sync that
// found new mail), the counts change where they stand: no branch is built.
bool MainWindow::updateUnreadInPlace(int row, QStandardItem*& selected)
{
    const Account& account = accounts.at(row);
    const auto built = treeFolders.constFind(account.id);
    const QList<MailFolder> folders = foldersByAccount.value(account.id);
    QStandardItem* accountItem = folderModel->invisibleRootItem()->child(row);
    if (built == treeFolders.constEnd() || built->size() != folders.size() ||
        accountItem->toolTip() != accountToolTip(account.id))
        return false;
    QHash<QString, qint64> changed;
    for (int i = 0; i < folders.size(); ++i) {
        const MailFolder& before = built->at(i);
        const MailFolder& now = folders.at(i);
        if (before.name != now.name || before.separator != now.separator ||
            before.flags != now.flags)
            return false;
        if (before.unread != now.unread)
            changed.insert(now.name, now.unread);
    }
    if (!changed.isEmpty()) {
        forEachItem(accountItem, [&](QStandardItem* item) {
            const auto count =
                changed.constFind(item->data(FolderModel::FolderPathRole).toString());
            if (!isGroupItem(item) && count != changed.constEnd())
                putIfChanged(item, *count, FolderModel::UnreadRole);
        });
        applyUnreadTotals(accountItem);
        treeFolders.insert(account.id, folders);
    }
    if (account.id == currentAccount) {
        QStandardItem* current = folderItem(accountItem, currentFolderPath);
        if (current && current->isSelectable())
            selected = current;
    }
    return true;
}

void MainWindow::scheduleFolderRebuild()
{
    folderEditOpen = false;
    // An edit may have changed an item's text or added one: the tree is
    // brought back in line item by item, not by counts alone.
    QTimer::singleShot(0, this, [this] {
        treeFolders.clear();
        rebuildFolders();
    });
}

void MainWindow::updateFolderIndicators(int onlyRow)
{
    // Icon changes emit itemChanged; an open rename must not read them as
    // the end of the edit.
    const bool wasRebuilding = rebuilding;
    rebuilding = true;
    QStandardItem* root = folderModel->invisibleRootItem();
    for (int row = 0; row < root->rowCount(); ++row) {
        if (onlyRow >= 0 && row != onlyRow)
            continue;
        QStandardItem* accountItem = root->child(row);
        const QString id = accountItem->data(FolderModel::AccountIdRole).toString();
        QIcon icon;
        if (busyAccounts.contains(id) || syncingFolders.contains(id))
            icon = busyIcon;
        else if (lastErrors.contains(id))
            icon = warningIcon;
        setIconIfChanged(accountItem, icon);
        updateItemIndicators(accountItem, id);
    }
    rebuilding = wasRebuilding;
}

void MainWindow::updateItemIndicators(QStandardItem* parent, const QString& accountId)
{
    const QSet<QString> syncing = syncingFolders.value(accountId);
    const QStringList& specials = specialFolderNames();
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* item = parent->child(row);
        // Touching the item being renamed would reset the editor's text.
        if (!isGroupItem(item) && !item->data(FolderModel::EditingRole).toBool()) {
            const QString path = item->data(FolderModel::FolderPathRole).toString();
            if (syncing.contains(path))
                setIconIfChanged(item, style()->standardIcon(QStyle::SP_BrowserReload));
            else
                setIconIfChanged(
                    item,
                    drawFolderIcon(parent->parent() ? -1 : specials.indexOf(path), palette()));
        }
        updateItemIndicators(item, accountId);
    }
}

void MainWindow::folderSelected(const QModelIndex& index)
{
    if (rebuilding || !index.isValid() || index.data(FolderModel::GroupRole).toBool() ||
        (QApplication::mouseButtons() & Qt::RightButton))
        return;
    if (index.data(FolderModel::AccountIdRole).toString().isEmpty())
        return;
    if (keyMoves->active()) {
        folderRest.start();
        return;
    }
    folderRest.stop();
    openCurrentFolder();
}

void MainWindow::openCurrentFolder()
{
    const QModelIndex index = folderTree->currentIndex();
    if (!index.isValid() || index.data(FolderModel::GroupRole).toBool())
        return;
    const QString accountId = index.data(FolderModel::AccountIdRole).toString();
    if (accountId.isEmpty())
        return;
    const QString path = index.data(FolderModel::FolderPathRole).toString();
    currentAccount = accountId;
    currentFolderPath = path;
    anchorUid = 0;
    anchorUidValidity = 0;
    loadedMessage.reset();
    viewer->showLoading();
    requestPage(true);
    composeAction->setEnabled(!path.isEmpty());
    if (!path.isEmpty())
        emit refreshRequested(accountId, path);
}

void MainWindow::showFolderMenu(const QPoint& position)
{
    const QModelIndex index = folderTree->indexAt(position);
    QStandardItem* item = folderModel->itemFromIndex(index);
    if (!item || isGroupItem(item))
        return;
    // Everything the handlers need is copied now: the menu and the boxes run
    // their own event loops, and a snapshot arriving meanwhile rebuilds the
    // model and frees `item`.
    const QString accountId = item->data(FolderModel::AccountIdRole).toString();
    const QString path = item->data(FolderModel::FolderPathRole).toString();
    const bool isAccount = !item->parent();
    const bool selectable = item->isSelectable();
    item = nullptr;
    const Account* account = findAccount(accountId);
    const bool smtpOAuth = account && account->smtp.authentication == Authentication::OAuth2;
    const bool imapOAuth = account && account->imap.authentication == Authentication::OAuth2;

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("folderMenu"));
    QAction* create = menu.addAction(texts::action::newFolder);
    menu.addSeparator();
    QAction* recent = menu.addAction(texts::action::fetchRecent);
    recent->setObjectName(QStringLiteral("targetRecentRefresh"));
    QAction* full = menu.addAction(texts::action::fetchAll);
    full->setObjectName(QStringLiteral("targetFullRefresh"));
    const bool canRefresh = !refreshing && (isAccount || selectable);
    recent->setEnabled(canRefresh);
    full->setEnabled(canRefresh);
    menu.addSeparator();
    QAction* edit =
        menu.addAction(isAccount ? texts::action::editAccount : texts::action::renameFolder);
    QAction* remove =
        menu.addAction(isAccount ? texts::action::deleteAccount : texts::action::remove);
    menu.addSeparator();
    QAction* smtpReauth = menu.addAction(texts::action::reauthorizeSmtp);
    smtpReauth->setVisible(isAccount);
    smtpReauth->setEnabled(smtpOAuth);
    QAction* imapReauth = menu.addAction(texts::action::reauthorizeImap);
    imapReauth->setVisible(isAccount);
    imapReauth->setEnabled(imapOAuth);
    // The folder menu's entries, for the item clicked (which need not be the
    // one the tree shows as current).
    const auto addLike = [&menu](const QAction* model) {
        QAction* entry = menu.addAction(model->text());
        entry->setShortcut(model->shortcut());
        return entry;
    };
    menu.addSeparator();
    QAction* moveFolder = addLike(moveFolderAction);
    moveFolder->setObjectName(QStringLiteral("targetMoveFolder"));
    moveFolder->setVisible(!isAccount);
    moveFolder->setEnabled(canMoveFolder(accountId, path));
    const int row = accountRow(accountId);
    QAction* up = addLike(accountUpAction);
    up->setObjectName(QStringLiteral("targetAccountUp"));
    up->setVisible(isAccount);
    up->setEnabled(row > 0);
    QAction* down = addLike(accountDownAction);
    down->setObjectName(QStringLiteral("targetAccountDown"));
    down->setVisible(isAccount);
    down->setEnabled(row >= 0 && row < folderModel->rowCount() - 1);

    QAction* chosen = menu.exec(folderTree->viewport()->mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == create || chosen == edit) {
        if (chosen == edit && isAccount) {
            emit editAccountRequested(accountId);
            return;
        }
        // Find the item again: the tree may have been rebuilt meanwhile.
        QStandardItem* target = findFolderItem(accountId, path);
        if (target)
            beginFolderEdit(target, chosen == create);
        return;
    }
    if (chosen == recent || chosen == full) {
        emit targetRefreshRequested(accountId, path, chosen == full);
        return;
    }
    if (chosen == moveFolder) {
        chooseFolderParent(accountId, path);
        return;
    }
    if (chosen == up || chosen == down) {
        moveAccountBy(accountId, chosen == up ? -1 : 1);
        return;
    }
    if (chosen == smtpReauth || chosen == imapReauth) {
        emit reauthorizeRequested(accountId,
                                  chosen == smtpReauth ? ServerSide::Smtp : ServerSide::Imap);
        return;
    }
    if (chosen == remove) {
        QMessageBox box(QMessageBox::Warning, texts::deleteConfirmationTitle,
                        isAccount ? texts::window::deleteAccountQuestion
                                  : texts::window::deleteFolderQuestion,
                        QMessageBox::Yes | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("deleteConfirmation"));
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Cancel);
        if (box.exec() != QMessageBox::Yes)
            return;
        if (isAccount)
            emit deleteAccountRequested(accountId);
        else
            emit folderOperationRequested(accountId, FolderOperation::Delete, path, QString());
    }
}

void MainWindow::updateFolderActions()
{
    const QModelIndex index = folderTree->currentIndex();
    const QString accountId = index.data(FolderModel::AccountIdRole).toString();
    const bool group = index.data(FolderModel::GroupRole).toBool();
    moveFolderAction->setEnabled(
        !group && canMoveFolder(accountId, index.data(FolderModel::FolderPathRole).toString()));
    const int row = accountRow(accountId);
    accountUpAction->setEnabled(row > 0);
    accountDownAction->setEnabled(row >= 0 && row < folderModel->rowCount() - 1);
}

bool MainWindow::canMoveFolder(const QString& accountId, const QString& path) const
{
    // Without a delimiter there is no hierarchy to move a folder in.
    return !accountId.isEmpty() && !path.isEmpty() && !delimiterOf(accountId, path).isNull();
}

int MainWindow::accountRow(const QString& accountId) const
{
    for (int row = 0; !accountId.isEmpty() && row < folderModel->rowCount(); ++row) {
        if (folderModel->item(row)->data(FolderModel::AccountIdRole).toString() == accountId)
            return row;
    }
    return -1;
}

void MainWindow::chooseFolderParent(const QString& accountId, const QString& path)
{
    if (!canMoveFolder(accountId, path))
        return;
    const QChar separator = delimiterOf(accountId, path);
    const QStringList& specials = specialFolderNames();
    // The folder can't move below itself; any other folder or the top level
    // can hold it, as on a drop.
    QList<FolderChoice> choices{
        {QString(), texts::chooser::topLevel, drawFolderIcon(-1, palette())}};
    for (const MailFolder& folder : foldersByAccount.value(accountId)) {
        if (!folderMatches(folder.name, path, separator))
            choices.append({folder.name, folder.name,
                            drawFolderIcon(specials.indexOf(folder.name), palette())});
    }
    FolderChooserDialog chooser(texts::chooser::moveFolderTitle, choices, this);
    if (chooser.exec() != QDialog::Accepted)
        return;
    emit folderMoveRequested(accountId, path, chooser.chosenFolder(), separator);
}

void MainWindow::moveAccountBy(const QString& accountId, int step)
{
    const int row = accountRow(accountId);
    const int target = row + step;
    if (row < 0 || target < 0 || target >= folderModel->rowCount())
        return;
    // The account's rows leave the model and come back: what was open stays
    // open, and the tree keeps its current item without opening another
    // folder on the way.
    QStandardItem* moving = folderModel->item(row);
    QList<QStandardItem*> open;
    if (folderTree->isExpanded(moving->index()))
        open.append(moving);
    forEachItem(moving, [&](QStandardItem* item) {
        if (folderTree->isExpanded(item->index()))
            open.append(item);
    });
    QStandardItem* current = folderModel->itemFromIndex(folderTree->currentIndex());
    rebuilding = true;
    folderModel->moveAccount(row, target);
    for (QStandardItem* item : qAsConst(open))
        folderTree->expand(item->index());
    if (current)
        folderTree->setCurrentIndex(current->index());
    rebuilding = false;
    updateFolderActions();
}

QStandardItem* MainWindow::findFolderItem(const QString& accountId, const QString& folder) const
{
    QStandardItem* found = nullptr;
    QStandardItem* root = folderModel->invisibleRootItem();
    for (int row = 0; row < root->rowCount() && !found; ++row) {
        QStandardItem* accountItem = root->child(row);
        if (accountItem->data(FolderModel::AccountIdRole).toString() != accountId)
            continue;
        if (folder.isEmpty())
            return accountItem;
        forEachItem(accountItem, [&](QStandardItem* item) {
            if (!found && !isGroupItem(item) &&
                item->data(FolderModel::FolderPathRole).toString() == folder)
                found = item;
        });
    }
    return found;
}

QChar MainWindow::delimiterOf(const QString& accountId, const QString& folder) const
{
    const QList<MailFolder> folders = foldersByAccount.value(accountId);
    if (folder.isEmpty())
        return folders.isEmpty() ? QChar() : folders.first().separator;
    for (const MailFolder& entry : folders) {
        if (entry.name == folder)
            return entry.separator;
    }
    return QChar();
}

void MainWindow::beginFolderEdit(QStandardItem* item, bool create)
{
    const QString accountId = item->data(FolderModel::AccountIdRole).toString();
    const QString path = item->data(FolderModel::FolderPathRole).toString();
    const QChar delimiter = delimiterOf(accountId, path);
    if (create) {
        if (!path.isEmpty() && delimiter.isNull()) {
            showStatus(texts::status::noChildFolders);
            return;
        }
        const QString prefix = path.isEmpty() ? QString() : path + delimiter;
        const QString name = prefix + texts::window::newFolderNamePrefix +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        pendingSelectionAccount = accountId;
        pendingSelectionFolder = name;
        emit folderOperationRequested(accountId, FolderOperation::Create, QString(), name);
        return;
    }
    rebuilding = true;
    const int cut = delimiter.isNull() ? -1 : path.lastIndexOf(delimiter);
    const QString prefix = cut >= 0 ? path.left(cut + 1) : QString();
    item->setText(path.mid(prefix.size()));
    item->setData(prefix, FolderModel::RenamePrefixRole);
    item->setData(delimiter.isNull() ? QString() : QString(delimiter), FolderModel::SeparatorRole);
    item->setEditable(true);
    item->setData(true, FolderModel::EditingRole);
    rebuilding = false;
    folderTree->expand(item->index());
    folderEditOpen = true;
    folderTree->edit(item->index());
}

void MainWindow::openPendingFolderForRename(const QString& accountId, const QString& folder)
{
    QStandardItem* item = findFolderItem(accountId, folder);
    if (!item)
        return;
    folderTree->setCurrentIndex(item->index());
    beginFolderEdit(item, false);
}

void MainWindow::commitFolderRename(QStandardItem* item)
{
    if (rebuilding || !item->data(FolderModel::EditingRole).toBool())
        return;
    const QString name = item->text().trimmed();
    item->setData(false, FolderModel::EditingRole);
    const QString separator = item->data(FolderModel::SeparatorRole).toString();
    const bool invalid = name.isEmpty() || name.contains(QLatin1Char('\r')) ||
                         name.contains(QLatin1Char('\n')) || name.contains(QChar(0)) ||
                         (!separator.isEmpty() && name.contains(separator));
    if (invalid) {
        showStatus(texts::status::invalidFolderName);
    } else {
        const QString oldPath = item->data(FolderModel::FolderPathRole).toString();
        const QString newPath = item->data(FolderModel::RenamePrefixRole).toString() + name;
        if (newPath != oldPath)
            emit folderOperationRequested(item->data(FolderModel::AccountIdRole).toString(),
                                          FolderOperation::Rename, oldPath, newPath);
    }
    scheduleFolderRebuild();
}

QChar MainWindow::folderSeparator(const QString& accountId, const QString& folder) const
{
    const QList<MailFolder> folders = foldersByAccount.value(accountId);
    for (const MailFolder& entry : folders) {
        if (entry.name == folder)
            return entry.separator;
    }
    return folders.isEmpty() ? QLatin1Char('/') : folders.first().separator;
}

void MainWindow::followFolderMove(const QString& accountId, const QString& oldPath,
                                  const QString& newPath)
{
    if (accountId != currentAccount)
        return;
    QChar delimiter;
    for (const MailFolder& entry : foldersByAccount.value(accountId)) {
        if (entry.name == oldPath)
            delimiter = entry.separator;
    }
    if (!folderMatches(currentFolderPath, oldPath, delimiter))
        return;
    currentFolderPath = renamedFolder(currentFolderPath, oldPath, newPath, delimiter);
    loadedMessage.reset();
    requestPage(false);
}

} // namespace quillbrook
