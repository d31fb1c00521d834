// Refreshes through the controller against a real Dovecot, with the
// password in the real Secret Service: the first refresh fills the cache,
// moves made offline and their undo reach the server on the next refresh.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "CredentialStore.h"
#include "FolderModel.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "TestServers.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUuid>

#include <unistd.h>

using namespace quillbrook;

// The slots run in declaration order and share one server and one cache, so each starts from the
// state the previous one left.
class RefreshTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void movesAndTheirUndoReachTheServer();
    void deletionReachesTheServer();
    void flagsAndFoldersReachTheServer();

private:
    int onServer(const QString& folder) const;
    QSet<qint64> inboxUids() const;
    void deliver(int count);
    void refresh();
    // The label reads first - last / total, e.g. "1 - 3 / 3件" for three messages on one page.
    QString pageRange() { return window->findChild<QLabel*>(QStringLiteral("pageRange"))->text(); }

    QTemporaryDir directory;
    test::DovecotServer dovecot;
    Account account;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
};

void RefreshTest::initTestCase()
{
    registerMetaTypes();
    test::trustTestCertificateAuthority();
    dovecot.addUser(QStringLiteral("taro"), QStringLiteral("secret-pw"));
    QCOMPARE(dovecot.start(), QString());
    // Delivered before the controller exists, so the first refresh finds three messages.
    deliver(3);

    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("taro@example.jp");
    // Only the IMAP password is stored below.
    for (ServerSettings* side : {&account.imap, &account.smtp}) {
        side->host = QStringLiteral("127.0.0.1");
        side->port = dovecot.tlsPort();
        side->user = QStringLiteral("taro");
        side->encryption = Encryption::Tls;
    }
    const QString path = directory.filePath(QStringLiteral("refresh.sqlite"));
    QCOMPARE(seeding::seedDatabase(path, {{account, {}}}), QString());
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    QCOMPARE(storeNow(credentials, secretKey(account.id, ServerSide::Imap, Authentication::Plain),
                      QStringLiteral("secret-pw")),
             QString());

    window = std::make_unique<MainWindow>(false);
    window->show();
    controller = std::make_unique<ApplicationController>(
        window.get(), path, QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"));
    // An account that was never fetched gets its first refresh by itself.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("更新しました。"), 60000);
}

// Writes count messages named 1001, 1002 and so on into INBOX's cur directory; message i is dated
// i minutes ago, so message 1 is the newest. The .Archive/cur path creates the Archive folder in
// the Maildir++ layout, so it exists on the server from the start.
void RefreshTest::deliver(int count)
{
    const QString cur = dovecot.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/cur");
    QVERIFY(QDir().mkpath(cur));
    QVERIFY(QDir().mkpath(dovecot.mailDirectory(QStringLiteral("taro")) +
                          QStringLiteral("/.Archive/cur")));
    for (int i = 1; i <= count; ++i) {
        QFile file(cur + QStringLiteral("/%1.M%1P1.test:2,").arg(1000 + i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(seeding::rawMessage(
            QStringLiteral("送信者 <s@example.jp>"), QStringLiteral("taro@example.jp"),
            QStringLiteral("サーバのメール %1").arg(i), QStringLiteral("本文"),
            QDateTime::currentDateTimeUtc().addSecs(-60 * i)));
    }
    // When the test runs as root, the recursive chown also covers the files just written.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                           dovecot.mailDirectory(QStringLiteral("taro"))});
}

// Returns an empty set when the list file cannot be opened. For a line such as "3
// :1003.M1003P1.test:2," the first space-separated field gives 3; a field that is not a number
// gives 0.
QSet<qint64> RefreshTest::inboxUids() const
{
    // Dovecot's UID list: a header line, then "<uid> [extensions] :<file>".
    QFile list(dovecot.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/dovecot-uidlist"));
    QSet<qint64> uids;
    if (!list.open(QIODevice::ReadOnly))
        return uids;
    // Skips the header line, which holds no UID.
    list.readLine();
    while (!list.atEnd())
        uids.insert(list.readLine().split(' ').value(0).toLongLong());
    return uids;
}

// INBOX is the maildir's root; any other folder is the Maildir++ subdirectory with a leading dot,
// e.g. "Archive" gives "/.Archive".
int RefreshTest::onServer(const QString& folder) const
{
    QString base = dovecot.mailDirectory(QStringLiteral("taro"));
    if (folder != QStringLiteral("INBOX"))
        base += QStringLiteral("/.") + folder;
    int count = 0;
    for (const char* sub : {"/cur", "/new"}) {
        const QFileInfoList files =
            QDir(base + QLatin1String(sub)).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
        // The flag part follows ":2,"; for "1001.M1001P1.test:2,ST" it is "ST", which holds T, so
        // that file is not counted. A name without ":2," has an empty flag part and is counted.
        for (const QFileInfo& file : files) {
            // Messages marked \Deleted (flag T) but not yet expunged don't count.
            if (!file.fileName().section(QStringLiteral(":2,"), 1).contains(QLatin1Char('T')))
                ++count;
        }
    }
    return count;
}

// Waits for the action to be enabled so a refresh still running is not retriggered; the success or
// failure prefix ends the wait early, and QCOMPARE then reports a failure's text.
void RefreshTest::refresh()
{
    auto* refreshAction = window->findChild<QAction*>(QStringLiteral("refreshAction"));
    QTRY_VERIFY(refreshAction->isEnabled());
    refreshAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(
        window->statusBar()->currentMessage() == QStringLiteral("更新しました。") ||
            window->statusBar()->currentMessage().startsWith(QStringLiteral("更新に失敗")),
        60000);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("更新しました。"));
    // Waiting for the action again makes the next step start only after this run is over.
    QTRY_VERIFY(refreshAction->isEnabled());
}

void RefreshTest::movesAndTheirUndoReachTheServer()
{
    QTRY_COMPARE(window->currentFolder(), QStringLiteral("INBOX"));
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 3 / 3件"));

    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    // Records are taken from the selection, row by row, before anything moves, since moving
    // changes the rows.
    QList<MailRecord> moved;
    for (int row = 0; row < 2; ++row) {
        list->setCurrentIndex(list->model()->index(row, 3));
        moved.append(*window->currentMessage());
    }
    // The two moves are bracketed as one batch; a single undo below brings both back.
    emit window->messageMoveBatchStarted();
    for (const MailRecord& identity : moved)
        emit window->messageMoveRequested(identity, QStringLiteral("Archive"));
    emit window->messageMoveBatchFinished();
    // The list already shows one message, while the next line shows the server untouched: moves
    // are kept locally until the next refresh.
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 1 / 1件"));
    // Offline so far: the server still has all three in INBOX.
    QCOMPARE(onServer(QStringLiteral("INBOX")), 3);

    refresh();
    // After the refresh, two messages are in Archive and one is left in INBOX.
    QTRY_COMPARE(onServer(QStringLiteral("Archive")), 2);
    QCOMPARE(onServer(QStringLiteral("INBOX")), 1);

    // Undo after the move reached the server moves the messages back there.
    window->findChild<QAction*>(QStringLiteral("undoAction"))->trigger();
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 3 / 3件"));
    refresh();
    QTRY_COMPARE(onServer(QStringLiteral("INBOX")), 3);
    // Zero counts only undeleted files, so copies merely flagged T in Archive do not count.
    QCOMPARE(onServer(QStringLiteral("Archive")), 0);
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 3 / 3件"));
}

void RefreshTest::deletionReachesTheServer()
{
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 3 / 3件"));
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    // The list is reloaded a moment after the refresh that put the moved
    // messages back under new UIDs; until then its rows name the old ones.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            list->setCurrentIndex(list->model()->index(0, 3));
            const std::optional<MailRecord> row = window->currentMessage();
            return row &&
                   (row->storageFolder.isEmpty() ||
                    row->storageFolder == QStringLiteral("INBOX")) &&
                   inboxUids().contains(row->uid);
        }(),
        20000);
    const MailRecord identity = *window->currentMessage();
    QStringList statuses;
    // A local context object, so the connection ends when the function returns, before the
    // statuses list it writes to goes out of scope.
    QObject listening;
    connect(window->statusBar(), &QStatusBar::messageChanged, &listening,
            [&statuses](const QString& text) { statuses << text; });
    // The window asked and the user confirmed; the controller deletes it on
    // the server and refreshes the folder.
    emit window->messageDeleteRequested({identity});
    // The status says so only until the refresh that follows replaces it;
    // the server and the list are what count.
    QTRY_VERIFY2_WITH_TIMEOUT(onServer(QStringLiteral("INBOX")) == 2,
                              qPrintable(statuses.join(QLatin1Char('|'))), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(pageRange(), QStringLiteral("1 - 2 / 2件"), 60000);
}

void RefreshTest::flagsAndFoldersReachTheServer()
{
    const QString maildir = dovecot.mailDirectory(QStringLiteral("taro"));
    // A bool adds as 0 or 1, so this counts the files whose flag part holds F, in cur and new
    // alike.
    const auto flaggedOnServer = [&] {
        int flagged = 0;
        for (const char* sub : {"/cur", "/new"}) {
            const QStringList files = QDir(maildir + QLatin1String(sub)).entryList(QDir::Files);
            for (const QString& file : files)
                flagged += file.section(QStringLiteral(":2,"), 1).contains(QLatin1Char('F'));
        }
        return flagged;
    };
    QTRY_COMPARE(pageRange(), QStringLiteral("1 - 2 / 2件"));
    // Starts from the two INBOX messages left by the previous slot, none of them flagged.
    QCOMPARE(flaggedOnServer(), 0);
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    list->setCurrentIndex(list->model()->index(0, 3));
    emit window->messageFlagRequested(*window->currentMessage(), true, true);
    // A folder created, renamed and moved below Archive, offline.
    emit window->folderOperationRequested(account.id, FolderOperation::Create, QString(),
                                          QStringLiteral("Projects"));
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    // Searches the whole folder tree from its first index for an exact FolderPathRole match,
    // stopping at the first hit.
    const auto listed = [tree](const QString& path) {
        return !tree->model()
                    ->match(tree->model()->index(0, 0), FolderModel::FolderPathRole, path, 1,
                            Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty();
    };
    QTRY_VERIFY(listed(QStringLiteral("Projects")));
    emit window->folderOperationRequested(account.id, FolderOperation::Rename,
                                          QStringLiteral("Projects"), QStringLiteral("Plans"));
    QTRY_VERIFY(listed(QStringLiteral("Plans")));
    // The model names the moved folder with the '/' separator, "Archive/Plans", while on disk the
    // same folder is the dotted directory ".Archive.Plans".
    emit window->folderMoveRequested(account.id, QStringLiteral("Plans"), QStringLiteral("Archive"),
                                     QLatin1Char('/'));
    QTRY_VERIFY(listed(QStringLiteral("Archive/Plans")));
    // Still offline: neither the flag nor any folder has reached the server yet.
    QVERIFY(!QDir(maildir + QStringLiteral("/.Archive.Plans")).exists());

    refresh();
    QTRY_COMPARE(flaggedOnServer(), 1);
    QTRY_VERIFY(QDir(maildir + QStringLiteral("/.Archive.Plans")).exists());
    // Neither intermediate name ever appears as a directory: the server gets the folder only under
    // its final path.
    QVERIFY(!QDir(maildir + QStringLiteral("/.Projects")).exists());
    QVERIFY(!QDir(maildir + QStringLiteral("/.Plans")).exists());

    // Undo the move, the creation (of the folder under its new name) and the
    // flag: the server follows all three.
    for (int step = 0; step < 3; ++step)
        window->findChild<QAction*>(QStringLiteral("undoAction"))->trigger();
    refresh();
    QTRY_COMPARE(flaggedOnServer(), 0);
    // After undoing and refreshing, the flag is cleared and no Plans directory remains, nested or
    // not.
    QTRY_VERIFY(!QDir(maildir + QStringLiteral("/.Archive.Plans")).exists());
    QVERIFY(!QDir(maildir + QStringLiteral("/.Plans")).exists());
}

QTEST_MAIN(RefreshTest)
#include "tst_refresh.moc"
