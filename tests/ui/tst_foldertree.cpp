// The folder tree of the main window: placement, totals, selection rules,
// the context menu and renaming while snapshots arrive.

#include "UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

using namespace quillbrook;
using namespace uitest;

namespace {

// Account ids passed to setAccounts and applySnapshot; findItem and the signal checks compare
// against them.
const QString first = QStringLiteral("a1");
const QString second = QStringLiteral("a2");

// Runs `step` on the next popup (menu or box) once it is shown.
void onNextPopup(std::function<void(QWidget*)> step)
{
    // The timer has no parent and deletes itself through deleteLater once a popup is found. The
    // code that opens a popup continues only after the popup closes, so the step has to run from
    // this timer, which keeps firing inside the popup's event loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        // A menu is an active popup and a message box is an active modal widget, so both are
        // looked up, the popup first.
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            popup = QApplication::activeModalWidget();
        if (!popup)
            return;
        // The timer is stopped before the step runs because the step may open another popup
        // (menuSurvivesSnapshot nests a second onNextPopup). A running timer would fire again in
        // that nested loop and run the same step on the old popup.
        poll->stop();
        poll->deleteLater();
        step(popup);
    });
    poll->start(10);
}

// Picks the entry by its exact visible text and triggers it with Return, as a user would. QVERIFY
// and QFAIL here return only from this helper, so the calling test keeps running after a failure.
void chooseMenuEntry(QWidget* popup, const QString& text)
{
    auto* menu = qobject_cast<QMenu*>(popup);
    QVERIFY(menu);
    for (QAction* entry : menu->actions()) {
        if (entry->text() == text) {
            menu->setActiveAction(entry);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    // Reached only when no entry's text matches exactly; the menu is left open.
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + text));
}

// Centre of the item's rectangle in viewport coordinates, the same coordinates
// customContextMenuRequested uses. The rectangle is empty unless the item is laid out and visible,
// hence the expandAll calls before this is used.
QPoint itemPosition(MainWindow& window, QStandardItem* item)
{
    return tree(window)->visualRect(item->index()).center();
}

} // namespace

class FolderTreeTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test; the spies below read FolderOperation, ServerSide and MailFolder
    // values out of signal and data arguments.
    void initTestCase() { quillbrook::registerMetaTypes(); }
    void placement_data();
    void placement();
    void noselectFolder();
    void snapshotForOtherAccountKeepsCurrentFolder();
    void snapshotsUpdateInPlace_data();
    void snapshotsUpdateInPlace();
    void enablingRules();
    void emptyFolderRefreshAsks();
    void menuSurvivesSnapshot();
    void renameSurvivesSnapshot();
    void renameRefusesSeparator();
    void createWithoutDelimiter();
    void accountErrorAndBusyIndicators();
};

// Each expected entry is the path of one item from the root, item texts joined by '|', listed in
// the order itemPaths returns them.
void FolderTreeTest::placement_data()
{
    QTest::addColumn<QList<MailFolder>>("folders");
    QTest::addColumn<QStringList>("expected");
    // INBOX is a special folder directly under the account and keeps its child Work. "Inbox",
    // differing only in case, is an ordinary folder placed under the group item together with
    // Projects. Projects has no folder of its own and still gets an item so that 2024 has a
    // parent. In this case Projects comes before Inbox, as in the input.
    QTest::newRow("special with child, others under the group")
        << QList<MailFolder>{folder(QStringLiteral("Projects/2024")),
                             folder(QStringLiteral("INBOX/Work")), folder(QStringLiteral("INBOX")),
                             folder(QStringLiteral("Inbox"))}
        << QStringList{QStringLiteral("u@example.jp"),
                       QStringLiteral("u@example.jp|INBOX"),
                       QStringLiteral("u@example.jp|INBOX|Work"),
                       QStringLiteral("u@example.jp|フォルダ"),
                       QStringLiteral("u@example.jp|フォルダ|Projects"),
                       QStringLiteral("u@example.jp|フォルダ|Projects|2024"),
                       QStringLiteral("u@example.jp|フォルダ|Inbox")};
    // The special folders come out as INBOX, Drafts, Sent, Trash whatever the input order. The
    // group item is present even though it has no children.
    QTest::newRow("special folders in their fixed order")
        << QList<MailFolder>{folder(QStringLiteral("Trash")), folder(QStringLiteral("Sent")),
                             folder(QStringLiteral("INBOX")), folder(QStringLiteral("Drafts"))}
        << QStringList{
               QStringLiteral("u@example.jp"),        QStringLiteral("u@example.jp|INBOX"),
               QStringLiteral("u@example.jp|Drafts"), QStringLiteral("u@example.jp|Sent"),
               QStringLiteral("u@example.jp|Trash"),  QStringLiteral("u@example.jp|フォルダ")};
    // Totals add from the leaves up. INBOX shows 3 + 2 = 5. The group shows the 4 of 日本語/会議, and
    // 日本語, which has no folder of its own, also shows 4. The account shows 5 + 4 = 9. In the other
    // rows, items with no unread mail carry no count.
    QTest::newRow("unread totals add up bottom-up")
        << QList<MailFolder>{folder(QStringLiteral("INBOX"), 3),
                             folder(QStringLiteral("INBOX/A"), 2),
                             folder(QStringLiteral("日本語/会議"), 4)}
        << QStringList{QStringLiteral("u@example.jp (9)"),
                       QStringLiteral("u@example.jp (9)|INBOX (5)"),
                       QStringLiteral("u@example.jp (9)|INBOX (5)|A (2)"),
                       QStringLiteral("u@example.jp (9)|フォルダ (4)"),
                       QStringLiteral("u@example.jp (9)|フォルダ (4)|日本語 (4)"),
                       QStringLiteral("u@example.jp (9)|フォルダ (4)|日本語 (4)|会議 (4)")};
    // With a null delimiter the name is not split, so "INBOX.Work" stays one item under the group
    // instead of becoming a child of INBOX.
    QTest::newRow("no delimiter: one component")
        << QList<MailFolder>{folder(QStringLiteral("INBOX.Work"), 0, QChar())}
        << QStringList{QStringLiteral("u@example.jp"), QStringLiteral("u@example.jp|フォルダ"),
                       QStringLiteral("u@example.jp|フォルダ|INBOX.Work")};
}

void FolderTreeTest::placement()
{
    QFETCH(QList<MailFolder>, folders);
    QFETCH(QStringList, expected);
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("u@example.jp"))});
    window.applySnapshot(first, QString(), folders, {}, QString(), false);
    // The paths start at the invisible root, so the account item is the first entry.
    QCOMPARE(itemPaths(folderModel(window)->invisibleRootItem()), expected);
}

void FolderTreeTest::noselectFolder()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("u@example.jp"))});
    // Lists is \NoSelect with no unread mail of its own, and its child Lists/qt has 7 unread.
    window.applySnapshot(first, QString(),
                         {folder(QStringLiteral("Lists"), 0, QLatin1Char('/'), {"\\NoSelect"}),
                          folder(QStringLiteral("Lists/qt"), 7)},
                         {}, QString(), false);
    FolderModel* model = folderModel(window);
    QStandardItem* lists = findItem(model, first, QStringLiteral("Lists"));
    QVERIFY(lists);
    QVERIFY(!lists->isSelectable());
    QCOMPARE(lists->text(), QStringLiteral("Lists (7)"));
    // Bold follows from the 7 unread counted from the child, since Lists itself has none.
    QCOMPARE(lists->font().weight(), int(QFont::Bold));

    // Messages can't be dropped into it.
    auto* data = new QMimeData;
    // Built with the current dragToken(), so the two drops below differ only in their target item.
    data->setData(QLatin1String(messagesMimeType),
                  QStringLiteral("{\"token\":\"%1\",\"messages\":[{\"account\":\"a1\","
                                 "\"folder\":\"INBOX\",\"validity\":\"1\",\"uid\":\"5\","
                                 "\"storage\":\"\"}]}")
                      .arg(dragToken())
                      .toUtf8());
    QSignalSpy moves(model, &FolderModel::messageMoveRequested);
    // The same payload is refused on the \NoSelect item with no signal, and accepted on its
    // selectable child with exactly one move request.
    QVERIFY(!model->dropMimeData(data, Qt::CopyAction, -1, 0, lists->index()));
    QCOMPARE(moves.count(), 0);
    QStandardItem* child = findItem(model, first, QStringLiteral("Lists/qt"));
    QVERIFY(model->dropMimeData(data, Qt::CopyAction, -1, 0, child->index()));
    QCOMPARE(moves.count(), 1);
    // dropMimeData does not take ownership of the data, so the test frees it after both drops.
    delete data;

    // And it offers no refresh entries.
    onNextPopup([](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        QVERIFY(menu);
        // Both refresh actions are looked up by object name among the menu's children; they are
        // present but disabled for this item.
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("targetRecentRefresh"))->isEnabled());
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("targetFullRefresh"))->isEnabled());
        menu->close();
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Expanding lays out Lists so that itemPosition gets a non-empty rectangle.
    tree(window)->expandAll();
    // Emitting the view's signal directly opens the context menu at that point without a mouse
    // event.
    emit tree(window)->customContextMenuRequested(itemPosition(window, lists));
}

void FolderTreeTest::snapshotForOtherAccountKeepsCurrentFolder()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp")),
                        account(second, QStringLiteral("b@example.jp"))});
    QSignalSpy pages(&window, &MainWindow::pageRequested);
    // Passing INBOX as the folder with no current folder yet makes a1/INBOX current and requests
    // exactly one page.
    window.applySnapshot(first, QStringLiteral("INBOX"), {folder(QStringLiteral("INBOX"))}, {},
                         QString(), false);
    QCOMPARE(window.currentAccountId(), first);
    QCOMPARE(window.currentFolder(), QStringLiteral("INBOX"));
    QCOMPARE(pages.count(), 1);
    // A snapshot for the second account, even one naming the same folder, must change neither the
    // current account nor the folder and must request no further page.
    window.applySnapshot(second, QStringLiteral("INBOX"),
                         {folder(QStringLiteral("INBOX")), folder(QStringLiteral("Sent"))}, {},
                         QString(), true);
    QCOMPARE(window.currentAccountId(), first);
    QCOMPARE(window.currentFolder(), QStringLiteral("INBOX"));
    QCOMPARE(pages.count(), 1);
    // The current folder's item stays current across the rebuild.
    QCOMPARE(tree(window)->currentIndex().data(FolderModel::FolderPathRole).toString(),
             QStringLiteral("INBOX"));
    QCOMPARE(tree(window)->currentIndex().data(FolderModel::AccountIdRole).toString(), first);
}

void FolderTreeTest::snapshotsUpdateInPlace_data()
{
    QTest::addColumn<QList<MailFolder>>("after");
    QTest::addColumn<QStringList>("changed"); // item texts after the snapshot
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");

    // This list must stay equal to the before list in snapshotsUpdateInPlace, because every row
    // here is derived from it.
    const QList<MailFolder> before = {
        folder(QStringLiteral("INBOX"), 2), folder(QStringLiteral("Work"), 0),
        folder(QStringLiteral("Work/2026"), 1), folder(QStringLiteral("Work/2025"), 0)};
    QTest::newRow("nothing changed") << before << QStringList() << 0 << 0;
    QList<MailFolder> read = before;
    // Work/2026 goes from 1 to 0 unread. Listed texts are those after the snapshot: 2026 and Work
    // now have no count, the group no longer shows one, and the account drops from 3 to 2. INBOX,
    // still at 2, reports no change.
    read[2].unread = 0;
    // The folder and the parents whose totals include it.
    QTest::newRow("one message read")
        << read
        << QStringList{QStringLiteral("2026"), QStringLiteral("Work"), QStringLiteral("フォルダ"),
                       QStringLiteral("a@example.jp (2)")}
        << 0 << 0;
    QList<MailFolder> added = before;
    // The added folder has no unread mail, so exactly one row is inserted and no total changes.
    added.append(folder(QStringLiteral("Work/2027"), 0));
    QTest::newRow("folder added") << added << QStringList() << 1 << 0;
    QList<MailFolder> gone = before;
    // Index 3 is Work/2025, which had 0 unread, so one row is removed and no text changes.
    gone.removeAt(3);
    QTest::newRow("folder gone") << gone << QStringList() << 0 << 1;
}

// A snapshot (after a sync, or the store's echo of a read flag) changes only
// the rows whose folders changed; what the user opened or closed stays so.
void FolderTreeTest::snapshotsUpdateInPlace()
{
    QFETCH(QList<MailFolder>, after);
    QFETCH(QStringList, changed);
    QFETCH(int, inserted);
    QFETCH(int, removed);

    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp"))});
    // Must equal the before list in snapshotsUpdateInPlace_data, which the expected changes are
    // computed from.
    const QList<MailFolder> before = {
        folder(QStringLiteral("INBOX"), 2), folder(QStringLiteral("Work"), 0),
        folder(QStringLiteral("Work/2026"), 1), folder(QStringLiteral("Work/2025"), 0)};
    window.applySnapshot(first, QStringLiteral("INBOX"), before, {}, QString(), false);
    FolderModel* model = folderModel(window);
    QStandardItem* work = findItem(model, first, QStringLiteral("Work"));
    QVERIFY(work);
    // The account is expanded and Work collapsed so the test can see that the update keeps both
    // states. The held persistent index stays valid only if Work's item is updated rather than
    // replaced.
    tree(window)->expand(work->parent()->index());
    tree(window)->collapse(work->index());
    const QPersistentModelIndex held = work->index();

    QSignalSpy insertions(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    window.applySnapshot(first, QStringLiteral("INBOX"), after, {}, QString(), true);

    QCOMPARE(insertions.count(), inserted);
    QCOMPARE(removals.count(), removed);
    QSet<QString> changedTexts;
    // Each dataChanged signal is reduced to the display text of its top-left index. A signal
    // covering several cells counts once, and repeated signals for one item collapse in the set.
    for (const QList<QVariant>& signal : qAsConst(changes))
        changedTexts.insert(signal.at(0).toModelIndex().data().toString());
    QCOMPARE(changedTexts, QSet<QString>(changed.cbegin(), changed.cend()));
    QVERIFY(held.isValid());
    QVERIFY(!tree(window)->isExpanded(held));
    QCOMPARE(tree(window)->currentIndex().data(FolderModel::FolderPathRole).toString(),
             QStringLiteral("INBOX"));
}

void FolderTreeTest::enablingRules()
{
    MainWindow window(false);
    // Actions that need at least one account configured.
    const char* withAccounts[] = {"autoRefreshAction", "autoReadAction", "threadAction",
                                  "refreshAction", "fullRefreshAction"};
    // With no accounts the status bar asks for one, and every action in withAccounts is off.
    window.setAccounts({});
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("アカウントを追加してください。"));
    for (const char* name : withAccounts)
        QVERIFY2(!action(window, name)->isEnabled(), name);
    // The current-folder refresh stays enabled without accounts; triggering it reports the missing
    // folder instead (see emptyFolderRefreshAsks).
    QVERIFY(action(window, "currentFolderRefreshAction")->isEnabled());
    // Compose stays off, even after accounts load, until a snapshot gives a current account and
    // folder, as checked below.
    QVERIFY(!action(window, "composeAction")->isEnabled());

    window.setAccounts({account(first, QStringLiteral("a@example.jp"))});
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("アカウント設定を読み込みました。"));
    for (const char* name : withAccounts)
        QVERIFY2(action(window, name)->isEnabled(), name);
    // While refreshing, both refresh actions are off and only cancel is on. The flag is reset
    // before the next step so later checks start from the idle state.
    window.setRefreshing(true);
    QVERIFY(!action(window, "refreshAction")->isEnabled());
    QVERIFY(!action(window, "currentFolderRefreshAction")->isEnabled());
    QVERIFY(action(window, "cancelRefreshAction")->isEnabled());
    window.setRefreshing(false);

    window.applySnapshot(first, QStringLiteral("INBOX"), {folder(QStringLiteral("INBOX"))}, {},
                         QString(), false);
    QVERIFY(action(window, "composeAction")->isEnabled());
    // Removing the shown account leaves nothing to compose from.
    window.setAccounts({});
    QVERIFY(!action(window, "composeAction")->isEnabled());
    // Removing all accounts also clears the current account id.
    QCOMPARE(window.currentAccountId(), QString());
}

void FolderTreeTest::emptyFolderRefreshAsks()
{
    MainWindow window(false);
    window.setAccounts({});
    QSignalSpy refreshes(&window, &MainWindow::targetRefreshRequested);
    // Triggered with no folder selected: no refresh is requested, and the box is still alive as a
    // child named noFolderBox when trigger returns, so the test closes it itself.
    action(window, "currentFolderRefreshAction")->trigger();
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("noFolderBox"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("フォルダが選択されていません。"));
    QCOMPARE(refreshes.count(), 0);
    box->close();
}

void FolderTreeTest::menuSurvivesSnapshot()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp"), 2, 0)});
    const QList<MailFolder> folders{folder(QStringLiteral("INBOX")),
                                    folder(QStringLiteral("Work"))};
    window.applySnapshot(first, QString(), folders, {}, QString(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy operations(&window, &MainWindow::folderOperationRequested);
    QStandardItem* work = findItem(folderModel(window), first, QStringLiteral("Work"));
    QVERIFY(work);
    tree(window)->expandAll();
    const QPoint position = itemPosition(window, work);

    // While the menu is open a snapshot rebuilds the tree and frees the item
    // the menu was opened on; deleting must still name the right folder.
    onNextPopup([&](QWidget* popup) {
        window.applySnapshot(first, QString(), folders, {}, QString(), true);
        onNextPopup([](QWidget* box) {
            auto* question = qobject_cast<QMessageBox*>(box);
            QVERIFY(question);
            // Cancel is the default button, so Return alone would not delete; the test clicks Yes
            // explicitly.
            QVERIFY(question->defaultButton() == question->button(QMessageBox::Cancel));
            question->button(QMessageBox::Yes)->click();
        });
        chooseMenuEntry(popup, QStringLiteral("削除"));
    });
    emit tree(window)->customContextMenuRequested(position);
    // A single Delete request naming Work shows that the menu kept the folder's path and not the
    // freed item. Argument 1 is the operation and argument 2 the folder path.
    QCOMPARE(operations.count(), 1);
    QCOMPARE(operations.first().at(1).value<FolderOperation>(), FolderOperation::Delete);
    QCOMPARE(operations.first().at(2).toString(), QStringLiteral("Work"));

    // The IMAP re-authorization entry follows the account's authentication.
    QSignalSpy reauth(&window, &MainWindow::reauthorizeRequested);
    // Row 0 of the model is the account item.
    QStandardItem* accountItem = folderModel(window)->item(0);
    onNextPopup([](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        QVERIFY(menu);
        // Starts true so that a missing SMTP entry also fails the check; only a present, disabled
        // entry passes.
        bool smtpEnabled = true;
        for (QAction* entry : menu->actions()) {
            if (entry->text() == QStringLiteral("SMTPのOAuthを再認可"))
                smtpEnabled = entry->isEnabled();
        }
        QVERIFY(!smtpEnabled);
        chooseMenuEntry(popup, QStringLiteral("IMAP4のOAuthを再認可"));
    });
    emit tree(window)->customContextMenuRequested(itemPosition(window, accountItem));
    QCOMPARE(reauth.count(), 1);
    // Argument 1 of the reauthorization signal names the server side chosen from the menu.
    QCOMPARE(reauth.first().at(1).value<ServerSide>(), ServerSide::Imap);
}

void FolderTreeTest::renameSurvivesSnapshot()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp"))});
    QList<MailFolder> folders{folder(QStringLiteral("INBOX")), folder(QStringLiteral("Work"))};
    window.applySnapshot(first, QString(), folders, {}, QString(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tree(window)->expandAll();
    QSignalSpy operations(&window, &MainWindow::folderOperationRequested);

    // "新規フォルダ" on the account creates a top-level folder...
    onNextPopup([](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("新規フォルダ")); });
    emit tree(window)->customContextMenuRequested(
        itemPosition(window, folderModel(window)->item(0)));
    QCOMPARE(operations.count(), 1);
    const QString created = operations.first().at(3).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^新しいフォルダ-[0-9a-f]{8}$"))
                 .match(created)
                 .hasMatch(),
             qPrintable(created));

    // ...which opens for renaming once a snapshot lists it.
    folders.append(folder(created));
    // Only once a snapshot lists the created folder does an editor open on it. qWaitFor is used
    // because the editor appears later, not during applySnapshot.
    window.applySnapshot(first, QString(), folders, {}, QString(), false);
    QLineEdit* editor = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        editor = tree(window)->findChild<QLineEdit*>();
        return editor && editor->isVisible();
    }));
    QCOMPARE(editor->text(), created);

    // An automatic refresh delivering a snapshot must not end the edit.
    editor->setText(QStringLiteral("会議"));
    window.applySnapshot(first, QString(), folders, {}, QString(), true);
    QTest::qWait(20);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->text(), QStringLiteral("会議"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The commit may be handled later, hence QTRY. Rename carries the old name in argument 2 and
    // the new one in argument 3.
    QTRY_COMPARE(operations.count(), 2);
    QCOMPARE(operations.last().at(1).value<FolderOperation>(), FolderOperation::Rename);
    QCOMPARE(operations.last().at(2).toString(), created);
    QCOMPARE(operations.last().at(3).toString(), QStringLiteral("会議"));
}

void FolderTreeTest::renameRefusesSeparator()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp"))});
    window.applySnapshot(first, QString(),
                         {folder(QStringLiteral("INBOX")), folder(QStringLiteral("Work"))}, {},
                         QString(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tree(window)->expandAll();
    QSignalSpy operations(&window, &MainWindow::folderOperationRequested);
    onNextPopup([](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("名前の変更")); });
    emit tree(window)->customContextMenuRequested(
        itemPosition(window, findItem(folderModel(window), first, QStringLiteral("Work"))));
    QLineEdit* editor = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        editor = tree(window)->findChild<QLineEdit*>();
        return editor && editor->isVisible();
    }));
    // The name contains the delimiter '/', so it is refused: a status message appears and no
    // operation is requested.
    editor->setText(QStringLiteral("a/b"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(window.statusBar()->currentMessage(), QStringLiteral("フォルダ名が不正です。"));
    QCOMPARE(operations.count(), 0);
    // The old name comes back with the rebuild on the next turn.
    QTRY_COMPARE(findItem(folderModel(window), first, QStringLiteral("Work"))->text(),
                 QStringLiteral("Work"));
}

void FolderTreeTest::createWithoutDelimiter()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp"))});
    // A null delimiter means no child folder name can be formed under INBOX.
    window.applySnapshot(first, QString(), {folder(QStringLiteral("INBOX"), 0, QChar())}, {},
                         QString(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy operations(&window, &MainWindow::folderOperationRequested);
    onNextPopup([](QWidget* popup) { chooseMenuEntry(popup, QStringLiteral("新規フォルダ")); });
    emit tree(window)->customContextMenuRequested(
        itemPosition(window, findItem(folderModel(window), first, QStringLiteral("INBOX"))));
    // Checked right after the emit returns: the refusal happens while the menu is handled, with a
    // status message and no request.
    QCOMPARE(operations.count(), 0);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("このサーバのフォルダには子フォルダを作成できません。"));
}

void FolderTreeTest::accountErrorAndBusyIndicators()
{
    MainWindow window(false);
    window.setAccounts({account(first, QStringLiteral("a@example.jp"))});
    window.applySnapshot(first, QString(), {folder(QStringLiteral("INBOX"))}, {}, QString(), false);
    // A failed snapshot carrying an error text that contains < and >. The tooltip is rich text
    // inside <qt>, so the brackets are escaped there, while the status bar shows the text
    // unchanged.
    window.applySnapshot(first, QString(), {}, {}, QStringLiteral("<認証>に失敗"), true);
    QStandardItem* accountItem = folderModel(window)->item(0);
    QCOMPARE(accountItem->toolTip(),
             QStringLiteral("<qt>直近の更新に失敗しました: &lt;認証&gt;に失敗</qt>"));
    QVERIFY(!accountItem->icon().isNull());
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("更新に失敗しました: <認証>に失敗"));
    // The folders stay as they were after a failure.
    QVERIFY(findItem(folderModel(window), first, QStringLiteral("INBOX")));

    window.setAccountBusy(first, true);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("a@example.jp のデータを取得中..."));
    // With a total of -1 the status text carries no count.
    window.showSyncProgress(first, QStringLiteral("INBOX"), 0, -1);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("a@example.jp: INBOX フォルダを取得中..."));
    // At 100 of 100 the remaining time is 0 seconds. After waiting just over a second, the same
    // report switches to the elapsed storing time, 1 second.
    window.showSyncProgress(first, QStringLiteral("INBOX"), 100, 100);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("a@example.jp: INBOX フォルダを取得中 100 / 100 件... (残り 0秒)"));
    // Storing the fetched messages takes its time; the text keeps moving.
    QTest::qWait(1100);
    window.showSyncProgress(first, QStringLiteral("INBOX"), 100, 100);
    QCOMPARE(
        window.statusBar()->currentMessage(),
        QStringLiteral("a@example.jp: INBOX フォルダを取得中 100 / 100 件... (保存中、経過 1秒)"));
    // The sync and busy state are ended before the next snapshot, which succeeds with no error
    // text.
    window.finishFolderSync(first, QStringLiteral("INBOX"));
    window.setAccountBusy(first, false);
    // A successful refresh clears the error mark.
    window.applySnapshot(first, QString(), {folder(QStringLiteral("INBOX"))}, {}, QString(), true);
    // The successful snapshot empties the account item's tooltip and removes its icon.
    QCOMPARE(folderModel(window)->item(0)->toolTip(), QString());
    QVERIFY(folderModel(window)->item(0)->icon().isNull());
}

QTEST_MAIN(FolderTreeTest)
#include "tst_foldertree.moc"
