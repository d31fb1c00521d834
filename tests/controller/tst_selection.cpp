// Actions on several selected messages, through the window's own menu
// actions, the controller and the store, against a real Dovecot: what the
// server holds afterwards is read from its mail directory, and one undo
// takes the whole action back.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "CredentialStore.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "MessageListModel.h"
#include "TestServers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUuid>

#include <functional>
#include <iterator>
#include <optional>

#include <unistd.h>

using namespace quillbrook;

namespace {

// Each group of four messages starts in one state; an action acts on its
// first three, the fourth shows that nothing else changed.
struct Group
{
    // Each name must be unique, since groupIndexOf returns the first match; the name is also the
    // subject prefix built by subjectOf.
    const char* name;
    const char* flags; // maildir flags at delivery
};

// Six groups of four give the 24 messages that initTestCase expects in the list. "未読" starts seen
// and "重要解除" starts flagged, so their actions have a flag to clear.
const Group groups[] = {
    {"既読", ""}, {"未読", "S"}, {"重要", ""}, {"重要解除", "F"}, {"移動", ""}, {"削除", ""},
};

// For example, subjectOf("移動", 2) gives "移動テスト 2". rowOf matches list rows against exactly this
// text.
QString subjectOf(const QString& group, int number)
{
    return QStringLiteral("%1テスト %2").arg(group).arg(number);
}

QByteArray messageIdOf(int groupIndex, int number)
{
    return QStringLiteral("group%1-%2@selection.test").arg(groupIndex).arg(number).toLatin1();
}

// Returns -1 for an unknown name. The ids built from -1 match no delivered message, so serverFlags
// then finds nothing.
int groupIndexOf(const QString& group)
{
    for (int i = 0; i < int(std::size(groups)); ++i) {
        if (QString::fromUtf8(groups[i].name) == group)
            return i;
    }
    return -1;
}

// Runs `step` on the next modal dialog or box once it is shown.
void onNextModal(std::function<void(QWidget*)> step)
{
    // An action's trigger() does not return while its dialog runs its own event loop, so the step
    // has to be run from a timer polled inside that loop. The timer has no parent and deletes
    // itself once a modal widget appears; it stops before the step, so the step runs only once.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll->stop();
        poll->deleteLater();
        step(modal);
    });
    poll->start(10);
}

} // namespace

// One account on one Dovecot over TLS serves every test. Each data row acts only on its own group,
// so rows can share the server without seeing each other's changes.
class SelectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void actionOnThreeSelected_data();
    void actionOnThreeSelected();
    // Runs after the data-driven rows and is not undone; it only touches the "削除" group.
    void deletionOfThreeSelected();

private:
    // The maildir flags of the message, or nothing when `folder` doesn't
    // hold it (or holds it marked deleted).
    std::optional<QString> serverFlags(const QString& folder, const QString& group,
                                       int number) const;
    // Returns the subject-column cell of the first row whose subject matches, or an invalid index.
    QModelIndex rowOf(const QString& subject) const;
    // Selects the first `count` messages of the group and fails the test if one is not listed.
    void select(const QString& group, int count);
    // Waits for the refresh to end, and fails unless it ended with the success message.
    void refresh();
    QAction* action(const char* name) const
    {
        return window->findChild<QAction*>(QLatin1String(name));
    }

    QTemporaryDir directory;
    test::DovecotServer dovecot;
    Account account;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
};

// Mail is delivered before the controller starts, so its first refresh loads all 24 messages.
void SelectionTest::initTestCase()
{
    registerMetaTypes();
    test::trustTestCertificateAuthority();
    dovecot.addUser(QStringLiteral("hana"), QStringLiteral("secret-pw"));
    QCOMPARE(dovecot.start(), QString());
    const QString maildir = dovecot.mailDirectory(QStringLiteral("hana"));
    QVERIFY(QDir().mkpath(maildir + QStringLiteral("/cur")));
    // Other folders are dot-prefixed subdirectories of the mail directory, as serverFlags assumes.
    // This one is the move target.
    QVERIFY(QDir().mkpath(maildir + QStringLiteral("/.Archive/cur")));
    // The serial makes file names unique and makes each later message 60 s older.
    int serial = 0;
    for (int g = 0; g < int(std::size(groups)); ++g) {
        for (int number = 1; number <= 4; ++number) {
            ++serial;
            // For example, the first message of "未読" has serial 5, giving the name
            // 2005.M2005P1.test:2,S, so it is delivered as seen.
            QFile file(maildir + QStringLiteral("/cur/%1.M%1P1.test:2,%2")
                                     .arg(2000 + serial)
                                     .arg(QLatin1String(groups[g].flags)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(seeding::rawMessage(
                QStringLiteral("送信者 <s@example.jp>"), QStringLiteral("hana@example.jp"),
                subjectOf(QString::fromUtf8(groups[g].name), number), QStringLiteral("本文"),
                QDateTime::currentDateTimeUtc().addSecs(-60 * serial), messageIdOf(g, number)));
        }
    }
    // When run as root, the delivered tree is given to nobody:nogroup so that the server can
    // change and move these files.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), maildir});

    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("hana@example.jp");
    // Both sides point at the TLS port, but only the IMAP password is stored.
    for (ServerSettings* side : {&account.imap, &account.smtp}) {
        side->host = QStringLiteral("127.0.0.1");
        side->port = dovecot.tlsPort();
        side->user = QStringLiteral("hana");
        side->encryption = Encryption::Tls;
    }
    const QString path = directory.filePath(QStringLiteral("selection.sqlite"));
    // The account is seeded without folders, so the first refresh has to list them; hence the wait
    // for the success message below.
    QCOMPARE(seeding::seedDatabase(path, {{account, {}}}), QString());
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    QCOMPARE(storeNow(credentials, secretKey(account.id, ServerSide::Imap, Authentication::Plain),
                      QStringLiteral("secret-pw")),
             QString());

    window = std::make_unique<MainWindow>(false);
    window->show();
    controller = std::make_unique<ApplicationController>(
        window.get(), path, QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("更新しました。"), 60000);
    QTRY_COMPARE(window->currentFolder(), QStringLiteral("INBOX"));
    // All 24 messages fit on one page, which lets rowOf find any of them.
    QTRY_COMPARE(window->findChild<QLabel*>(QStringLiteral("pageRange"))->text(),
                 QStringLiteral("1 - 24 / 24件"));
}

std::optional<QString> SelectionTest::serverFlags(const QString& folder, const QString& group,
                                                  int number) const
{
    QString base = dovecot.mailDirectory(QStringLiteral("hana"));
    if (folder != QStringLiteral("INBOX"))
        base += QStringLiteral("/.") + folder;
    const QByteArray wanted = "<" + messageIdOf(groupIndexOf(group), number) + ">";
    // Both cur and new are searched, because a file the server writes may sit in either.
    for (const char* sub : {"/cur", "/new"}) {
        const QFileInfoList files =
            QDir(base + QLatin1String(sub)).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : files) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly) || !file.readAll().contains(wanted))
                continue;
            // The flags are the text after ":2,", for example "S" from 2005.M2005P1.test:2,S. A
            // file carrying T is skipped and the search continues.
            const QString flags = info.fileName().section(QStringLiteral(":2,"), 1);
            // Marked \Deleted but not yet expunged counts as gone.
            if (!flags.contains(QLatin1Char('T')))
                return flags;
        }
    }
    return std::nullopt;
}

QModelIndex SelectionTest::rowOf(const QString& subject) const
{
    const QAbstractItemModel* model =
        window->findChild<QTreeView*>(QStringLiteral("messageList"))->model();
    // Subjects are unique, so the first match is the only one.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex cell = model->index(row, MessageListModel::SubjectColumn);
        if (cell.data().toString() == subject)
            return cell;
    }
    return QModelIndex();
}

void SelectionTest::select(const QString& group, int count)
{
    QItemSelectionModel* selection =
        window->findChild<QTreeView*>(QStringLiteral("messageList"))->selectionModel();
    // Clearing first keeps rows from an earlier call out of the selection.
    selection->clearSelection();
    for (int number = 1; number <= count; ++number) {
        const QModelIndex cell = rowOf(subjectOf(group, number));
        QVERIFY(cell.isValid());
        // Select with Rows adds whole rows and keeps the earlier ones, so the last row becomes
        // current with all `count` rows selected.
        selection->setCurrentIndex(cell, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void SelectionTest::refresh()
{
    QAction* refreshAction = action("refreshAction");
    QTRY_VERIFY(refreshAction->isEnabled());
    refreshAction->trigger();
    // Waiting for either outcome makes a failed refresh show up as a mismatch on the next line
    // rather than as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        window->statusBar()->currentMessage() == QStringLiteral("更新しました。") ||
            window->statusBar()->currentMessage().startsWith(QStringLiteral("更新に失敗")),
        60000);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("更新しました。"));
    QTRY_VERIFY(refreshAction->isEnabled());
}

void SelectionTest::actionOnThreeSelected_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("actionName");
    // The maildir flag the action sets or clears; empty for the move.
    QTest::addColumn<QString>("flag");
    // Whether the three acted-on messages carry the flag afterwards. The fourth message, and all
    // four before the action, hold the opposite; for "mark unread" that means all four start with
    // S.
    QTest::addColumn<bool>("flagAfter");
    QTest::newRow("mark read") << QStringLiteral("既読") << QStringLiteral("markReadAction")
                               << QStringLiteral("S") << true;
    QTest::newRow("mark unread") << QStringLiteral("未読") << QStringLiteral("markUnreadAction")
                                 << QStringLiteral("S") << false;
    QTest::newRow("mark important")
        << QStringLiteral("重要") << QStringLiteral("markImportantAction") << QStringLiteral("F")
        << true;
    QTest::newRow("remove important")
        << QStringLiteral("重要解除") << QStringLiteral("markNotImportantAction")
        << QStringLiteral("F") << false;
    QTest::newRow("move to Archive")
        << QStringLiteral("移動") << QStringLiteral("moveMessagesAction") << QString() << false;
}

void SelectionTest::actionOnThreeSelected()
{
    QFETCH(QString, group);
    QFETCH(QString, actionName);
    QFETCH(QString, flag);
    QFETCH(bool, flagAfter);
    // Only the move row has an empty flag.
    const bool move = flag.isEmpty();
    const QString inbox = QStringLiteral("INBOX");
    const QString archive = QStringLiteral("Archive");
    // The state the server holds now: before the action, and after its undo.
    const auto checkServer = [&](bool acted) {
        for (int number = 1; number <= 4; ++number) {
            const bool changed = acted && number <= 3;
            if (move) {
                QTRY_VERIFY(serverFlags(changed ? archive : inbox, group, number).has_value());
                QVERIFY(!serverFlags(changed ? inbox : archive, group, number).has_value());
                continue;
            }
            const bool expected = changed ? flagAfter : !flagAfter;
            // A message missing from the folder reads as "?", so it counts as lacking the flag.
            QTRY_COMPARE(
                serverFlags(inbox, group, number).value_or(QStringLiteral("?")).contains(flag),
                expected);
        }
    };
    const auto checkList = [&](bool acted) {
        for (int number = 1; number <= 4; ++number) {
            const bool changed = acted && number <= 3;
            if (move) {
                QTRY_COMPARE(rowOf(subjectOf(group, number)).isValid(), !changed);
                continue;
            }
            // S is shown through SeenRole and F through ImportantRole.
            const int role = flag == QStringLiteral("S") ? MessageListModel::SeenRole
                                                         : MessageListModel::ImportantRole;
            QTRY_COMPARE(rowOf(subjectOf(group, number)).data(role).toBool(),
                         changed ? flagAfter : !flagAfter);
        }
    };
    // The list (and the server) show the state before the action or after it.
    const auto check = [&](bool acted, bool onServer) {
        // A failed QVERIFY inside a lambda only leaves the lambda. These checks stop after the
        // first failure, and the return value lets the caller's QVERIFY end the test.
        if (!QTest::currentTestFailed() && onServer)
            checkServer(acted);
        if (!QTest::currentTestFailed())
            checkList(acted);
        return !QTest::currentTestFailed();
    };
    QVERIFY(check(false, true));

    select(group, 3);
    // The handler must be set up before trigger(), which does not return while the chooser is
    // open.
    if (move) {
        // The chooser, by keyboard alone.
        onNextModal([](QWidget* chooser) {
            auto* filter = chooser->findChild<QLineEdit*>(QStringLiteral("folderChooserFilter"));
            QVERIFY(filter);
            // Typing "arch" filters the folder list down to Archive, and Return picks it.
            QTest::keyClicks(filter, QStringLiteral("arch"));
            QTest::keyClick(filter, Qt::Key_Return);
        });
    }
    action(actionName.toLatin1().constData())->trigger();
    // Shown at once from the cache, on the server after the next refresh.
    QVERIFY(check(true, false));
    refresh();
    QVERIFY(check(true, true));

    // One undo takes back all three.
    QAction* undo = action("undoAction");
    QTRY_VERIFY(undo->isEnabled());
    undo->trigger();
    // After undo the list returns at once; the server follows after the next refresh.
    QVERIFY(check(false, false));
    refresh();
    QVERIFY(check(false, true));
}

void SelectionTest::deletionOfThreeSelected()
{
    const QString group = QStringLiteral("削除");
    const QString inbox = QStringLiteral("INBOX");
    QStringList statuses;
    // The connection lives only as long as this object, so it ends when the function returns.
    QObject listening;
    connect(window->statusBar(), &QStatusBar::messageChanged, &listening,
            [&statuses](const QString& text) { statuses << text; });
    // Waits until the fourth message is listed, because the list may still be reloading after
    // earlier tests.
    QTRY_VERIFY(rowOf(subjectOf(group, 4)).isValid());
    select(group, 3);
    QString asked;
    // Records the confirmation text and answers Yes; the text is compared once trigger() returns.
    onNextModal([&asked](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        asked = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    action("deleteMessageAction")->trigger();
    QCOMPARE(asked, QStringLiteral("選択した3件のメールをサーバから削除します。"
                                   "元に戻すことはできません。続けますか？"));
    // A file marked T counts as gone, so this holds once the server has either marked or expunged
    // the message.
    for (int number = 1; number <= 3; ++number)
        QTRY_VERIFY_WITH_TIMEOUT(!serverFlags(inbox, group, number).has_value(), 60000);
    QVERIFY(serverFlags(inbox, group, 4).has_value());
    for (int number = 1; number <= 3; ++number)
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(subjectOf(group, number)).isValid(), 60000);
    QVERIFY(rowOf(subjectOf(group, 4)).isValid());
    // Every status message is collected, because the success message may already be replaced; on
    // failure all of them are printed.
    QVERIFY2(statuses.contains(QStringLiteral("3件のメールを削除しました。")),
             qPrintable(statuses.join(QLatin1Char('|'))));
}

QTEST_MAIN(SelectionTest)
#include "tst_selection.moc"
