// Actions on the selected messages and on folders and accounts by menu: what
// the window asks and which requests it emits, in which batches.

#include "FolderChooserDialog.h"
#include "MessageListModel.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace quillbrook;
using namespace uitest;

namespace {

const QString first = QStringLiteral("a1");
const QString second = QStringLiteral("a2");
const QString inbox = QStringLiteral("INBOX");

MailRecord row(qint64 uid, bool seen, bool important)
{
    MailRecord record;
    record.accountId = first;
    record.folder = inbox;
    record.storageFolder = inbox;
    record.uidValidity = 9;
    record.uid = uid;
    record.seen = seen;
    record.important = important;
    record.subject = QStringLiteral("件名 %1").arg(uid);
    record.date = QDateTime::fromSecsSinceEpoch(1700000000 - uid * 60, Qt::UTC);
    return record;
}

// Runs `step` on the next popup (menu or box) once it is shown.
void onNextPopup(std::function<void(QWidget*)> step)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            popup = QApplication::activeModalWidget();
        if (!popup)
            return;
        poll->stop();
        poll->deleteLater();
        step(popup);
    });
    poll->start(10);
}

QStringList chooserTexts(QWidget* popup)
{
    QStringList texts;
    auto* list = popup->findChild<QListView*>(QStringLiteral("folderChooserList"));
    for (int row = 0; list && row < list->model()->rowCount(); ++row)
        texts.append(list->model()->index(row, 0).data().toString());
    return texts;
}

// Two accounts; the first shows INBOX with uid 1 (unread), 2 (read,
// important) and 3 (unread), in that order.
struct Window
{
    MainWindow window{false};
    QSignalSpy pages{&window, &MainWindow::pageRequested};
    QStringList log;

    Window()
    {
        window.setAccounts({account(first, QStringLiteral("u@example.jp")),
                            account(second, QStringLiteral("v@example.jp"))});
        window.applySnapshot(second, inbox, {folder(inbox), folder(QStringLiteral("Old"))}, {},
                             QString(), false);
        window.applySnapshot(first, inbox,
                             {folder(inbox, 3), folder(QStringLiteral("Archive")),
                              folder(QStringLiteral("Projects")),
                              folder(QStringLiteral("Projects/2024")),
                              folder(QStringLiteral("Shared"), 0, QLatin1Char('/'),
                                     {QByteArrayLiteral("\\Noselect")})},
                             {}, QString(), false);
        openFolder(first, inbox);
        MailPage page;
        page.query = pages.last().at(0).value<MailQuery>();
        page.total = 3;
        page.messages = {row(1, false, false), row(2, true, true), row(3, false, false)};
        window.showPage(page);
        QObject::connect(&window, &MainWindow::messageMoveBatchStarted,
                         [this] { log << QStringLiteral("begin"); });
        QObject::connect(&window, &MainWindow::messageMoveBatchFinished,
                         [this] { log << QStringLiteral("end"); });
        QObject::connect(&window, &MainWindow::messageFlagRequested,
                         [this](const MailRecord& identity, bool importantFlag, bool enabled) {
                             log << QStringLiteral("flag %1 %2 %3 was %4")
                                        .arg(identity.uid)
                                        .arg(importantFlag ? QStringLiteral("important")
                                                           : QStringLiteral("seen"))
                                        .arg(enabled)
                                        .arg(importantFlag ? identity.important : identity.seen);
                         });
        QObject::connect(&window, &MainWindow::messageMoveRequested,
                         [this](const MailRecord& identity, const QString& destination) {
                             log << QStringLiteral("move %1 %2 to %3")
                                        .arg(identity.uid)
                                        .arg(identity.subject, destination);
                         });
    }

    QTreeView* list() { return window.findChild<QTreeView*>(QStringLiteral("messageList")); }

    void openFolder(const QString& accountId, const QString& path)
    {
        tree(window)->setCurrentIndex(findItem(folderModel(window), accountId, path)->index());
    }

    // Selects the rows of these uids, the last one current.
    void select(const QList<qint64>& uids)
    {
        QItemSelectionModel* selection = list()->selectionModel();
        selection->clearSelection();
        for (qint64 uid : uids) {
            const QModelIndex cell = list()->model()->index(int(uid - 1), 3);
            selection->setCurrentIndex(cell,
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QString inboxText() { return findItem(folderModel(window), first, inbox)->text(); }
};

} // namespace

class SelectionActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }
    void deletionAsksWithCount_data();
    void deletionAsksWithCount();
    void flagsOfTheSelection_data();
    void flagsOfTheSelection();
    void moveOfTheSelection();
    void contextMenuKeepsTheSelection();
    void folderMoveThroughChooser();
    void accountsMoveByMenu();
};

void SelectionActionsTest::deletionAsksWithCount_data()
{
    QTest::addColumn<QList<qint64>>("selected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QList<qint64>>("deleted");
    const QString one =
        QStringLiteral("このメールをサーバから削除します。元に戻すことはできません。続けますか？");
    const QString three = QStringLiteral(
        "選択した3件のメールをサーバから削除します。元に戻すことはできません。続けますか？");
    QTest::newRow("one confirmed")
        << QList<qint64>{2} << int(QMessageBox::Yes) << one << QList<qint64>{2};
    QTest::newRow("three confirmed")
        << QList<qint64>{3, 1, 2} << int(QMessageBox::Yes) << three << QList<qint64>{1, 2, 3};
    QTest::newRow("three cancelled")
        << QList<qint64>{1, 2, 3} << int(QMessageBox::Cancel) << three << QList<qint64>{};
}

void SelectionActionsTest::deletionAsksWithCount()
{
    QFETCH(QList<qint64>, selected);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QList<qint64>, deleted);
    Window fixture;
    fixture.select(selected);
    QSignalSpy requests(&fixture.window, &MainWindow::messageDeleteRequested);
    QString asked;
    int defaultButton = 0;
    onNextPopup([&](QWidget* popup) {
        auto* box = qobject_cast<QMessageBox*>(popup);
        QVERIFY(box);
        asked = box->text();
        defaultButton = box->standardButton(box->defaultButton());
        box->button(QMessageBox::StandardButton(answer))->click();
    });
    action(fixture.window, "deleteMessageAction")->trigger();
    QCOMPARE(asked, question);
    QCOMPARE(defaultButton, int(QMessageBox::Cancel));
    QCOMPARE(requests.count(), deleted.isEmpty() ? 0 : 1);
    if (deleted.isEmpty())
        return;
    QList<qint64> uids;
    const QList<MailRecord> identities = requests.first().at(0).value<QList<MailRecord>>();
    for (const MailRecord& identity : identities)
        uids.append(identity.uid);
    QCOMPARE(uids, deleted);
}

void SelectionActionsTest::flagsOfTheSelection_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("inbox");
    // Rows already in the state asked for are left out; every request
    // carries the value the flag had, which is what undo restores.
    QTest::newRow("mark read") << QStringLiteral("markReadAction")
                               << QStringList{QStringLiteral("begin"),
                                              QStringLiteral("flag 1 seen 1 was 0"),
                                              QStringLiteral("flag 3 seen 1 was 0"),
                                              QStringLiteral("end")}
                               << QStringLiteral("INBOX (1)");
    QTest::newRow("mark unread") << QStringLiteral("markUnreadAction")
                                 << QStringList{QStringLiteral("begin"),
                                                QStringLiteral("flag 2 seen 0 was 1"),
                                                QStringLiteral("end")}
                                 << QStringLiteral("INBOX (4)");
    QTest::newRow("mark important")
        << QStringLiteral("markImportantAction")
        << QStringList{QStringLiteral("begin"), QStringLiteral("flag 1 important 1 was 0"),
                       QStringLiteral("flag 3 important 1 was 0"), QStringLiteral("end")}
        << QStringLiteral("INBOX (3)");
    QTest::newRow("remove important")
        << QStringLiteral("markNotImportantAction")
        << QStringList{QStringLiteral("begin"), QStringLiteral("flag 2 important 0 was 1"),
                       QStringLiteral("end")}
        << QStringLiteral("INBOX (3)");
}

void SelectionActionsTest::flagsOfTheSelection()
{
    QFETCH(QString, name);
    QFETCH(QStringList, requests);
    QFETCH(QString, inbox);
    Window fixture;
    fixture.select({1, 2, 3});
    QAction* flagAction = action(fixture.window, name.toLatin1().constData());
    QVERIFY(flagAction->isEnabled());
    flagAction->trigger();
    QCOMPARE(fixture.log, requests);
    QCOMPARE(fixture.inboxText(), inbox);
    // The rows show the new state at once; the selection stays.
    const bool important = name.contains(QStringLiteral("Important"));
    const bool value =
        !name.contains(QStringLiteral("Un")) && !name.contains(QStringLiteral("Not"));
    for (int rowIndex = 0; rowIndex < 3; ++rowIndex) {
        const QModelIndex cell = fixture.list()->model()->index(rowIndex, 3);
        QCOMPARE(cell.data(important ? MessageListModel::ImportantRole : MessageListModel::SeenRole)
                     .toBool(),
                 value);
    }
    QCOMPARE(fixture.list()->selectionModel()->selectedRows().size(), 3);
    // Again: nothing is left to change, so nothing is asked.
    fixture.log.clear();
    flagAction->trigger();
    QCOMPARE(fixture.log, QStringList());
}

void SelectionActionsTest::moveOfTheSelection()
{
    Window fixture;
    fixture.select({1, 3});
    QStringList offered;
    onNextPopup([&](QWidget* popup) {
        QVERIFY(qobject_cast<FolderChooserDialog*>(popup));
        offered = chooserTexts(popup);
        auto* filter = popup->findChild<QLineEdit*>(QStringLiteral("folderChooserFilter"));
        QTest::keyClicks(filter, QStringLiteral("proj"));
        QTest::keyClick(filter, Qt::Key_Down);
        QTest::keyClick(filter, Qt::Key_Return);
    });
    action(fixture.window, "moveMessagesAction")->trigger();
    // Neither the folder the messages are in nor one that can't hold
    // messages is offered.
    QCOMPARE(offered, (QStringList{QStringLiteral("Archive"), QStringLiteral("Projects"),
                                   QStringLiteral("Projects/2024")}));
    // As a drop: one batch, the identities only.
    QCOMPARE(fixture.log,
             (QStringList{QStringLiteral("begin"), QStringLiteral("move 1  to Projects/2024"),
                          QStringLiteral("move 3  to Projects/2024"), QStringLiteral("end")}));
    // Cancelled, nothing moves.
    fixture.log.clear();
    onNextPopup([](QWidget* popup) {
        QTest::keyClick(popup->findChild<QLineEdit*>(QStringLiteral("folderChooserFilter")),
                        Qt::Key_Escape);
    });
    action(fixture.window, "moveMessagesAction")->trigger();
    QCOMPARE(fixture.log, QStringList());
}

void SelectionActionsTest::contextMenuKeepsTheSelection()
{
    Window fixture;
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    fixture.select({1, 3});
    QTreeView* list = fixture.list();
    QStringList entries;
    onNextPopup([&](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        QVERIFY(menu);
        for (QAction* entry : menu->actions()) {
            if (!entry->isSeparator())
                entries.append(entry->text() + QLatin1Char(' ') +
                               entry->shortcut().toString(QKeySequence::PortableText));
            if (entry->objectName() == QStringLiteral("markReadAction"))
                menu->setActiveAction(entry);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // A right click into the selection, on its first row.
    emit list->customContextMenuRequested(list->visualRect(list->model()->index(0, 3)).center());
    QCOMPARE(entries,
             (QStringList{QStringLiteral("返信 Ctrl+R"), QStringLiteral("削除 Del"),
                          QStringLiteral("既読にする R"), QStringLiteral("未読にする U"),
                          QStringLiteral("重要にする I"), QStringLiteral("重要を外す Shift+I"),
                          QStringLiteral("フォルダへ移動... Ctrl+Shift+V")}));
    QCOMPARE(fixture.log,
             (QStringList{QStringLiteral("begin"), QStringLiteral("flag 1 seen 1 was 0"),
                          QStringLiteral("flag 3 seen 1 was 0"), QStringLiteral("end")}));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 2);
}

void SelectionActionsTest::folderMoveThroughChooser()
{
    Window fixture;
    QSignalSpy moves(&fixture.window, &MainWindow::folderMoveRequested);
    QAction* move = action(fixture.window, "moveFolderAction");
    // An account is no folder to move.
    tree(fixture.window)->setCurrentIndex(folderModel(fixture.window)->item(0)->index());
    QVERIFY(!move->isEnabled());
    fixture.openFolder(first, QStringLiteral("Projects"));
    QVERIFY(move->isEnabled());
    QStringList offered;
    onNextPopup([&](QWidget* popup) {
        offered = chooserTexts(popup);
        auto* filter = popup->findChild<QLineEdit*>(QStringLiteral("folderChooserFilter"));
        QTest::keyClicks(filter, QStringLiteral("ARC"));
        QTest::keyClick(filter, Qt::Key_Enter);
    });
    move->trigger();
    // The folder itself and what lies below it can't be its new parent.
    QCOMPARE(offered, (QStringList{QStringLiteral("（最上位）"), QStringLiteral("INBOX"),
                                   QStringLiteral("Archive"), QStringLiteral("Shared")}));
    QCOMPARE(moves.count(), 1);
    QCOMPARE(moves.first().at(0).toString(), first);
    QCOMPARE(moves.first().at(1).toString(), QStringLiteral("Projects"));
    QCOMPARE(moves.first().at(2).toString(), QStringLiteral("Archive"));
    QCOMPARE(moves.first().at(3).value<QChar>(), QLatin1Char('/'));
    // To the top level, chosen by arrow keys alone.
    fixture.openFolder(first, QStringLiteral("Projects/2024"));
    onNextPopup([](QWidget* popup) {
        auto* filter = popup->findChild<QLineEdit*>(QStringLiteral("folderChooserFilter"));
        QTest::keyClick(filter, Qt::Key_Down);
        QTest::keyClick(filter, Qt::Key_Up);
        QTest::keyClick(filter, Qt::Key_Return);
    });
    move->trigger();
    QCOMPARE(moves.count(), 2);
    QCOMPARE(moves.last().at(1).toString(), QStringLiteral("Projects/2024"));
    QCOMPARE(moves.last().at(2).toString(), QString());
}

void SelectionActionsTest::accountsMoveByMenu()
{
    Window fixture;
    QSignalSpy orders(&fixture.window, &MainWindow::accountOrderChanged);
    QAction* up = action(fixture.window, "accountUpAction");
    QAction* down = action(fixture.window, "accountDownAction");
    QVERIFY(!up->isEnabled());
    QVERIFY(down->isEnabled());
    QTreeView* folders = tree(fixture.window);
    // Open what starts closed and close what starts open.
    QStandardItem* accountItem = folderModel(fixture.window)->item(0);
    QStandardItem* group = accountItem->child(accountItem->rowCount() - 1);
    QVERIFY(FolderModel::isGroup(group));
    folders->expand(group->index());
    QStandardItem* projects =
        findItem(folderModel(fixture.window), first, QStringLiteral("Projects"));
    QVERIFY(folders->isExpanded(projects->index()));
    folders->collapse(projects->index());
    const int pagesBefore = fixture.pages.count();

    down->trigger();
    QCOMPARE(orders.count(), 1);
    QCOMPARE(orders.last().at(0).toStringList(), (QStringList{second, first}));
    QCOMPARE(folderModel(fixture.window)->item(0)->data(FolderModel::AccountIdRole).toString(),
             second);
    // The tree keeps its current folder and what was open or closed; no
    // other folder was opened on the way.
    QCOMPARE(folders->currentIndex(), findItem(folderModel(fixture.window), first, inbox)->index());
    QVERIFY(folders->isExpanded(accountItem->index()));
    QVERIFY(folders->isExpanded(group->index()));
    QVERIFY(!folders->isExpanded(projects->index()));
    QCOMPARE(fixture.pages.count(), pagesBefore);
    QCOMPARE(fixture.window.currentFolder(), inbox);
    QVERIFY(up->isEnabled());
    QVERIFY(!down->isEnabled());

    // The tree's menu on the other account's item moves that one.
    onNextPopup([](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        QVERIFY(menu);
        for (QAction* entry : menu->actions()) {
            if (entry->objectName() == QStringLiteral("targetAccountDown")) {
                QVERIFY(entry->isVisible() && entry->isEnabled());
                menu->setActiveAction(entry);
            }
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    emit folders->customContextMenuRequested(
        folders->visualRect(folderModel(fixture.window)->item(0)->index()).center());
    QCOMPARE(orders.count(), 2);
    QCOMPARE(orders.last().at(0).toStringList(), (QStringList{first, second}));
    QCOMPARE(fixture.window.currentFolder(), inbox);
    QCOMPARE(fixture.window.currentAccountId(), first);
}

QTEST_MAIN(SelectionActionsTest)
#include "tst_selectionactions.moc"
