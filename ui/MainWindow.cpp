/*
 * Builds the main window from an action table, a folder tree, a message list with its filter and
 * page bar, and a viewer, and keeps per-account state: folders, cached messages, errors, busy
 * accounts, syncing folders and progress. User commands mostly leave as signals; outside code
 * reports back through setAccounts, applySnapshot, setAccountBusy, showSyncProgress and
 * finishFolderSync, which fill that state and rebuild the tree or list. Timers pace the work: a
 * one-second age label, a progress re-show, auto refresh, 150 ms rests and a 500 ms column settle.
 * Closing hides into the tray, waits for an open composer, or quits.
 */
#include "MainWindow.h"

#include "AboutDialog.h"
#include "BadgeDelegate.h"
#include "ComposeDialog.h"
#include "Diagnostics.h"
#include "FilterCheckBox.h"
#include "FolderModel.h"
#include "Icons.h"
#include "InputMethodGuard.h"
#include "KeyMoveWatch.h"
#include "MessageListModel.h"
#include "MessageTreeView.h"
#include "MessageViewer.h"
#include "PageArrowButton.h"
#include "PageNumberBox.h"
#include "TextUndoRouter.h"
#include "TimeTexts.h"
#include "UiTexts.h"
#include "VisibleSplitter.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QVBoxLayout>

namespace quillbrook {

namespace {

// One row of the table in createActions; a row with empty text is a menu separator, and its null
// objectName and member are never used.
struct ActionSpec
{
    QString menu;
    QString text; // empty: a separator
    const char* objectName;
    // Pointer to the MainWindow field that receives the created action, so one loop fills every
    // action field.
    QAction* MainWindow::*member;
    QKeySequence shortcut;
    // Starting state only; actions that start disabled are switched on elsewhere, as setAccounts,
    // setRefreshing and updateUndoActions do.
    bool enabled;
    bool checkable;
};

// Time spent so far, e.g. "7秒", "2分5秒", "1時間3分".
QString elapsedText(qint64 milliseconds)
{
    // Whole seconds, truncated: 125000 ms gives 125 s, so minutes 2 and seconds 5; 3780000 ms
    // gives 3780 s, so hours 1 and minutes 3780/60 % 60 = 3, with the seconds dropped.
    const qint64 seconds = milliseconds / 1000;
    if (seconds < 60)
        return texts::time::seconds.arg(seconds);
    if (seconds < 3600)
        return texts::time::minutesSeconds.arg(seconds / 60).arg(seconds % 60);
    return texts::time::hoursMinutes.arg(seconds / 3600).arg(seconds / 60 % 60);
}

} // namespace

MainWindow::MainWindow(bool trayEnabled, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillbrook"));
    setWindowIcon(drawWindowIcon());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Up to 1100×760, but 80 px inside the screen's free area when that is tighter: 1024×700
        // available gives 944×620.
        resize(qMin(1100, available.width() - 80), qMin(760, available.height() - 80));
    } else {
        resize(1100, 760);
    }
    // busyIcon and warningIcon come from the current style; changeEvent fetches them again when
    // the style or palette changes.
    refreshStyleIcons();
    // Actions come first: createPanes attaches them by their fields to the folder tree, message
    // list and viewer.
    createActions();
    createPanes();

    lastUpdateLabel = new QLabel(texts::window::neverUpdated, this);
    lastUpdateLabel->setObjectName(QStringLiteral("lastUpdateLabel"));
    statusBar()->addPermanentWidget(lastUpdateLabel, 0);
    // Ticks each second for the life of the window; refreshLastUpdateLabel does nothing until a
    // synchronized snapshot sets lastUpdate.
    lastUpdateClock.setInterval(1000);
    connect(&lastUpdateClock, &QTimer::timeout, this, &MainWindow::refreshLastUpdateLabel);
    lastUpdateClock.start();
    showStatus(texts::status::accountsLoading);

    // Re-shows the latest progress line only while that folder is still syncing, so remaining or
    // elapsed time is recomputed between reports; showProgressText restarts this timer on each
    // write, keeping a tick a full period after the last text.
    progressClock.setInterval(2950);
    progressClock.setTimerType(Qt::PreciseTimer);
    connect(&progressClock, &QTimer::timeout, this, [this] {
        if (syncingFolders.value(progressAccountId).contains(progressFolder))
            showProgressText(progressAccountId, progressFolder);
    });
    progressClock.start();

    // Interval until applySettings replaces it; only the auto-refresh action starts or stops the
    // timer, and a tick during a refresh is skipped, not queued.
    autoRefreshTimer.setInterval(30000);
    connect(&autoRefreshTimer, &QTimer::timeout, this, [this] {
        if (!refreshing)
            emit refreshAllRequested();
    });

    // Without a tray icon trayIcon stays unset, and closeEvent never hides the window.
    if (trayEnabled && QSystemTrayIcon::isSystemTrayAvailable())
        createTrayIcon();
}

// textUndo goes before the widget children are destroyed.
MainWindow::~MainWindow()
{
    // The focus moves while the widgets go: the actions no longer follow it.
    delete textUndo;
}

void MainWindow::createActions()
{
    const ActionSpec specs[] = {
        {texts::menu::edit, texts::action::undo, "undoAction", &MainWindow::undoAction,
         QKeySequence(Qt::CTRL | Qt::Key_Z), false, false},
        {texts::menu::edit, texts::action::redo, "redoAction", &MainWindow::redoAction,
         QKeySequence(Qt::CTRL | Qt::Key_Y), false, false},
        {texts::menu::edit, texts::action::filterSearch, "filterSearchAction",
         &MainWindow::filterSearchAction, QKeySequence(Qt::ALT | Qt::Key_F), true, false},
        {texts::menu::edit, texts::action::bodySearch, "bodySearchAction",
         &MainWindow::bodySearchAction, QKeySequence(Qt::CTRL | Qt::Key_F), true, false},
        {texts::menu::view, texts::action::thread, "threadAction", &MainWindow::threadAction,
         QKeySequence(Qt::CTRL | Qt::Key_T), false, true},
        {texts::menu::view, QString(), nullptr, nullptr, QKeySequence(), false, false},
        {texts::menu::view, texts::action::nextUnread, "nextUnreadAction",
         &MainWindow::nextUnreadAction, QKeySequence(Qt::Key_N), true, false},
        {texts::menu::view, texts::action::previousUnread, "previousUnreadAction",
         &MainWindow::previousUnreadAction, QKeySequence(Qt::Key_P), true, false},
        {texts::menu::view, texts::action::readOn, "readOnAction", &MainWindow::readOnAction,
         QKeySequence(Qt::Key_Space), true, false},
        {texts::menu::mail, texts::action::currentFolderRefresh, "currentFolderRefreshAction",
         &MainWindow::currentFolderRefreshAction, QKeySequence(Qt::Key_F5), true, false},
        {texts::menu::mail, texts::action::refresh, "refreshAction", &MainWindow::refreshAction,
         QKeySequence(), false, false},
        {texts::menu::mail, texts::action::fullRefresh, "fullRefreshAction",
         &MainWindow::fullRefreshAction, QKeySequence(), false, false},
        {texts::menu::mail, texts::action::cancelRefresh, "cancelRefreshAction",
         &MainWindow::cancelRefreshAction, QKeySequence(), false, false},
        {texts::menu::mail, texts::action::autoRefresh, "autoRefreshAction",
         &MainWindow::autoRefreshAction, QKeySequence(), false, true},
        {texts::menu::mail, texts::action::autoRead, "autoReadAction", &MainWindow::autoReadAction,
         QKeySequence(), false, true},
        {texts::menu::mail, QString(), nullptr, nullptr, QKeySequence(), false, false},
        {texts::menu::mail, texts::action::compose, "composeAction", &MainWindow::composeAction,
         QKeySequence(Qt::CTRL | Qt::Key_N), false, false},
        {texts::menu::mail, texts::action::reply, "replyAction", &MainWindow::replyAction,
         QKeySequence(Qt::CTRL | Qt::Key_R), false, false},
        {texts::menu::mail, texts::action::remove, "deleteMessageAction",
         &MainWindow::deleteMessageAction, QKeySequence(Qt::Key_Delete), false, false},
        {texts::menu::mail, QString(), nullptr, nullptr, QKeySequence(), false, false},
        {texts::menu::mail, texts::action::markRead, "markReadAction", &MainWindow::markReadAction,
         QKeySequence(Qt::Key_R), false, false},
        {texts::menu::mail, texts::action::markUnread, "markUnreadAction",
         &MainWindow::markUnreadAction, QKeySequence(Qt::Key_U), false, false},
        {texts::menu::mail, texts::action::markImportant, "markImportantAction",
         &MainWindow::markImportantAction, QKeySequence(Qt::Key_I), false, false},
        {texts::menu::mail, texts::action::markNotImportant, "markNotImportantAction",
         &MainWindow::markNotImportantAction, QKeySequence(Qt::SHIFT | Qt::Key_I), false, false},
        {texts::menu::mail, texts::action::moveMessages, "moveMessagesAction",
         &MainWindow::moveMessagesAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), false,
         false},
        {texts::menu::folder, texts::action::moveFolder, "moveFolderAction",
         &MainWindow::moveFolderAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), false,
         false},
        {texts::menu::folder, QString(), nullptr, nullptr, QKeySequence(), false, false},
        {texts::menu::folder, texts::action::accountUp, "accountUpAction",
         &MainWindow::accountUpAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Up), false,
         false},
        {texts::menu::folder, texts::action::accountDown, "accountDownAction",
         &MainWindow::accountDownAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down), false,
         false},
        {texts::menu::tools, texts::action::downloadHistory, "downloadHistoryAction",
         &MainWindow::downloadHistoryAction, QKeySequence(Qt::CTRL | Qt::Key_D), false, false},
        {texts::menu::settings, texts::action::addAccount, "addAccountAction",
         &MainWindow::addAccountAction, QKeySequence(), false, false},
        {texts::menu::settings, texts::action::systemSettings, "systemSettingsAction",
         &MainWindow::systemSettingsAction, QKeySequence(), true, false},
        {texts::menu::help, texts::action::about, "aboutAction", &MainWindow::aboutAction,
         QKeySequence(), true, false},
    };
    // Menus are keyed by title: the reference into the hash is null the first time a title
    // appears, so each menu is added to the bar once, in the order its first row comes.
    QHash<QString, QMenu*> menus;
    for (const ActionSpec& spec : specs) {
        QMenu*& menu = menus[spec.menu];
        if (!menu)
            menu = menuBar()->addMenu(spec.menu);
        if (spec.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        auto* entry = new QAction(spec.text, this);
        entry->setObjectName(QLatin1String(spec.objectName));
        entry->setStatusTip(entry->text());
        entry->setShortcut(spec.shortcut);
        entry->setEnabled(spec.enabled);
        entry->setCheckable(spec.checkable);
        menu->addAction(entry);
        // Writes through the row's pointer-to-member, so the "undoAction" row fills undoAction;
        // separator rows left the loop above and never reach this.
        this->*spec.member = entry;
    }

    // Typing is undone where it happened, not in the mail history.
    textUndo = new TextUndoRouter(this);
    connect(textUndo, &TextUndoRouter::changed, this, &MainWindow::updateUndoActions);
    // The text undo router goes first; only when it has nothing to apply does the mail history get
    // a request, false meaning undo and true redo.
    connect(undoAction, &QAction::triggered, this, [this] {
        if (!textUndo->apply(false))
            emit undoRedoRequested(false);
    });
    connect(redoAction, &QAction::triggered, this, [this] {
        if (!textUndo->apply(true))
            emit undoRedoRequested(true);
    });
    connect(filterSearchAction, &QAction::triggered, this, [this] {
        filterField->setFocus(Qt::ShortcutFocusReason);
        filterField->selectAll();
    });
    connect(bodySearchAction, &QAction::triggered, this, [this] { viewer->openFind(); });
    // Switching thread view rebuilds the message list.
    connect(threadAction, &QAction::toggled, this, [this] { rebuildMessages(); });
    connect(currentFolderRefreshAction, &QAction::triggered, this,
            &MainWindow::refreshCurrentFolder);
    connect(refreshAction, &QAction::triggered, this, &MainWindow::refreshAllRequested);
    connect(fullRefreshAction, &QAction::triggered, this, &MainWindow::fullRefreshRequested);
    connect(cancelRefreshAction, &QAction::triggered, this, &MainWindow::cancelRefreshRequested);
    // The auto-refresh timer runs only while this action is checked.
    connect(autoRefreshAction, &QAction::toggled, this, [this](bool on) {
        if (on)
            autoRefreshTimer.start();
        else
            autoRefreshTimer.stop();
    });
    connect(composeAction, &QAction::triggered, this, [this] { emit composeRequested(false); });
    connect(replyAction, &QAction::triggered, this, [this] { emit composeRequested(true); });
    // The selection is taken when the action fires and handed over as a list.
    connect(deleteMessageAction, &QAction::triggered, this,
            [this] { confirmMessageDeletion(selectedMessages()); });
    // The first argument picks the important flag over the seen flag and the second the new value:
    // read is (false, true), not important is (true, false).
    connect(markReadAction, &QAction::triggered, this, [this] { flagSelection(false, true); });
    connect(markUnreadAction, &QAction::triggered, this, [this] { flagSelection(false, false); });
    connect(markImportantAction, &QAction::triggered, this, [this] { flagSelection(true, true); });
    connect(markNotImportantAction, &QAction::triggered, this,
            [this] { flagSelection(true, false); });
    connect(moveMessagesAction, &QAction::triggered, this, &MainWindow::moveSelection);
    connect(moveFolderAction, &QAction::triggered, this, [this] {
        const QModelIndex index = folderTree->currentIndex();
        chooseFolderParent(index.data(FolderModel::AccountIdRole).toString(),
                           index.data(FolderModel::FolderPathRole).toString());
    });
    // Moves the account of the tree's current row one place up (-1) or down (1).
    connect(accountUpAction, &QAction::triggered, this, [this] {
        moveAccountBy(folderTree->currentIndex().data(FolderModel::AccountIdRole).toString(), -1);
    });
    connect(accountDownAction, &QAction::triggered, this, [this] {
        moveAccountBy(folderTree->currentIndex().data(FolderModel::AccountIdRole).toString(), 1);
    });
    connect(downloadHistoryAction, &QAction::triggered, this, &MainWindow::historyRequested);
    connect(addAccountAction, &QAction::triggered, this, &MainWindow::addAccountRequested);
    connect(systemSettingsAction, &QAction::triggered, this, &MainWindow::systemSettingsRequested);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::openAboutDialog);
    connect(nextUnreadAction, &QAction::triggered, this, [this] { selectUnread(1); });
    connect(previousUnreadAction, &QAction::triggered, this, [this] { selectUnread(-1); });
    connect(readOnAction, &QAction::triggered, this, &MainWindow::readOn);
}

void MainWindow::createPanes()
{
    auto* mainSplitter = new VisibleSplitter(Qt::Horizontal, this);
    mainSplitter->setObjectName(QStringLiteral("mainSplitter"));

    folderTree = new QTreeView(mainSplitter);
    folderTree->setObjectName(QStringLiteral("folderTree"));
    folderTree->setAccessibleName(texts::accessible::folderTree);
    folderModel = new FolderModel(this);
    folderModel->setHorizontalHeaderLabels({texts::window::folderHeader});
    folderTree->setModel(folderModel);
    // The tree is both drag source and drop target; FolderModel turns drops into requests, whose
    // signals are forwarded below.
    folderTree->setDragEnabled(true);
    folderTree->setAcceptDrops(true);
    folderTree->setDropIndicatorShown(true);
    folderTree->setDragDropMode(QAbstractItemView::DragDrop);
    folderTree->setDefaultDropAction(Qt::CopyAction);
    folderTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Folder actions are updated before folderSelected runs, so they already match the new item.
    connect(folderTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                updateFolderActions();
                folderSelected(current);
            });
    // One KeyMoveWatch serves the tree and, further down, the message list.
    keyMoves = new KeyMoveWatch(this);
    keyMoves->watch(folderTree);
    constexpr int restMilliseconds = 150;
    // Single-shot with a 150 ms interval; start() on a running timer restarts the wait, so
    // openCurrentFolder runs once, 150 ms after the last start.
    folderRest.setSingleShot(true);
    folderRest.setInterval(restMilliseconds);
    connect(&folderRest, &QTimer::timeout, this, &MainWindow::openCurrentFolder);
    messageRest.setSingleShot(true);
    messageRest.setInterval(restMilliseconds);
    connect(&messageRest, &QTimer::timeout, this, &MainWindow::openCurrentMessage);
    connect(folderTree, &QTreeView::customContextMenuRequested, this, &MainWindow::showFolderMenu);
    // An edited item's change commits the rename; closing the editor, committed or cancelled,
    // schedules a tree rebuild.
    connect(folderModel, &QStandardItemModel::itemChanged, this, &MainWindow::commitFolderRename);
    connect(folderTree->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { scheduleFolderRebuild(); });
    connect(folderModel, &FolderModel::messageMoveBatchStarted, this,
            &MainWindow::messageMoveBatchStarted);
    connect(folderModel, &FolderModel::messageMoveBatchFinished, this,
            &MainWindow::messageMoveBatchFinished);
    connect(folderModel, &FolderModel::accountOrderChanged, this, [this](const QStringList& ids) {
        // Keep the window's own order in step so the next rebuild agrees.
        QList<Account> reordered;
        for (const QString& id : ids) {
            if (const Account* account = findAccount(id))
                reordered.append(*account);
        }
        // Replaced only when every reported id matched: holding A, B, C, ids C, A, B reorder them,
        // while ids C, A give two matches and keep the old order. The signal goes out either way.
        if (reordered.size() == accounts.size())
            accounts = reordered;
        emit accountOrderChanged(ids);
    });
    connect(folderModel, &FolderModel::folderMoveRequested, this, &MainWindow::folderMoveRequested);
    connect(folderModel, &FolderModel::messageMoveRequested, this,
            &MainWindow::messageMoveRequested);

    auto* mailSplitter = new VisibleSplitter(Qt::Vertical, mainSplitter);
    mailSplitter->setObjectName(QStringLiteral("mailSplitter"));
    auto* listPane = new QWidget(mailSplitter);
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(createFilterBar());

    messageList = new MessageTreeView(listPane);
    messageList->setObjectName(QStringLiteral("messageList"));
    messageList->setAccessibleName(texts::accessible::messageList);
    messageModel = new MessageListModel(this);
    messageList->setModel(messageModel);
    // Thread indentation and expand arrows sit in the subject column.
    messageList->setTreePosition(MessageListModel::SubjectColumn);
    messageList->installEventFilter(this);
    auto* badges = new BadgeDelegate(messageList);
    // One badge delegate draws every column up to and including AttachmentColumn.
    for (int column = 0; column <= MessageListModel::AttachmentColumn; ++column)
        messageList->setItemDelegateForColumn(column, badges);
    connect(badges, &BadgeDelegate::badgeClicked, this, [this](const QModelIndex& index) {
        const int row = index.data(MessageListModel::RecordIndexRole).toInt();
        // The row points into currentRecords, which a newer page may have replaced; an index
        // outside it is ignored.
        if (row < 0 || row >= currentRecords.size())
            return;
        // A click in the important column flips the important flag; in any other badge column it
        // flips the seen flag.
        const bool important = index.column() == MessageListModel::ImportantColumn;
        const MailRecord& record = currentRecords.at(row);
        toggleMessageFlag(row, important, important ? !record.important : !record.seen, false);
    });
    QHeaderView* header = messageList->header();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setSectionsMovable(true);
    header->setFirstSectionMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // The date column is as wide as its longest text in this font, so the
    // zone suffix is never cut off.
    const int dateWidth = qMax(160, messageList->fontMetrics().horizontalAdvance(
                                        QStringLiteral("0000/00/00 00:00 (JST)")) +
                                        24);
    // The first three entries are placeholders, as badge columns take their width from their
    // header title below; dateWidth is at least 160 px.
    const int widths[] = {0, 0, 0, 260, 140, 200, dateWidth};
    for (int column = 0; column < MessageListModel::ColumnCount; ++column) {
        // Badge columns get title width plus 12 px, never under 24: a 20 px title gives 32, an 8
        // px title gives 24.
        if (column <= MessageListModel::AttachmentColumn) {
            const QString title = messageModel->headerData(column, Qt::Horizontal).toString();
            header->resizeSection(
                column, qMax(24, messageList->fontMetrics().horizontalAdvance(title) + 12));
        } else {
            header->resizeSection(column, widths[column]);
        }
    }
    header->setSortIndicator(sortColumn, Qt::SortOrder(sortOrder));
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::headerClicked);
    // A drag resizes a column once per pixel: the layout is reported once the
    // columns have settled (or when the window closes), not on every step.
    columnsSettle.setSingleShot(true);
    // Moves and resizes restart this 500 ms timer, so messageColumnsChanged is emitted once after
    // the columns stop changing.
    columnsSettle.setInterval(500);
    connect(&columnsSettle, &QTimer::timeout, this, &MainWindow::messageColumnsChanged);
    connect(header, &QHeaderView::sectionMoved, this, [this] { columnsSettle.start(); });
    connect(header, &QHeaderView::sectionResized, this, [this] { columnsSettle.start(); });
    connect(messageList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Another cell of the same row shows the same message.
                if (current.isValid() && previous.isValid() &&
                    current.siblingAtColumn(0) == previous.siblingAtColumn(0))
                    return;
                messageSelected(current);
            });
    keyMoves->watch(messageList);
    connect(messageList, &QTreeView::customContextMenuRequested, this,
            &MainWindow::showMessageMenu);
    auto* editDraft = new QAction(texts::action::editDraft, messageList);
    editDraft->setObjectName(QStringLiteral("editDraftAction"));
    editDraft->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // Owned by the list and limited to it and its children, so Ctrl+E acts only with focus in the
    // message list.
    editDraft->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    messageList->addAction(editDraft);
    connect(editDraft, &QAction::triggered, this, &MainWindow::editCurrentDraft);
    listLayout->addWidget(messageList);

    viewer = new MessageViewer(mailSplitter);
    viewer->setObjectName(QStringLiteral("messageViewer"));
    // Link clicks in the viewer go to the desktop's default handler.
    connect(viewer, &MessageViewer::externalLinkRequested, this,
            [](const QUrl& url) { QDesktopServices::openUrl(url); });
    // An attachment request is dropped when no message is current.
    connect(viewer, &MessageViewer::attachmentRequested, this, [this](const QString& partId) {
        if (const std::optional<MailRecord> message = currentMessage())
            emit downloadRequested(*message, partId);
    });

    // Deleting on the server can't be undone: the key works only where a
    // message is what has the focus, never in the folder tree or a text field.
    // The single keys of reading work where a message is read, never while
    // typing: a text field takes them before any shortcut (ShortcutOverride).
    for (QAction* reading :
         {deleteMessageAction, nextUnreadAction, previousUnreadAction, readOnAction, markReadAction,
          markUnreadAction, markImportantAction, markNotImportantAction, moveMessagesAction}) {
        // Each reading action sits on both the list and the viewer, and this context makes its key
        // live while focus is inside either.
        reading->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        messageList->addAction(reading);
        viewer->addAction(reading);
    }
    // The folder keys act on the tree's current item, so only there.
    for (QAction* folderKey : {moveFolderAction, accountUpAction, accountDownAction}) {
        folderKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        folderTree->addAction(folderKey);
    }

    mainSplitter->addWidget(folderTree);
    mainSplitter->addWidget(mailSplitter);
    mailSplitter->addWidget(listPane);
    mailSplitter->addWidget(viewer);
    // Starting splits in pixels; stretch factor 1 on the second widget gives extra space to the
    // mail side and, within it, to the viewer.
    mainSplitter->setSizes({250, 850});
    mailSplitter->setSizes({300, 400});
    mainSplitter->setStretchFactor(1, 1);
    mailSplitter->setStretchFactor(1, 1);
    setCentralWidget(mainSplitter);
}

QWidget* MainWindow::createFilterBar()
{
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    filterField = new QLineEdit(bar);
    filterField->setObjectName(QStringLiteral("mailFilter"));
    filterField->setAccessibleName(texts::accessible::filterField);
    filterField->setPlaceholderText(texts::window::filterPlaceholder);
    filterField->setMaximumWidth(180);
    // Return and the search button both lead to applyFilter; the guard, parented to the field,
    // keeps the Return that confirms an input-method conversion from applying it.
    connect(filterField, &QLineEdit::returnPressed, this, &MainWindow::applyFilter);
    (new InputMethodGuard(filterField))->watch(filterField);
    auto* search = new QPushButton(texts::window::search, bar);
    search->setObjectName(QStringLiteral("mailSearch"));
    connect(search, &QPushButton::clicked, this, &MainWindow::applyFilter);
    importantOnlyBox = new FilterCheckBox(texts::window::importantOnly, bar);
    importantOnlyBox->setObjectName(QStringLiteral("importantOnly"));
    unreadOnlyBox = new FilterCheckBox(texts::window::unreadOnly, bar);
    unreadOnlyBox->setObjectName(QStringLiteral("unreadOnly"));
    // Either box re-requests the page with argument true, as a page-size change does.
    connect(importantOnlyBox, &QCheckBox::toggled, this, [this] { requestPage(true); });
    connect(unreadOnlyBox, &QCheckBox::toggled, this, [this] { requestPage(true); });
    filterProgress = new QProgressBar(bar);
    filterProgress->setObjectName(QStringLiteral("filterProgress"));
    // A 0 to 0 range makes the bar a busy indicator; it starts hidden.
    filterProgress->setRange(0, 0);
    filterProgress->setMaximumWidth(60);
    filterProgress->hide();
    pageRange = new QLabel(texts::window::noPageRange, bar);
    pageRange->setObjectName(QStringLiteral("pageRange"));
    previousPage = new PageArrowButton(PageArrowButton::Previous, bar);
    previousPage->setObjectName(QStringLiteral("previousPage"));
    previousPage->setToolTip(texts::window::previousPage);
    previousPage->setAccessibleName(texts::window::previousPage);
    previousPage->setEnabled(false);
    pageBox = new PageNumberBox(bar);
    pageBox->setObjectName(QStringLiteral("mailPage"));
    pageBox->setAccessibleName(texts::accessible::pageNumber);
    connect(pageBox, qOverload<int>(&QSpinBox::valueChanged), this, &MainWindow::pageBoxChanged);
    pageCount = new QLabel(QStringLiteral("/ 1"), bar);
    pageCount->setObjectName(QStringLiteral("pageCount"));
    nextPage = new PageArrowButton(PageArrowButton::Next, bar);
    nextPage->setObjectName(QStringLiteral("nextPage"));
    nextPage->setToolTip(texts::window::nextPage);
    nextPage->setAccessibleName(texts::window::nextPage);
    nextPage->setEnabled(false);
    // The arrows only step the page box, so they, typing and the box's own arrows all reach
    // pageBoxChanged through valueChanged.
    connect(previousPage, &QPushButton::clicked, pageBox, &QSpinBox::stepDown);
    connect(nextPage, &QPushButton::clicked, pageBox, &QSpinBox::stepUp);

    layout->addWidget(filterField, 1);
    layout->addWidget(search);
    layout->addWidget(importantOnlyBox);
    layout->addWidget(unreadOnlyBox);
    layout->addWidget(filterProgress);
    layout->addStretch();
    layout->addWidget(pageRange);
    layout->addWidget(previousPage);
    layout->addWidget(pageBox);
    layout->addWidget(pageCount);
    layout->addWidget(nextPage);
    return bar;
}

void MainWindow::showStatus(const QString& text)
{
    // Timeout 0: the text stays until the next message replaces it.
    statusBar()->showMessage(text, 0);
}

void MainWindow::clearPendingSelection()
{
    pendingSelectionAccount.clear();
    pendingSelectionFolder.clear();
}

// Linear search; the pointer is into accounts and goes stale when that list is reassigned, as
// setAccounts does.
const Account* MainWindow::findAccount(const QString& id) const
{
    for (const Account& account : accounts) {
        if (account.id == id)
            return &account;
    }
    return nullptr;
}

void MainWindow::setAccounts(const QList<Account>& list)
{
    QSet<QString> kept;
    for (const Account& account : list)
        kept.insert(account.id);
    // Accounts missing from the new list are forgotten while the old list is still current:
    // holding A, B and given B, C, only A is forgotten.
    const QList<Account> previous = accounts;
    for (const Account& account : previous) {
        if (!kept.contains(account.id))
            forgetAccount(account.id);
    }
    accounts = list;
    rebuildFolders();
    const bool any = !accounts.isEmpty();
    // These three are enabled only with at least one account.
    for (QAction* entry : {autoRefreshAction, autoReadAction, threadAction})
        entry->setEnabled(any);
    // Re-applied so refresh and full refresh follow the new account count.
    setRefreshing(refreshing);
    showStatus(any ? texts::status::accountsLoaded : texts::status::addAccountFirst);
}

void MainWindow::forgetAccount(const QString& id)
{
    // The account's caches go in every case; selection, list, page request and compose are reset
    // only when it was the current account.
    const bool current = id == currentAccount;
    if (current) {
        ++requestSerial;
        loadedMessage.reset();
    }
    messagesByFolder.remove(id);
    foldersByAccount.remove(id);
    lastErrors.remove(id);
    busyAccounts.remove(id);
    syncingFolders.remove(id);
    progress.remove(id);
    if (current) {
        currentAccount.clear();
        currentFolderPath.clear();
        rebuildMessages();
        requestPage(false);
        // Compose stays off until a snapshot makes another account current.
        composeAction->setEnabled(false);
    }
}

void MainWindow::updateComposeAction()
{
    // Compose needs both an account and a folder chosen.
    composeAction->setEnabled(!currentAccount.isEmpty() && !currentFolderPath.isEmpty());
}

void MainWindow::applySnapshot(const QString& accountId, const QString& folder,
                               const QList<MailFolder>& folders, const QList<MailRecord>& messages,
                               const QString& error, bool synchronized)
{
    // A failed snapshot leaves cached folders and messages as they were: it records the error,
    // rebuilds only that account's folders and drops a pending selection for it.
    if (!error.isEmpty()) {
        if (pendingSelectionAccount == accountId)
            clearPendingSelection();
        lastErrors.insert(accountId, error);
        rebuildFolders(accountId);
        diagnostics::record("snapshot-error");
        showStatus(texts::refreshFailedPrefix + error);
        return;
    }
    // A snapshot from cache keeps an earlier error; only a synchronized one clears it.
    if (synchronized)
        lastErrors.remove(accountId);
    diagnostics::record("snapshot-apply", messages.size());
    foldersByAccount.insert(accountId, folders);
    QSet<QString> names;
    for (const MailFolder& entry : folders)
        names.insert(entry.name);
    // Cached message lists of folders the snapshot no longer names are erased, keyed by folder
    // name.
    QHash<QString, QList<MailRecord>>& cached = messagesByFolder[accountId];
    for (auto it = cached.begin(); it != cached.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = cached.erase(it);
    }

    bool affected = false;
    // The snapshot becomes current when nothing is, or when it is for the current account and that
    // has no folder, has this folder, or has one the new list lacks: with A/Old current and a
    // snapshot of A/INBOX without Old, the view moves to A/INBOX; another account's snapshot
    // changes nothing.
    if (currentAccount.isEmpty() || (currentAccount == accountId &&
                                     (currentFolderPath.isEmpty() || currentFolderPath == folder ||
                                      !names.contains(currentFolderPath)))) {
        currentAccount = accountId;
        currentFolderPath = folder;
        affected = true;
    }
    updateComposeAction();
    if (synchronized)
        lastUpdate = QDateTime::currentDateTime();
    rebuildFolders(accountId);
    if (affected)
        requestPage(false);
    // A folder awaited for renaming opens once it appears in the list, on the next event loop
    // turn, after this call has rebuilt the tree; accountId and the name are copied into the
    // lambda.
    if (pendingSelectionAccount == accountId && names.contains(pendingSelectionFolder)) {
        const QString created = pendingSelectionFolder;
        clearPendingSelection();
        QTimer::singleShot(0, this, [this, accountId, created] {
            openPendingFolderForRename(accountId, created);
        });
    }
    showStatus(synchronized ? texts::status::updated : texts::status::showingCached);
}

void MainWindow::setRefreshing(bool value)
{
    // Refresh-all and full refresh need an idle state and at least one account; cancel is
    // available only while refreshing.
    refreshing = value;
    currentFolderRefreshAction->setEnabled(!value);
    refreshAction->setEnabled(!value && !accounts.isEmpty());
    fullRefreshAction->setEnabled(!value && !accounts.isEmpty());
    cancelRefreshAction->setEnabled(value);
}

void MainWindow::setUndoRedoAvailable(bool canUndo, bool canRedo)
{
    historyCanUndo = canUndo;
    historyCanRedo = canRedo;
    updateUndoActions();
}

void MainWindow::updateUndoActions()
{
    // The router decides from the history's flags and its own state; the window keeps the
    // history's last flags for each call.
    const auto [canUndo, canRedo] = textUndo->available(historyCanUndo, historyCanRedo);
    undoAction->setEnabled(canUndo);
    redoAction->setEnabled(canRedo);
}

void MainWindow::setAccountStorageAvailable(bool available)
{
    QAction* add = addAccountAction;
    add->setEnabled(available);
    // The status tip says why adding is off when storage is unavailable.
    add->setStatusTip(available ? texts::window::addAccountTip : texts::window::storageUnavailable);
}

void MainWindow::setDownloadHistoryAvailable(bool available)
{
    downloadHistoryAction->setEnabled(available);
}

void MainWindow::applySettings(const SystemSettings& settings)
{
    // Settings outside their limits are ignored whole, so neither value changes.
    if (!settings.isWithinLimits())
        return;
    const bool pageSizeChanged = pageSize != settings.pageSize;
    pageSize = settings.pageSize;
    // Seconds to milliseconds: 60 gives 60000.
    autoRefreshTimer.setInterval(settings.refreshSeconds * 1000);
    if (pageSizeChanged)
        requestPage(true);
}

void MainWindow::refreshLastUpdateLabel()
{
    if (!lastUpdate.isValid())
        return;
    const qint64 seconds = lastUpdate.secsTo(QDateTime::currentDateTime());
    lastUpdateLabel->setText(
        texts::window::lastUpdate.arg(formatTimestamp(lastUpdate), ageText(seconds)));
}

void MainWindow::setAccountBusy(const QString& accountId, bool busy)
{
    // Starting work drops old progress for the account and names it in the status bar; ending also
    // clears its syncing folders.
    if (busy) {
        busyAccounts.insert(accountId);
        progress.remove(accountId);
        updateFolderIndicators();
        if (const Account* account = findAccount(accountId))
            showStatus(account->email + texts::status::fetchingAccountSuffix);
        return;
    }
    busyAccounts.remove(accountId);
    syncingFolders.remove(accountId);
    progress.remove(accountId);
    updateFolderIndicators();
}

void MainWindow::showSyncProgress(const QString& accountId, const QString& folder,
                                  qlonglong completed, qlonglong total)
{
    // The first report for a folder marks it syncing and refreshes the tree's indicators; later
    // reports don't.
    QSet<QString>& folders = syncingFolders[accountId];
    if (!folders.contains(folder)) {
        folders.insert(folder);
        updateFolderIndicators();
    }
    ProgressEntry& entry = progress[accountId][folder];
    // A new entry has shown no text yet, so its first report always shows.
    bool showText = !entry.lastText.isValid();
    // Timing restarts when the folder changes, the total is unknown (negative), the total moves,
    // or the count goes back: 30 of 50, then 10 of 50, resets and restarts the clock.
    if (entry.folder != folder || total < 0 || total != entry.total ||
        completed < entry.completed) {
        entry.folder = folder;
        entry.total = total;
        entry.completed = -1;
        entry.started.invalidate();
        entry.lastText.invalidate();
        entry.remaining.clear();
        showText = true;
    }
    // Remaining time is measured from the first report with a known total.
    if (total >= 0 && !entry.started.isValid())
        entry.started.start();
    entry.completed = completed;
    // The progress clock re-shows this account and folder, the latest reported.
    progressAccountId = accountId;
    progressFolder = folder;
    // Other reports only store the count; the text changes on a first report, after a reset, at
    // completion, or on a progress clock tick.
    if (showText || (total >= 0 && completed == total))
        showProgressText(accountId, folder);
}

void MainWindow::showProgressText(const QString& accountId, const QString& folder)
{
    // Nothing is shown for a folder without an entry, as after finishFolderSync.
    auto accountProgress = progress.find(accountId);
    if (accountProgress == progress.end() || !accountProgress->contains(folder))
        return;
    ProgressEntry& entry = (*accountProgress)[folder];
    // Estimated from count, total and elapsed time only when the total is known and timing has
    // started.
    entry.remaining = entry.total >= 0 && entry.started.isValid()
                          ? remainingTimeText(entry.completed, entry.total, entry.started.elapsed())
                          : QString();
    entry.lastText.start();
    // The next re-show comes a full period after this text, so that it can
    // differ from it.
    progressClock.start();
    const Account* account = findAccount(accountId);
    if (!account)
        return;
    QString text = texts::status::fetchingFolder.arg(account->email, folder);
    text += entry.total < 0 ? QStringLiteral("...")
                            : texts::status::fetchedCount.arg(entry.completed).arg(entry.total);
    // While no count moves (the headers before the first message is done,
    // or storing after the last), the time spent shows that work goes on.
    const bool countStill =
        entry.total > 0 && (entry.completed <= 0 || entry.completed == entry.total);
    // With total 200 and count 0 after 4 s the elapsed time is shown; at 200 of 200 after 65 s the
    // saving phrase carries elapsedText(65000), minutes 1 and seconds 5.
    if (countStill && entry.started.isValid() && entry.started.elapsed() >= 1000)
        text +=
            (entry.completed == entry.total ? texts::status::savingElapsed : texts::status::elapsed)
                .arg(elapsedText(entry.started.elapsed()));
    else if (!entry.remaining.isEmpty())
        text += texts::status::remaining.arg(entry.remaining);
    showStatus(text);
}

void MainWindow::finishFolderSync(const QString& accountId, const QString& folder)
{
    auto folders = syncingFolders.find(accountId);
    if (folders != syncingFolders.end()) {
        folders->remove(folder);
        // An account with no folder left loses its entry in syncingFolders.
        if (folders->isEmpty())
            syncingFolders.erase(folders);
    }
    auto accountProgress = progress.find(accountId);
    // The account's progress map stays even when emptied.
    if (accountProgress != progress.end())
        accountProgress->remove(folder);
    updateFolderIndicators();
}

void MainWindow::refreshCurrentFolder()
{
    const QModelIndex index = folderTree->currentIndex();
    const QString accountId = index.data(FolderModel::AccountIdRole).toString();
    const QString folder = index.data(FolderModel::FolderPathRole).toString();
    const QStandardItem* item = folderModel->itemFromIndex(index);
    // Needs a selectable item with account and folder that is also selected; merely current is not
    // enough. Otherwise a non-modal box explains, deleting itself when closed.
    if (item && !accountId.isEmpty() && !folder.isEmpty() && item->isSelectable() &&
        folderTree->selectionModel()->isSelected(index)) {
        emit targetRefreshRequested(accountId, folder, false);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, texts::action::currentFolderRefresh,
                                texts::window::noFolderSelected, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("noFolderBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void MainWindow::confirmMessageDeletion(const QList<MailRecord>& messages)
{
    // The messages are copied before the box runs its own event loop: a page
    // arriving meanwhile replaces the rows.
    if (messages.isEmpty())
        return;
    // One message gets the single question; 3 get the selected question with the count 3.
    QMessageBox box(QMessageBox::Warning, texts::deleteConfirmationTitle,
                    messages.size() == 1 ? texts::deleteOneQuestion
                                         : texts::deleteSelectedQuestion.arg(messages.size()),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("deleteMessageConfirmation"));
    box.setTextFormat(Qt::PlainText);
    // Cancel is the default, so Enter alone never deletes.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Yes)
        emit messageDeleteRequested(messages);
}

void MainWindow::openAboutDialog()
{
    // An open About dialog is brought to the front rather than a second one made.
    if (auto* open = findChild<AboutDialog*>()) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new AboutDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal, opened without a nested loop, deleted on close.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void MainWindow::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(windowIcon(), this);
    trayIcon->setToolTip(QStringLiteral("Quillbrook"));
    auto* menu = new QMenu(this);
    connect(menu->addAction(texts::action::showWindow), &QAction::triggered, this, [this] {
        if (isMinimized())
            showNormal();
        else
            show();
        raise();
        activateWindow();
    });
    connect(menu->addAction(texts::action::quit), &QAction::triggered, this, [this] {
        // quitting makes closeEvent skip hiding into the tray.
        quitting = true;
        close();
    });
    trayIcon->setContextMenu(menu);
    // A click or double-click on the icon triggers the menu's first entry, the show-window action
    // added first above.
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [menu](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    menu->actions().first()->trigger();
            });
    trayIcon->show();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A pending column layout is reported before anything else, even when the window then only
    // hides.
    if (columnsSettle.isActive()) {
        columnsSettle.stop();
        emit messageColumnsChanged();
    }
    // With a visible tray icon the program keeps running in the tray; only
    // the tray's quit entry ends it.
    if (!quitting && trayIcon && trayIcon->isVisible() &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden with the close ignored, so the event loop keeps running.
        hide();
        event->ignore();
        return;
    }
    // An open composer is asked first, as closing it would ask; the program
    // ends once it has closed and stays when the user keeps it open.
    if (auto* composer = findChild<ComposeDialog*>(); composer && composer->isVisible()) {
        // The close is ignored and handed to closeAfterComposer, which closes again once the
        // composer is gone.
        event->ignore();
        closeAfterComposer(composer);
        return;
    }
    QMainWindow::closeEvent(event);
    // The application disables quit locks, which in Qt 5 also stops the
    // implicit quit on the last window closed; closing this window is the
    // program's quit path, so end the event loop explicitly.
    if (event->isAccepted()) {
        if (trayIcon)
            trayIcon->hide();
        QCoreApplication::quit();
    }
}

void MainWindow::closeAfterComposer(ComposeDialog* composer)
{
    // A second close while waiting adds no second pair of handlers.
    if (composerWatch)
        return;
    // Both connections use composerWatch as context, so deleting it disconnects both, whichever
    // signal came first.
    composerWatch = new QObject(this);
    connect(composer, &QDialog::finished, composerWatch, [this] {
        composerWatch->deleteLater();
        // Once the composer is gone, closing again finds nothing to ask.
        QTimer::singleShot(0, this, [this] { close(); });
    });
    connect(composer, &ComposeDialog::closeAbandoned, composerWatch, [this] {
        composerWatch->deleteLater();
        // The user kept the composer, so a later close may hide into the tray again.
        quitting = false;
    });
    composer->raise();
    composer->activateWindow();
    // The composer is raised and focused before reject() starts its own close.
    composer->reject();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Palette or style changes refetch the style icons and rebuild the tree, so folder icons are
    // redrawn; drawFolderIcon's cache is keyed by the palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        refreshStyleIcons();
        // The rebuild is skipped while folderModel does not exist yet.
        if (folderModel)
            rebuildFolders();
    }
}

void MainWindow::refreshStyleIcons()
{
    busyIcon = style()->standardIcon(QStyle::SP_BrowserReload);
    warningIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

} // namespace quillbrook
