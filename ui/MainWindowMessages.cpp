// The message list of the main window: pages from the store, rows, threads,
// selection, flags, paging controls and keys, header and context menu.

#include "FilterCheckBox.h"
#include "FolderChooserDialog.h"
#include "FolderModel.h"
#include "FolderNames.h"
#include "Icons.h"
#include "KeyMoveWatch.h"
#include "MainWindow.h"
#include "MessageListModel.h"
#include "MessageThreads.h"
#include "MessageTreeView.h"
#include "MessageViewer.h"
#include "PageArrowButton.h"
#include "PageNumberBox.h"
#include "UiTexts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace quillbrook {

namespace {

bool sameIdentity(const MailRecord& a, const MailRecord& b)
{
    return a.accountId == b.accountId && a.folder == b.folder && a.uidValidity == b.uidValidity &&
           a.uid == b.uid && a.storageFolder == b.storageFolder;
}

} // namespace

bool MainWindow::hasIdentityOf(const MailRecord& message, const MailRecord& row) const
{
    return message.accountId == currentAccount && message.folder == currentFolderPath &&
           sameIdentity(message, row);
}

void MainWindow::requestPage(bool firstPage)
{
    if (currentAccount.isEmpty() || currentFolderPath.isEmpty()) {
        ++requestSerial;
        loading = false;
        filterProgress->hide();
        loadedMessage.reset();
        messagesByFolder.clear();
        {
            const QSignalBlocker blocker(pageBox);
            pageBox->setRange(1, 1);
            pageBox->setValue(1);
            pageBox->setEnabled(false);
        }
        updatePagingControls();
        pageRange->setText(texts::window::noPageRange);
        pageCount->setText(QStringLiteral("/ 1"));
        rebuildMessages();
        return;
    }
    if (firstPage) {
        const QSignalBlocker blocker(pageBox);
        pageBox->setValue(1);
    }
    loading = true;
    currentPage = pageBox->value();
    updatePagingControls();
    MailQuery query;
    query.accountId = currentAccount;
    query.folder = currentFolderPath;
    query.search = filterText;
    query.page = pageBox->value();
    query.sortKey = sortKeyForColumn(sortColumn);
    query.sortOrder = Qt::SortOrder(sortOrder);
    query.importantOnly = importantOnlyBox->isChecked();
    query.unreadOnly = unreadOnlyBox->isChecked();
    query.requestId = qint64(++requestSerial);
    query.anchorUid = anchorUid;
    query.anchorUidValidity = anchorUidValidity;
    query.anchorStorageFolder = anchorStorageFolder;
    query.pageSize = pageSize;
    if (firstPage && anchorUid == 0) {
        // A re-sorted or re-filtered list opens at the page holding the
        // selected message.
        const std::optional<MailRecord> current = currentMessage();
        if (current && current->accountId == currentAccount &&
            current->folder == currentFolderPath) {
            query.anchorUid = current->uid;
            query.anchorUidValidity = current->uidValidity;
            query.anchorStorageFolder = current->storageFolder;
        }
    }
    filterProgress->show();
    emit pageRequested(query);
}

void MainWindow::showPage(const MailPage& page)
{
    if (page.query.requestId != qint64(requestSerial) || page.query.accountId != currentAccount ||
        page.query.folder != currentFolderPath)
        return;
    filterProgress->hide();
    loading = false;
    if (!page.error.isEmpty()) {
        pendingEdgeStep = 0;
        pendingRowOffset = -1;
        updatePagingControls();
        if (!loadedMessage)
            viewer->showFailed();
        showStatus(texts::status::searchFailedPrefix + page.error);
        return;
    }
    const int size = qMax(1, page.query.pageSize);
    const qint64 pages = qMax<qint64>(1, (page.total + size - 1) / size);
    {
        const QSignalBlocker blocker(pageBox);
        pageBox->setRange(1, int(qMin<qint64>(pages, INT_MAX)));
        pageBox->setValue(page.query.page);
        pageBox->setEnabled(pages > 1);
    }
    currentPage = pageBox->value();
    updatePagingControls();
    pageCount->setText(QStringLiteral("/ %1").arg(pages));
    const qint64 first = page.total ? qint64(size) * (page.query.page - 1) + 1 : 0;
    const qint64 last = page.total ? first + page.messages.size() - 1 : 0;
    pageRange->setText(texts::window::pageRange.arg(first).arg(last).arg(page.total));

    messagesByFolder.clear();
    messagesByFolder[currentAccount][currentFolderPath] = page.messages;
    if (loadedMessage) {
        bool found = false;
        for (const MailRecord& row : page.messages) {
            if (sameIdentity(row, *loadedMessage)) {
                loadedMessage->seen = row.seen;
                loadedMessage->important = row.important;
                found = true;
                break;
            }
        }
        if (!found)
            loadedMessage.reset();
    }
    rebuildMessages();
    if (pendingRowOffset >= 0 && messageModel->rowCount() > 0)
        selectRowAtOffset(pendingRowOffset);
    pendingRowOffset = -1;
    if (pendingEdgeStep != 0 && messageModel->rowCount() > 0)
        selectRowAtEdge(pendingEdgeStep);
    pendingEdgeStep = 0;
    if (pendingUnreadStep != 0) {
        const int step = pendingUnreadStep;
        pendingUnreadStep = 0;
        if (!selectUnreadOnPage(step, QModelIndex()))
            selectUnread(step);
    }
    if (page.query.anchorUid > 0 && anchorUid > 0) {
        anchorUid = 0;
        showStatus(texts::anchorMissing);
    }
}

void MainWindow::selectRowAtOffset(int offset)
{
    QModelIndex index = messageModel->index(0, MessageListModel::SubjectColumn);
    for (int step = 0; step < offset; ++step) {
        const QModelIndex below = messageList->indexBelow(index);
        if (!below.isValid())
            break;
        index = below;
    }
    index = index.sibling(index.row(), MessageListModel::SubjectColumn);
    messageList->setCurrentIndex(index);
    messageList->scrollTo(index);
}

void MainWindow::selectRowAtEdge(int step)
{
    QModelIndex index;
    if (step > 0) {
        index = messageModel->index(0, MessageListModel::SubjectColumn);
    } else {
        index = messageModel->index(messageModel->rowCount() - 1, 0);
        while (messageList->isExpanded(index) && messageModel->rowCount(index) > 0)
            index = messageModel->index(messageModel->rowCount(index) - 1, 0, index);
        index = index.sibling(index.row(), MessageListModel::SubjectColumn);
    }
    messageList->setCurrentIndex(index);
    messageList->scrollTo(index);
}

void MainWindow::rebuildMessages()
{
    const std::optional<MailRecord> before = currentMessage();
    rebuilding = true;
    currentRecords = messagesByFolder.value(currentAccount).value(currentFolderPath);
    QVector<int> parents(currentRecords.size(), -1);
    if (threadAction->isChecked()) {
        QList<MailRecord> entries = currentRecords;
        const auto held = messagesByFolder.value(currentAccount);
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            if (it.key() != currentFolderPath)
                entries.append(it.value());
        }
        parents = displayParents(threadParents(entries, currentRecords.size()));
    }
    // Rows are updated in place: the current row, the selection, the scroll
    // position and expanded threads stay as they are while their messages
    // stay.
    messageModel->setMessages(currentRecords, parents);

    // A message asked for by an anchor is selected; otherwise the current
    // row stays, or the one of the message shown before if its row moved.
    const QString wanted = anchorUid > 0 ? QString()
                           : before && !messageList->currentIndex().isValid()
                               ? MessageListModel::identity(*before)
                               : QString();
    const bool ignoreStorage = anchorUid > 0 && anchorStorageFolder.isEmpty();
    bool moved = false;
    for (int i = 0; i < currentRecords.size() && (anchorUid > 0 || !wanted.isEmpty()); ++i) {
        const MailRecord& record = currentRecords.at(i);
        const bool match =
            anchorUid > 0
                ? record.uid == anchorUid && record.uidValidity == anchorUidValidity &&
                      record.accountId == currentAccount && record.folder == currentFolderPath &&
                      (ignoreStorage || record.storageFolder == anchorStorageFolder)
                : MessageListModel::identity(record) == wanted;
        if (!match)
            continue;
        messageList->setCurrentIndex(messageModel->indexOfRecord(i));
        anchorUid = 0;
        moved = true;
        break;
    }
    rebuilding = false;
    const QModelIndex selected = messageList->currentIndex();
    if (selected.isValid() && moved) {
        for (QModelIndex up = selected.parent(); up.isValid(); up = up.parent())
            messageList->expand(up);
        messageList->scrollTo(selected);
    }
    replyAction->setEnabled(selected.isValid() && loadedMessage);
    setMessageActionsEnabled(selected.isValid());
    const int row =
        selected.isValid() ? selected.data(MessageListModel::RecordIndexRole).toInt() : -1;
    if (row < 0 || row >= currentRecords.size()) {
        viewer->showEmpty();
        return;
    }
    const MailRecord& record = currentRecords.at(row);
    // The viewer keeps what it shows (and where it was scrolled to) unless
    // the message itself changed.
    if (before && MessageListModel::identity(*before) == MessageListModel::identity(record))
        return;
    if (loadedMessage && hasIdentityOf(*loadedMessage, record)) {
        viewer->showMessage(*loadedMessage);
    } else {
        viewer->showLoading();
        emit messageRequested(record);
    }
}

void MainWindow::messageSelected(const QModelIndex& index)
{
    if (rebuilding)
        return;
    replyAction->setEnabled(index.isValid());
    setMessageActionsEnabled(index.isValid());
    if (keyMoves->active() && index.isValid()) {
        // Arrow keys pass over rows: nothing is loaded or marked read until
        // the cursor rests.
        viewer->showLoading();
        messageRest.start();
        return;
    }
    messageRest.stop();
    openCurrentMessage();
}

void MainWindow::openCurrentMessage()
{
    const QModelIndex index = messageList->currentIndex();
    const int row = index.isValid() ? index.data(MessageListModel::RecordIndexRole).toInt() : -1;
    if (row < 0 || row >= currentRecords.size()) {
        viewer->showEmpty();
        return;
    }
    const MailRecord& record = currentRecords.at(row);
    if (loadedMessage && hasIdentityOf(*loadedMessage, record)) {
        viewer->showMessage(*loadedMessage);
    } else {
        loadedMessage.reset();
        viewer->showLoading();
        replyAction->setEnabled(false);
        emit messageRequested(record);
    }
    const bool clickOnBadge = (QApplication::mouseButtons() & Qt::LeftButton) &&
                              index.column() <= MessageListModel::UnreadColumn;
    if (autoReadAction->isChecked() && !record.seen && !clickOnBadge)
        toggleMessageFlag(row, false, true, true);
}

void MainWindow::showLoadedMessage(const MailRecord& message, const QString& error)
{
    const std::optional<MailRecord> current = currentMessage();
    if (!current || !sameIdentity(message, *current))
        return;
    if (!error.isEmpty()) {
        loadedMessage.reset();
        viewer->showFailed();
        replyAction->setEnabled(false);
        showStatus(error);
        return;
    }
    loadedMessage = message;
    loadedMessage->seen = current->seen;
    loadedMessage->important = current->important;
    viewer->showMessage(*loadedMessage);
    replyAction->setEnabled(true);
}

std::optional<MailRecord> MainWindow::currentMessage() const
{
    const QModelIndex index = messageList->currentIndex();
    if (!index.isValid())
        return std::nullopt;
    const int row = index.data(MessageListModel::RecordIndexRole).toInt();
    if (row < 0 || row >= currentRecords.size())
        return std::nullopt;
    const MailRecord& record = currentRecords.at(row);
    if (loadedMessage && hasIdentityOf(*loadedMessage, record))
        return loadedMessage;
    return record;
}

void MainWindow::revealMessage(const QString& accountId, const QString& folder, qint64 uidValidity,
                               qint64 uid, const QString& storageFolder)
{
    currentAccount = accountId;
    currentFolderPath = folder;
    anchorUid = uid;
    anchorUidValidity = uidValidity;
    anchorStorageFolder = storageFolder;
    filterField->clear();
    filterText.clear();
    {
        const QSignalBlocker important(importantOnlyBox);
        const QSignalBlocker unread(unreadOnlyBox);
        importantOnlyBox->setChecked(false);
        unreadOnlyBox->setChecked(false);
    }
    rebuildFolders();
    requestPage(true);
}

void MainWindow::toggleMessageFlag(int row, bool importantFlag, bool enabled, bool automatic)
{
    const std::optional<MailRecord> before = applyFlag(row, importantFlag, enabled);
    if (!before)
        return;
    if (!importantFlag)
        rebuildFolders(currentAccount);
    if (automatic)
        emit automaticFlagRequested(*before, importantFlag, enabled);
    else
        emit messageFlagRequested(*before, importantFlag, enabled);
}

std::optional<MailRecord> MainWindow::applyFlag(int row, bool importantFlag, bool enabled)
{
    if (row < 0 || row >= currentRecords.size())
        return std::nullopt;
    MailRecord& record = currentRecords[row];
    if ((importantFlag ? record.important : record.seen) == enabled)
        return std::nullopt;
    const MailRecord before = record;
    auto apply = [&](MailRecord& target) {
        if (importantFlag)
            target.important = enabled;
        else
            target.seen = enabled;
    };
    apply(record);
    for (MailRecord& held : messagesByFolder[currentAccount][currentFolderPath]) {
        if (held.uidValidity == record.uidValidity && held.uid == record.uid &&
            held.storageFolder == record.storageFolder)
            apply(held);
    }
    if (loadedMessage && sameIdentity(*loadedMessage, record))
        apply(*loadedMessage);
    if (!importantFlag) {
        for (MailFolder& folder : foldersByAccount[currentAccount]) {
            if (folder.name == currentFolderPath)
                folder.unread = enabled ? qMax<qint64>(0, folder.unread - 1) : folder.unread + 1;
        }
    }
    messageModel->updateMessage(row, record);
    return before;
}

QList<int> MainWindow::selectedRows() const
{
    QSet<int> seen;
    QList<int> rows;
    const QModelIndexList selected = messageList->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const int row = index.data(MessageListModel::RecordIndexRole).toInt();
        if (row >= 0 && row < currentRecords.size() && !seen.contains(row)) {
            seen.insert(row);
            rows.append(row);
        }
    }
    if (rows.isEmpty()) {
        const QModelIndex current = messageList->currentIndex();
        const int row =
            current.isValid() ? current.data(MessageListModel::RecordIndexRole).toInt() : -1;
        if (row >= 0 && row < currentRecords.size())
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<MailRecord> MainWindow::selectedMessages() const
{
    QList<MailRecord> messages;
    const QList<int> rows = selectedRows();
    for (int row : rows) {
        const MailRecord& record = currentRecords.at(row);
        messages.append(loadedMessage && hasIdentityOf(*loadedMessage, record) ? *loadedMessage
                                                                               : record);
    }
    return messages;
}

void MainWindow::setMessageActionsEnabled(bool enabled)
{
    for (QAction* entry : {deleteMessageAction, markReadAction, markUnreadAction,
                           markImportantAction, markNotImportantAction, moveMessagesAction})
        entry->setEnabled(enabled);
}

void MainWindow::flagSelection(bool importantFlag, bool enabled)
{
    QList<MailRecord> changed;
    const QList<int> rows = selectedRows();
    for (int row : rows) {
        if (const std::optional<MailRecord> before = applyFlag(row, importantFlag, enabled))
            changed.append(*before);
    }
    if (changed.isEmpty())
        return;
    if (!importantFlag)
        rebuildFolders(currentAccount);
    // One step to undo, as the moves of one drop are.
    emit messageMoveBatchStarted();
    for (const MailRecord& before : qAsConst(changed))
        emit messageFlagRequested(before, importantFlag, enabled);
    emit messageMoveBatchFinished();
}

void MainWindow::moveSelection()
{
    // Copied before the chooser runs its own event loop; like a drop, the
    // moves carry the messages' identities only.
    QList<MailRecord> identities;
    const QList<MailRecord> messages = selectedMessages();
    for (const MailRecord& message : messages) {
        MailRecord identity;
        identity.accountId = message.accountId;
        identity.folder = message.folder;
        identity.uidValidity = message.uidValidity;
        identity.uid = message.uid;
        identity.storageFolder = message.storageFolder;
        identities.append(identity);
    }
    if (identities.isEmpty())
        return;
    const QString accountId = identities.first().accountId;
    const QString source = identities.first().folder;
    QList<FolderChoice> choices;
    const QStringList& specials = specialFolderNames();
    for (const MailFolder& folder : foldersByAccount.value(accountId)) {
        if (folder.name == source || !isSelectable(folder.flags))
            continue;
        choices.append(
            {folder.name, folder.name, drawFolderIcon(specials.indexOf(folder.name), palette())});
    }
    FolderChooserDialog chooser(texts::chooser::moveMessagesTitle, choices, this);
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QString destination = chooser.chosenFolder();
    emit messageMoveBatchStarted();
    for (const MailRecord& identity : qAsConst(identities))
        emit messageMoveRequested(identity, destination);
    emit messageMoveBatchFinished();
}

void MainWindow::updatePagingControls()
{
    pageBox->setEnabled(!loading && pageBox->maximum() >= 2);
    previousPage->setEnabled(!loading && pageBox->value() > pageBox->minimum());
    nextPage->setEnabled(!loading && pageBox->value() < pageBox->maximum());
}

void MainWindow::pageBoxChanged(int)
{
    if (loading) {
        const QSignalBlocker blocker(pageBox);
        pageBox->setValue(currentPage);
        return;
    }
    requestPage(false);
}

void MainWindow::applyFilter()
{
    filterText = filterField->text();
    requestPage(true);
}

void MainWindow::headerClicked(int section)
{
    if (section > MessageListModel::AttachmentColumn) {
        sortOrder = section == sortColumn && sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                             : Qt::AscendingOrder;
        sortColumn = section;
        requestPage(true);
    }
    messageList->header()->setSortIndicator(sortColumn, Qt::SortOrder(sortOrder));
    emit messageColumnsChanged();
}

QByteArray MainWindow::messageColumnsState() const
{
    return messageList->header()->saveState();
}

void MainWindow::restoreMessageColumns(const QByteArray& state)
{
    QHeaderView* header = messageList->header();
    const QSignalBlocker blocker(header);
    const QByteArray previous = header->saveState();
    const int column = header->restoreState(state) ? header->sortIndicatorSection() : -1;
    if (column < MessageListModel::SubjectColumn || column > MessageListModel::DateColumn) {
        header->restoreState(previous);
        return;
    }
    sortColumn = column;
    sortOrder = header->sortIndicatorOrder();
    requestPage(true);
}

int MainWindow::visibleRowsAbove(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    int count = 0;
    for (QModelIndex above = messageList->indexAbove(index); above.isValid();
         above = messageList->indexAbove(above))
        ++count;
    return count;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == messageList && event->type() == QEvent::KeyPress)
        return handleListKey(static_cast<QKeyEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::handleListKey(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::AltModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        if (loading)
            return true;
        const int target = pageBox->value() + (key == Qt::Key_Left ? -1 : 1);
        if (target < pageBox->minimum() || target > pageBox->maximum())
            return true;
        pendingRowOffset = visibleRowsAbove(messageList->currentIndex());
        pageBox->setValue(target);
        return true;
    }
    const QModelIndex current = messageList->currentIndex();
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Up || key == Qt::Key_Down) &&
        current.isValid()) {
        if (loading)
            return true;
        if (key == Qt::Key_Up && !messageList->indexAbove(current).isValid() &&
            pageBox->value() >= 2) {
            pendingEdgeStep = -1;
            pageBox->setValue(pageBox->value() - 1);
            return true;
        }
        if (key == Qt::Key_Down && !messageList->indexBelow(current).isValid() &&
            pageBox->value() < pageBox->maximum()) {
            pendingEdgeStep = 1;
            pageBox->setValue(pageBox->value() + 1);
            return true;
        }
    }
    return false;
}

bool MainWindow::selectUnreadOnPage(int step, QModelIndex from)
{
    if (messageModel->rowCount() == 0)
        return false;
    QModelIndex at = from;
    if (!at.isValid()) {
        // From the edge of the page: the first row, or the last visible one.
        at = messageModel->index(step > 0 ? 0 : messageModel->rowCount() - 1, 0);
        while (step < 0 && messageList->isExpanded(at) && messageModel->rowCount(at) > 0)
            at = messageModel->index(messageModel->rowCount(at) - 1, 0, at);
    } else {
        at = step > 0 ? messageList->indexBelow(at) : messageList->indexAbove(at);
    }
    for (; at.isValid();
         at = step > 0 ? messageList->indexBelow(at) : messageList->indexAbove(at)) {
        const int row = at.data(MessageListModel::RecordIndexRole).toInt();
        if (row >= 0 && row < currentRecords.size() && !currentRecords.at(row).seen) {
            const QModelIndex cell = at.sibling(at.row(), MessageListModel::SubjectColumn);
            messageList->setCurrentIndex(cell);
            messageList->scrollTo(cell);
            return true;
        }
    }
    return false;
}

void MainWindow::selectUnread(int step)
{
    if (loading)
        return;
    if (selectUnreadOnPage(step, messageList->currentIndex()))
        return;
    // Go on in the neighbouring page, one page at a time.
    const int target = pageBox->value() + step;
    if (target < pageBox->minimum() || target > pageBox->maximum()) {
        showStatus(texts::status::noUnread);
        return;
    }
    pendingUnreadStep = step;
    pageBox->setValue(target);
}

void MainWindow::readOn()
{
    // Space reads on: the body page by page, then the next unread message.
    if (!viewer->scrollBodyPage())
        selectUnread(1);
}

bool MainWindow::isDraftsMessage(const MailRecord& message) const
{
    for (const MailFolder& folder : foldersByAccount.value(message.accountId)) {
        if (folder.name != message.folder || !isSelectable(folder.flags))
            continue;
        if (folder.name == QStringLiteral("Drafts") || hasAttribute(folder.flags, "\\Drafts"))
            return true;
    }
    return false;
}

void MainWindow::editCurrentDraft()
{
    const std::optional<MailRecord> message = currentMessage();
    if (message && isDraftsMessage(*message))
        emit messageComposeRequested(*message, true);
}

void MainWindow::showMessageMenu(const QPoint& position)
{
    const QModelIndex index = messageList->indexAt(position);
    if (!index.isValid())
        return;
    // A click into the selection keeps it: the menu acts on all it holds.
    const QModelIndex cell = index.sibling(index.row(), MessageListModel::SubjectColumn);
    if (messageList->selectionModel()->isSelected(cell))
        messageList->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
    else
        messageList->setCurrentIndex(cell);
    const std::optional<MailRecord> message = currentMessage();
    if (!message)
        return;
    // The message is copied above: the menu runs its own event loop.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("messageMenu"));
    QAction* reply = menu.addAction(texts::action::replyTo);
    reply->setObjectName(QStringLiteral("contextMessageReply"));
    reply->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    QAction* edit = nullptr;
    if (isDraftsMessage(*message)) {
        edit = menu.addAction(texts::action::editMessage);
        edit->setObjectName(QStringLiteral("contextMessageEdit"));
        edit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    }
    QAction* remove = menu.addAction(texts::action::remove);
    remove->setObjectName(QStringLiteral("contextMessageDelete"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    menu.addSeparator();
    // The window's own actions: they act on the selection as their keys do.
    for (QAction* entry :
         {markReadAction, markUnreadAction, markImportantAction, markNotImportantAction})
        menu.addAction(entry);
    menu.addSeparator();
    menu.addAction(moveMessagesAction);
    QAction* chosen = menu.exec(messageList->viewport()->mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == reply)
        emit messageComposeRequested(*message, false);
    else if (edit && chosen == edit)
        emit messageComposeRequested(*message, true);
    else if (chosen == remove)
        confirmMessageDeletion(selectedMessages());
}

} // namespace quillbrook
