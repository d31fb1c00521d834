// Undo and redo of mail operations through the controller, the real window
// and the real store.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "FolderModel.h"
#include "FolderTokens.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUndoStack>
#include <QUuid>

using namespace quillbrook;

namespace {

// Builds a folder with '/' as its hierarchy separator and the given unread count; all other fields
// keep their defaults.
MailFolder folder(const QString& name, qint64 unread = 0)
{
    MailFolder result;
    result.name = name;
    result.separator = QLatin1Char('/');
    result.unread = unread;
    return result;
}

} // namespace

// init gives every test a fresh copy of the seeded database and builds the window before the
// controller; cleanup destroys them in the reverse order. The helpers find widgets by object name,
// so a renamed widget breaks every test that uses it.
class UndoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dragOfFiveIsOneStep();
    void dropIntoOwnFolderMakesNoStep();
    void moveFollowsRenamedFolder();
    void folderOnItsParentMakesNoStep();
    void flagUndoRestoresPreviousValue();
    void undoInTextFieldUndoesTyping();
    void refusedCommandStaysOnTheStack();
    void deletingTheAccountClearsTheHistory();
    void tokensLeaveWithTheirCommands_data();
    void tokensLeaveWithTheirCommands();

private:
    // The label reads "first - last / total件": five messages show as "1 - 5 / 5件", and an empty
    // folder as "0 - 0 / 0件".
    QString pageRange() { return window->findChild<QLabel*>(QStringLiteral("pageRange"))->text(); }
    QAction* undo() { return window->findChild<QAction*>(QStringLiteral("undoAction")); }
    QAction* redo() { return window->findChild<QAction*>(QStringLiteral("redoAction")); }
    void open(const QString& path);
    MailRecord messageAt(int row);
    bool folderExists(const QString& path);

    QTemporaryDir directory;
    // Path of the database seeded once in initTestCase; init copies it for every test.
    QString seeded;
    // Every emitted request uses this account's id, so the controller finds its folders and
    // history.
    Account account;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
};

void UndoTest::initTestCase()
{
    registerMetaTypes();
    // A fresh id on each run, without braces.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("undo@example.jp");
    // IMAP and SMTP get the same host, port and user.
    for (ServerSettings* side : {&account.imap, &account.smtp}) {
        side->host = QStringLiteral("127.0.0.1");
        side->port = 9;
        side->user = account.email;
    }
    QList<MailRecord> messages;
    // Five messages with uids 1 to 5, sent 60 s apart: uid 1 at 1700000060 and uid 5 at
    // 1700000300.
    for (int uid = 1; uid <= 5; ++uid) {
        const QByteArray raw =
            seeding::rawMessage(QStringLiteral("送信者 <s@example.jp>"), account.email,
                                QStringLiteral("件名 %1").arg(uid), QStringLiteral("本文"),
                                QDateTime::fromSecsSinceEpoch(1700000000 + uid * 60, Qt::UTC));
        messages.append(
            seeding::parsedMessage(account.id, QStringLiteral("INBOX"), 4, uid, raw, false));
    }
    seeded = directory.filePath(QStringLiteral("seed.sqlite"));
    // One account with INBOX holding the five messages and 5 unread, plus the empty folders F and
    // Archive. An empty returned string means seeding succeeded.
    QCOMPARE(seeding::seedDatabase(seeded, {{account,
                                             {{folder(QStringLiteral("INBOX"), 5), 4, messages},
                                              {folder(QStringLiteral("F")), 1, {}},
                                              {folder(QStringLiteral("Archive")), 1, {}}}}}),
             QString());
}

void UndoTest::init()
{
    // Every test starts from a copy of the seeded database.
    const QString path = directory.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Copying keeps each test's moves, renames and deletions out of the seeded file the other
    // tests use.
    QVERIFY(QFile::copy(seeded, path));
    window = std::make_unique<MainWindow>(false);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    controller = std::make_unique<ApplicationController>(window.get(), path, QString());
    // Waits until the controller has loaded INBOX and the list shows all five messages.
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 5 / 5件"));
}

void UndoTest::cleanup()
{
    controller.reset();
    window.reset();
}

// Searches the whole tree from its first row for the first index whose FolderPathRole equals path.
// Selecting that index makes the message list show the folder, as the page range checks after open
// show.
void UndoTest::open(const QString& path)
{
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    const QModelIndexList found =
        tree->model()->match(tree->model()->index(0, 0), FolderModel::FolderPathRole, path, 1,
                             Qt::MatchExactly | Qt::MatchRecursive);
    QVERIFY(!found.isEmpty());
    tree->setCurrentIndex(found.first());
}

// Selects the row in column 3 and returns the window's current message. The row must exist,
// because the result is dereferenced.
MailRecord UndoTest::messageAt(int row)
{
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    list->setCurrentIndex(list->model()->index(row, 3));
    return *window->currentMessage();
}

// Uses the same recursive search as open, but without selecting anything.
bool UndoTest::folderExists(const QString& path)
{
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    return !tree->model()
                ->match(tree->model()->index(0, 0), FolderModel::FolderPathRole, path, 1,
                        Qt::MatchExactly | Qt::MatchRecursive)
                .isEmpty();
}

void UndoTest::dragOfFiveIsOneStep()
{
    // All five messages are captured before any move, because moving empties the list and their
    // rows disappear.
    QList<MailRecord> identities;
    for (int row = 0; row < 5; ++row)
        identities.append(messageAt(row));
    // The batch signals bracket the five moves, and the test expects exactly one undo step for all
    // of them.
    emit window->messageMoveBatchStarted();
    for (const MailRecord& identity : identities)
        emit window->messageMoveRequested(identity, QStringLiteral("Archive"));
    emit window->messageMoveBatchFinished();
    QTRY_COMPARE(pageRange(), QStringLiteral("0 - 0 / 0件"));
    QVERIFY(undo()->isEnabled());
    undo()->trigger();
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 5 / 5件"));
    // One step: nothing more to undo, one thing to redo.
    QTRY_VERIFY(!undo()->isEnabled());
    QVERIFY(redo()->isEnabled());
    redo()->trigger();
    QTRY_COMPARE(pageRange(), QStringLiteral("0 - 0 / 0件"));
    // Opening Archive after the redo shows that all five messages were moved there again.
    open(QStringLiteral("Archive"));
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 5 / 5件"));
}

void UndoTest::dropIntoOwnFolderMakesNoStep()
{
    const MailRecord identity = messageAt(0);
    emit window->messageMoveBatchStarted();
    emit window->messageMoveRequested(identity, QStringLiteral("INBOX"));
    emit window->messageMoveBatchFinished();
    // A move into the folder the message is already in must push nothing. The wait gives queued
    // work a chance to run before undo is checked.
    QTest::qWait(50);
    QVERIFY(!undo()->isEnabled());
}

void UndoTest::moveFollowsRenamedFolder()
{
    const MailRecord identity = messageAt(0);
    // A move without batch signals still becomes its own undo step.
    emit window->messageMoveRequested(identity, QStringLiteral("F"));
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 4 / 4件"));
    // Rename F to G: older commands follow.
    emit window->folderOperationRequested(account.id, FolderOperation::Rename, QStringLiteral("F"),
                                          QStringLiteral("G"));
    // The rename counts as done only when the window knows G's separator and the tree contains G.
    QTRY_VERIFY(
        window->folderSeparator(account.id, QStringLiteral("G")) == QLatin1Char('/') &&
        !window->findChild<QTreeView*>(QStringLiteral("folderTree"))
             ->model()
             ->match(
                 window->findChild<QTreeView*>(QStringLiteral("folderTree"))->model()->index(0, 0),
                 FolderModel::FolderPathRole, QStringLiteral("G"), 1,
                 Qt::MatchExactly | Qt::MatchRecursive)
             .isEmpty());
    // Undo returns the message to INBOX (5 messages). Redo moves it into G, not the old F, leaving
    // INBOX with 4 and G with 1.
    undo()->trigger();
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 5 / 5件"));
    redo()->trigger();
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 4 / 4件"));
    open(QStringLiteral("G"));
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 1 / 1件"));
}

void UndoTest::folderOnItsParentMakesNoStep()
{
    // An empty parent path means the top level, where F already is, so no step is pushed.
    emit window->folderMoveRequested(account.id, QStringLiteral("F"), QString(), QLatin1Char('/'));
    QTest::qWait(50);
    QVERIFY(!undo()->isEnabled());
    // Into Archive it is a step, and undo brings it back to the top.
    emit window->folderMoveRequested(account.id, QStringLiteral("F"), QStringLiteral("Archive"),
                                     QLatin1Char('/'));
    QTRY_VERIFY(undo()->isEnabled());
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    const auto exists = [tree](const QString& path) {
        return !tree->model()
                    ->match(tree->model()->index(0, 0), FolderModel::FolderPathRole, path, 1,
                            Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty();
    };
    QTRY_VERIFY(exists(QStringLiteral("Archive/F")));
    undo()->trigger();
    // Undo must both restore F at the top and remove Archive/F.
    QTRY_VERIFY(exists(QStringLiteral("F")) && !exists(QStringLiteral("Archive/F")));
}

void UndoTest::flagUndoRestoresPreviousValue()
{
    const MailRecord identity = messageAt(0);
    QVERIFY(!identity.important);
    // The message starts unmarked. After setting the flag, undo must bring back false rather than
    // just toggle it, and redo sets it again.
    emit window->messageFlagRequested(identity, true, true);
    QTRY_VERIFY(messageAt(0).important);
    undo()->trigger();
    QTRY_VERIFY(!messageAt(0).important);
    redo()->trigger();
    QTRY_VERIFY(messageAt(0).important);
}

void UndoTest::undoInTextFieldUndoesTyping()
{
    const MailRecord identity = messageAt(0);
    // A move first puts a step on the stack, so the undo action is enabled before typing starts.
    emit window->messageMoveRequested(identity, QStringLiteral("F"));
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 4 / 4件"));
    auto* filter = window->findChild<QLineEdit*>(QStringLiteral("mailFilter"));
    window->activateWindow();
    filter->setFocus();
    QTRY_VERIFY(filter->hasFocus());
    QTest::keyClicks(filter, QStringLiteral("meeting"));
    // With focus in the filter field, the undo action removes the typed "meeting". After a short
    // wait the list still shows 4 messages, so the mail move was not undone.
    undo()->trigger();
    QCOMPARE(filter->text(), QString());
    QTest::qWait(50);
    QCOMPARE(pageRange(), QStringLiteral("1 - 4 / 4件"));
}

void UndoTest::refusedCommandStaysOnTheStack()
{
    const MailRecord identity = messageAt(0);
    // A move into a folder that does not exist: the status bar shows the failure prefix, the list
    // keeps all 5 messages, and the command still counts as undoable.
    emit window->messageMoveRequested(identity, QStringLiteral("NoSuchFolder"));
    QTRY_VERIFY(
        window->statusBar()->currentMessage().startsWith(QStringLiteral("更新に失敗しました: ")));
    QCOMPARE(pageRange(), QStringLiteral("1 - 5 / 5件"));
    QVERIFY(undo()->isEnabled());
}

void UndoTest::deletingTheAccountClearsTheHistory()
{
    emit window->messageMoveRequested(messageAt(0), QStringLiteral("F"));
    QTRY_VERIFY(undo()->isEnabled());
    // Deleting the account empties both the undo and the redo history.
    emit window->deleteAccountRequested(account.id);
    QTRY_VERIFY(!undo()->isEnabled());
    QVERIFY(!redo()->isEnabled());
}

void UndoTest::tokensLeaveWithTheirCommands_data()
{
    // Folder moves of F, into Archive and out again in turn; each command
    // holds three folder tokens (the folder, its old and its new parent).
    QTest::addColumn<int>("moves");
    QTest::addColumn<int>("undone");
    // Then one more move, which drops the undone commands.
    QTest::addColumn<bool>("branch");
    QTest::addColumn<bool>("accountDeleted");
    // Commands the history holds at the end.
    QTest::addColumn<int>("commands");
    // Worked rows: 1003 moves keep the newest 1000. 4 moves with 2 undone keep 4. The same plus
    // one new move drops the 2 undone and keeps 3. Deleting the account keeps 0.
    QTest::newRow("trimmed at the limit of 1000") << 1003 << 0 << false << false << 1000;
    QTest::newRow("undone commands stay while they can be redone") << 4 << 2 << false << false << 4;
    QTest::newRow("a new move drops the undone commands") << 4 << 2 << true << false << 3;
    QTest::newRow("cleared with the account") << 4 << 0 << false << true << 0;
}

void UndoTest::tokensLeaveWithTheirCommands()
{
    QFETCH(int, moves);
    QFETCH(int, undone);
    QFETCH(bool, branch);
    QFETCH(bool, accountDeleted);
    QFETCH(int, commands);
    // The undo stack and token registry are found as children of the controller.
    auto* stack = controller->findChild<QUndoStack*>();
    auto* tokens = controller->findChild<FolderTokens*>();
    QVERIFY(stack && tokens);
    // A fresh controller holds no tokens before any move.
    QCOMPARE(tokens->size(), 0);

    bool inArchive = false;
    // Alternates F between the top level and Archive/F; inArchive tracks where the next move
    // starts from.
    const auto moveF = [&] {
        if (inArchive)
            emit window->folderMoveRequested(account.id, QStringLiteral("Archive/F"), QString(),
                                             QLatin1Char('/'));
        else
            emit window->folderMoveRequested(account.id, QStringLiteral("F"),
                                             QStringLiteral("Archive"), QLatin1Char('/'));
        inArchive = !inArchive;
    };
    for (int i = 0; i < moves; ++i)
        moveF();
    // Undoing through the stack moves F back, so inArchive flips to match where F now is.
    for (int i = 0; i < undone; ++i) {
        stack->undo();
        inArchive = !inArchive;
    }
    if (branch)
        moveF();
    if (accountDeleted) {
        emit window->deleteAccountRequested(account.id);
        QTRY_COMPARE(stack->count(), 0);
    }
    QCOMPARE(stack->count(), commands);
    // Each held command keeps three tokens, so 1000 commands hold 3000 and 3 commands hold 9.
    QCOMPARE(tokens->size(), 3 * commands);
    // The account and its folders are gone, so no undo or redo can run.
    if (accountDeleted)
        return;

    // The commands still held find their folders: undo and redo move F.
    const QString inside = QStringLiteral("Archive/F");
    const QString top = QStringLiteral("F");
    // A thousand renames go through the store first. It answers in order:
    // once a folder load asked for now is answered, every move before it is
    // done (the tree passes through the final place many times on the way).
    auto* store = controller->findChild<AccountRepository*>();
    QVERIFY(store);
    // The spy is attached before the load is requested, so the answer cannot be missed. The store
    // may take up to 120000 ms to work through up to a thousand moves.
    QSignalSpy loads(store, &AccountRepository::cacheLoaded);
    store->loadFolderCache(account.id, true);
    QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty(), 120000);
    // F must be in exactly one place, the one inArchive names.
    QTRY_VERIFY_WITH_TIMEOUT(
        folderExists(inArchive ? inside : top) && !folderExists(inArchive ? top : inside), 30000);
    undo()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(
        folderExists(inArchive ? top : inside) && !folderExists(inArchive ? inside : top), 30000);
    redo()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(
        folderExists(inArchive ? inside : top) && !folderExists(inArchive ? top : inside), 30000);
    // Undo and redo only move the stack index, so the token count stays the same.
    QCOMPARE(tokens->size(), 3 * commands);
}

QTEST_MAIN(UndoTest)
#include "tst_undo.moc"
