#pragma once

#include "Records.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <optional>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QProgressBar;
class QStandardItem;
class QSystemTrayIcon;
class QTreeView;

namespace quillbrook {

class ComposeDialog;
class FilterCheckBox;
class FolderModel;
class MessageListModel;
class MessageTreeView;
class MessageViewer;
class PageArrowButton;
class PageNumberBox;

// The main window. It never calls a service: it emits request signals and
// offers public operations through which the controller hands it results.
class KeyMoveWatch;
class TextUndoRouter;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(bool trayEnabled = true, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setAccounts(const QList<quillbrook::Account>& accounts);
    void applySnapshot(const QString& accountId, const QString& folder,
                       const QList<quillbrook::MailFolder>& folders,
                       const QList<quillbrook::MailRecord>& messages, const QString& error,
                       bool synchronized);
    std::optional<MailRecord> currentMessage() const;
    void requestPage(bool firstPage);
    void revealMessage(const QString& accountId, const QString& folder, qint64 uidValidity,
                       qint64 uid, const QString& storageFolder);
    void setAccountBusy(const QString& accountId, bool busy);
    void setRefreshing(bool refreshing);
    // What the mail history can undo and redo; a focused text field's own
    // typing takes Undo and Redo first.
    void setUndoRedoAvailable(bool canUndo, bool canRedo);
    void setAccountStorageAvailable(bool available);
    void setDownloadHistoryAvailable(bool available);
    void applySettings(const quillbrook::SystemSettings& settings);
    QByteArray messageColumnsState() const;
    void restoreMessageColumns(const QByteArray& state);
    QChar folderSeparator(const QString& accountId, const QString& folder) const;
    void followFolderMove(const QString& accountId, const QString& oldPath, const QString& newPath);

    QString currentAccountId() const { return currentAccount; }
    QString currentFolder() const { return currentFolderPath; }
    void clearPendingSelection();
    // Shows a status line message until the next one replaces it.
    void showStatus(const QString& text);

public slots:
    void showPage(const quillbrook::MailPage& page);
    void showLoadedMessage(const quillbrook::MailRecord& message, const QString& error);
    void showSyncProgress(const QString& accountId, const QString& folder, qlonglong completed,
                          qlonglong total);
    void finishFolderSync(const QString& accountId, const QString& folder);

signals:
    void messageColumnsChanged();
    // Around the moves of one drop or one move of the selection, and around a
    // flag change of several selected messages: each is one undo step.
    void messageMoveBatchStarted();
    void messageMoveBatchFinished();
    void editAccountRequested(QString id);
    void deleteAccountRequested(QString id);
    void folderOperationRequested(QString id, quillbrook::FolderOperation operation, QString source,
                                  QString destination);
    void addAccountRequested();
    void refreshAllRequested();
    void fullRefreshRequested();
    void cancelRefreshRequested();
    void refreshRequested(QString accountId, QString folder);
    void targetRefreshRequested(QString accountId, QString folder, bool full);
    void composeRequested(bool reply);
    void messageComposeRequested(quillbrook::MailRecord identity, bool editing);
    // The messages to delete on the server, in list order; confirmed.
    void messageDeleteRequested(QList<quillbrook::MailRecord> identities);
    // Undo or redo in the mail history (typing is undone by the window).
    void undoRedoRequested(bool redo);
    void systemSettingsRequested();
    void accountOrderChanged(QStringList accountIds);
    void historyRequested();
    void downloadRequested(quillbrook::MailRecord message, QString partId);
    void reauthorizeRequested(QString accountId, quillbrook::ServerSide side);
    void pageRequested(quillbrook::MailQuery query);
    void messageRequested(quillbrook::MailRecord identity);
    void messageFlagRequested(quillbrook::MailRecord identity, bool importantFlag, bool enabled);
    void automaticFlagRequested(quillbrook::MailRecord identity, bool importantFlag, bool enabled);
    void folderMoveRequested(QString id, QString source, QString parent, QChar separator);
    void messageMoveRequested(quillbrook::MailRecord identity, QString destination);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeAfterComposer(ComposeDialog* composer);
    struct ProgressEntry
    {
        QString folder;
        QElapsedTimer started;
        QElapsedTimer lastText;
        qint64 total = -1;
        qint64 completed = -1;
        QString remaining;
    };

    // Construction.
    void createActions();
    void createPanes();
    QWidget* createFilterBar();
    void createTrayIcon();

    // Status line and progress.
    void refreshLastUpdateLabel();
    void showProgressText(const QString& accountId, const QString& folder);
    const Account* findAccount(const QString& id) const;
    void forgetAccount(const QString& id);
    void updateComposeAction();
    void updateUndoActions();
    void refreshCurrentFolder();
    void confirmMessageDeletion(const QList<MailRecord>& messages);

    // Folder tree.
    // Brings the tree in line with the folder lists, changing only what
    // differs; with an account id only that account's branch.
    void rebuildFolders(const QString& onlyAccount = QString());
    QStandardItem* buildAccountItem(const Account& account, QStandardItem*& selected);
    bool updateUnreadInPlace(int row, QStandardItem*& selected);
    QString accountToolTip(const QString& accountId) const;
    void refreshStyleIcons();
    // Every account's icons, or only those of the account at `onlyRow`.
    void updateFolderIndicators(int onlyRow = -1);
    void updateItemIndicators(QStandardItem* item, const QString& accountId);
    void folderSelected(const QModelIndex& index);
    void showFolderMenu(const QPoint& position);
    void beginFolderEdit(QStandardItem* item, bool create);
    // The folder and account actions follow the tree's current item.
    void updateFolderActions();
    bool canMoveFolder(const QString& accountId, const QString& path) const;
    // Asks for the new parent of a folder and requests the move.
    void chooseFolderParent(const QString& accountId, const QString& path);
    // Moves an account one place up (-1) or down (+1) in the tree.
    void moveAccountBy(const QString& accountId, int step);
    int accountRow(const QString& accountId) const;
    void commitFolderRename(QStandardItem* item);
    void openPendingFolderForRename(const QString& accountId, const QString& folder);
    QStandardItem* findFolderItem(const QString& accountId, const QString& folder) const;
    QChar delimiterOf(const QString& accountId, const QString& folder) const;
    void scheduleFolderRebuild();

    // Message list.
    void rebuildMessages();
    void messageSelected(const QModelIndex& index);
    void openCurrentMessage();
    void openCurrentFolder();
    void toggleMessageFlag(int row, bool importantFlag, bool enabled, bool automatic);
    // Sets the flag in the row's record and cells and in the folder's unread
    // count; returns the record as it was, or nothing when the flag already
    // had that value.
    std::optional<MailRecord> applyFlag(int row, bool importantFlag, bool enabled);
    // The rows (indexes into currentRecords) of the selected messages in list
    // order, or the current row when nothing is selected.
    QList<int> selectedRows() const;
    QList<MailRecord> selectedMessages() const;
    void setMessageActionsEnabled(bool enabled);
    void flagSelection(bool importantFlag, bool enabled);
    void moveSelection();
    void updatePagingControls();
    void pageBoxChanged(int value);
    void applyFilter();
    void headerClicked(int section);
    bool handleListKey(QKeyEvent* event);
    void showMessageMenu(const QPoint& position);
    void editCurrentDraft();
    bool isDraftsMessage(const MailRecord& message) const;
    bool hasIdentityOf(const MailRecord& message, const MailRecord& row) const;
    void selectRowAtEdge(int step);
    void selectUnread(int step);
    bool selectUnreadOnPage(int step, QModelIndex from);
    void readOn();
    void openAboutDialog();
    void selectRowAtOffset(int offset);
    int visibleRowsAbove(const QModelIndex& index) const;

    // The actions, made from the table in createActions() with these names
    // as their object names.
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QAction* filterSearchAction = nullptr;
    QAction* bodySearchAction = nullptr;
    QAction* threadAction = nullptr;
    QAction* nextUnreadAction = nullptr;
    QAction* previousUnreadAction = nullptr;
    QAction* readOnAction = nullptr;
    QAction* currentFolderRefreshAction = nullptr;
    QAction* refreshAction = nullptr;
    QAction* fullRefreshAction = nullptr;
    QAction* cancelRefreshAction = nullptr;
    QAction* autoRefreshAction = nullptr;
    QAction* autoReadAction = nullptr;
    QAction* composeAction = nullptr;
    QAction* replyAction = nullptr;
    QAction* deleteMessageAction = nullptr;
    QAction* markReadAction = nullptr;
    QAction* markUnreadAction = nullptr;
    QAction* markImportantAction = nullptr;
    QAction* markNotImportantAction = nullptr;
    QAction* moveMessagesAction = nullptr;
    QAction* moveFolderAction = nullptr;
    QAction* accountUpAction = nullptr;
    QAction* accountDownAction = nullptr;
    QAction* downloadHistoryAction = nullptr;
    QAction* addAccountAction = nullptr;
    QAction* systemSettingsAction = nullptr;
    QAction* aboutAction = nullptr;

    // Widgets (owned through parent links).
    QTreeView* folderTree = nullptr;
    FolderModel* folderModel = nullptr;
    MessageTreeView* messageList = nullptr;
    MessageListModel* messageModel = nullptr;
    MessageViewer* viewer = nullptr;
    QLineEdit* filterField = nullptr;
    FilterCheckBox* importantOnlyBox = nullptr;
    FilterCheckBox* unreadOnlyBox = nullptr;
    QProgressBar* filterProgress = nullptr;
    QLabel* pageRange = nullptr;
    QLabel* pageCount = nullptr;
    PageNumberBox* pageBox = nullptr;
    PageArrowButton* previousPage = nullptr;
    PageArrowButton* nextPage = nullptr;
    QLabel* lastUpdateLabel = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QIcon busyIcon;
    QIcon warningIcon;

    // Window state.
    bool loading = false;
    bool refreshing = false;
    int currentPage = 1;
    QHash<QString, QString> lastErrors;
    QString pendingSelectionAccount;
    QString pendingSelectionFolder;
    QList<Account> accounts;
    QHash<QString, QList<MailFolder>> foldersByAccount;
    QHash<QString, QHash<QString, QList<MailRecord>>> messagesByFolder;
    QList<MailRecord> currentRecords;
    QSet<QString> busyAccounts;
    QHash<QString, QSet<QString>> syncingFolders;
    QHash<QString, QHash<QString, ProgressEntry>> progress;
    QString progressAccountId;
    QString progressFolder;
    QString currentAccount;
    QString currentFolderPath;
    bool rebuilding = false;
    QDateTime lastUpdate;
    int sortColumn = 6;
    int sortOrder = 1;
    qint64 anchorUid = 0;
    qint64 anchorUidValidity = 0;
    QString anchorStorageFolder;
    bool quitting = false;
    QPointer<QObject> composerWatch;
    quint64 requestSerial = 0;
    QString filterText;
    std::optional<MailRecord> loadedMessage;
    int pageSize = settingkeys::pageSize.defaultValue;
    int pendingEdgeStep = 0;
    int pendingRowOffset = -1;
    // +1 / -1: an unread message is looked for on the page being loaded.
    int pendingUnreadStep = 0;
    QTimer autoRefreshTimer;
    // Moving by keyboard loads a message or a folder once the cursor rests.
    KeyMoveWatch* keyMoves = nullptr;
    TextUndoRouter* textUndo = nullptr;
    bool historyCanUndo = false;
    bool historyCanRedo = false;
    QTimer messageRest;
    QTimer folderRest;
    QTimer columnsSettle;
    QTimer lastUpdateClock;
    QTimer progressClock;
    // An in-place folder rename is open; rebuilds wait until it ends.
    bool folderEditOpen = false;
    bool folderRebuildDeferred = false;
    // The folder list each account's branch of the tree was built from.
    QHash<QString, QList<MailFolder>> treeFolders;
};

} // namespace quillbrook
