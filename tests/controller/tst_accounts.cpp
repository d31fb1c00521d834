// Adding, testing, saving and deleting an account through the account
// dialog's requests, against the real Dovecot and SMTP test servers and the
// real Secret Service.

#include "AccountDialog.h"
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
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <unistd.h>

using namespace quillbrook;

class AccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addTestSaveRefreshAndDelete();
    void newReceivingServerResetsTheCache();

private:
    QString readKey(const QString& key);
    void deliver(const QString& user, int count);
    Account serverAccount() const;

    QTemporaryDir directory;
    test::DovecotServer dovecot;
    test::SmtpServer smtp;
};

// Users must be added before each server starts. Mail is delivered once Dovecot is running, giving
// hanako 2 messages and ume 3, which the later page-range checks rely on.
void AccountsTest::initTestCase()
{
    registerMetaTypes();
    test::trustTestCertificateAuthority();
    dovecot.addUser(QStringLiteral("hanako"), QStringLiteral("imap-pw"));
    dovecot.addUser(QStringLiteral("ume"), QStringLiteral("ume-pw"));
    QCOMPARE(dovecot.start(), QString());
    deliver(QStringLiteral("hanako"), 2);
    deliver(QStringLiteral("ume"), 3);
    smtp.addUser(QStringLiteral("hanako"), QStringLiteral("smtp-pw"));
    QCOMPARE(smtp.start(), QString());
}

// Writes count messages straight into the user's maildir cur folder. File names are built from
// 3000 + i, so the messages for one user never collide. Message i is dated i minutes before now.
void AccountsTest::deliver(const QString& user, int count)
{
    const QString cur = dovecot.mailDirectory(user) + QStringLiteral("/cur");
    QVERIFY(QDir().mkpath(cur));
    for (int i = 1; i <= count; ++i) {
        QFile file(cur + QStringLiteral("/%1.M%1P1.test:2,").arg(3000 + i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(seeding::rawMessage(
            QStringLiteral("送信者 <s@example.jp>"), user + QStringLiteral("@example.jp"),
            QStringLiteral("%1 のメール %2").arg(user).arg(i), QStringLiteral("本文"),
            QDateTime::currentDateTimeUtc().addSecs(-60 * i)));
    }
    // Ownership changes to nobody:nogroup only when the test runs as root. Otherwise the files
    // keep the test user's ownership.
    if (geteuid() == 0)
        QProcess::execute(
            QStringLiteral("chown"),
            {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), dovecot.mailDirectory(user)});
}

// Both servers are reached on localhost over their implicit-TLS ports as user hanako. The id stays
// unset, so saving it adds a new account, and passwords travel separately in the dialog's
// requests.
Account AccountsTest::serverAccount() const
{
    Account account;
    account.email = QStringLiteral("hanako@example.jp");
    account.imap.host = QStringLiteral("127.0.0.1");
    account.imap.port = dovecot.tlsPort();
    account.imap.user = QStringLiteral("hanako");
    account.imap.encryption = Encryption::Tls;
    account.smtp.host = QStringLiteral("127.0.0.1");
    account.smtp.port = smtp.tlsPort();
    account.smtp.user = QStringLiteral("hanako");
    account.smtp.encryption = Encryption::Tls;
    return account;
}

// Any read error maps to "<missing>", so a deleted secret and an unreadable one look the same to
// the checks below.
QString AccountsTest::readKey(const QString& key)
{
    CredentialStore store(QStringLiteral("Quillbrook"));
    const StoredValue stored = readNow(store, key, false);
    return stored.error.isEmpty() ? stored.value : QStringLiteral("<missing>");
}

// Uses a fresh database file, so the window starts by asking for an account.
void AccountsTest::addTestSaveRefreshAndDelete()
{
    MainWindow window(false);
    window.show();
    ApplicationController controller(&window, directory.filePath(QStringLiteral("accounts.sqlite")),
                                     QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/sasl2"));
    QTRY_COMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("アカウントを追加してください。"));
    window.findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
    AccountDialog* dialog = nullptr;
    // The dialog is created asynchronously after the action fires, so it is polled for. The
    // QPointer turns null once the dialog is destroyed, which is how a finished save is detected.
    QTRY_VERIFY((dialog = window.findChild<AccountDialog*>()) != nullptr);
    QPointer<AccountDialog> guard(dialog);

    const Account account = serverAccount();

    // A wrong IMAP password fails the test with the server's answer.
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("accountError"));
    // The last argument is the IMAP password, as the later save call shows. Here it is wrong, so
    // the test must fail and fill the error label with the server's answer.
    emit dialog->testRequested(account, QStringLiteral("smtp-pw"), QStringLiteral("wrong"));
    QTRY_VERIFY_WITH_TIMEOUT(!error->text().isEmpty(), 60000);

    emit dialog->saveRequested(account, QStringLiteral("smtp-pw"), QStringLiteral("imap-pw"));
    // The dialog closing marks a completed save.
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
    // The new account is listed and its first refresh brings its folders.
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("folderTree"));
    // One top-level row is the single account. Its INBOX shows up only after the first refresh has
    // talked to Dovecot, hence the recursive match and the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!tree->model()
                                  ->match(tree->model()->index(0, 0), FolderModel::FolderPathRole,
                                          QStringLiteral("INBOX"), 1,
                                          Qt::MatchExactly | Qt::MatchRecursive)
                                  .isEmpty(),
                             60000);
    // Secrets are keyed by account id, server side and authentication method, so the id is read
    // back from the tree to find them.
    const QString id = tree->model()->index(0, 0).data(FolderModel::AccountIdRole).toString();
    QCOMPARE(readKey(secretKey(id, ServerSide::Imap, Authentication::Plain)),
             QStringLiteral("imap-pw"));
    QCOMPARE(readKey(secretKey(id, ServerSide::Smtp, Authentication::Plain)),
             QStringLiteral("smtp-pw"));

    // Deleting removes the account and both secrets.
    emit window.deleteAccountRequested(id);
    QTRY_COMPARE(tree->model()->rowCount(), 0);
    // Row removal can come before the keyring deletions finish, so each secret is polled until it
    // reads as missing.
    QTRY_COMPARE_WITH_TIMEOUT(readKey(secretKey(id, ServerSide::Imap, Authentication::Plain)),
                              QStringLiteral("<missing>"), 20000);
    QTRY_COMPARE(readKey(secretKey(id, ServerSide::Smtp, Authentication::Plain)),
                 QStringLiteral("<missing>"));
}

// Uses its own database file, so it starts with no account left over from the other test.
void AccountsTest::newReceivingServerResetsTheCache()
{
    MainWindow window(false);
    window.show();
    ApplicationController controller(&window, directory.filePath(QStringLiteral("edit.sqlite")),
                                     QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/sasl2"));
    auto* pageRange = window.findChild<QLabel*>(QStringLiteral("pageRange"));
    window.findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
    AccountDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<AccountDialog*>()) != nullptr);
    QPointer<AccountDialog> guard(dialog);
    emit dialog->saveRequested(serverAccount(), QStringLiteral("smtp-pw"),
                               QStringLiteral("imap-pw"));
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
    // "2 / 2" matches the two messages delivered to hanako.
    QTRY_COMPARE_WITH_TIMEOUT(pageRange->text(), QStringLiteral("1 - 2 / 2件"), 60000);
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("folderTree"));
    const QString id = tree->model()->index(0, 0).data(FolderModel::AccountIdRole).toString();

    // The same account now reads another mailbox. Nothing else asks for a
    // refresh: the edit itself drops the old mailbox's messages and brings
    // the new one's.
    emit window.editAccountRequested(id);
    // The edit dialog is only read once it has enabled itself, so that currentAccount returns the
    // stored account with its id.
    QTRY_VERIFY((dialog = window.findChild<AccountDialog*>()) != nullptr);
    guard = dialog;
    QTRY_VERIFY(dialog->isEnabled());
    Account edited = dialog->currentAccount();
    QCOMPARE(edited.id, id);
    // Only the IMAP user changes. The same id makes the save an edit, which must replace hanako's
    // 2 cached messages with ume's 3.
    edited.imap.user = QStringLiteral("ume");
    emit dialog->saveRequested(edited, QStringLiteral("smtp-pw"), QStringLiteral("ume-pw"));
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pageRange->text(), QStringLiteral("1 - 3 / 3件"), 60000);
    QTRY_COMPARE(window.statusBar()->currentMessage(), QStringLiteral("更新しました。"));

    // A change of the sending side alone keeps the cache and starts nothing.
    emit window.editAccountRequested(id);
    QTRY_VERIFY((dialog = window.findChild<AccountDialog*>()) != nullptr);
    guard = dialog;
    QTRY_VERIFY(dialog->isEnabled());
    edited = dialog->currentAccount();
    edited.smtp.port = smtp.startTlsPort();
    edited.smtp.encryption = Encryption::StartTls;
    // Every status message shown during the SMTP-only save is recorded, to prove no fetch was
    // started.
    QStringList shown;
    connect(window.statusBar(), &QStatusBar::messageChanged, this,
            [&shown](const QString& text) { shown.append(text); });
    emit dialog->saveRequested(edited, QStringLiteral("smtp-pw"), QStringLiteral("ume-pw"));
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
    QTest::qWait(500);
    // The lambda holds a reference to the local list, so it is disconnected before the list goes
    // out of scope.
    window.statusBar()->disconnect(this);
    QVERIFY(window.findChild<QAction*>(QStringLiteral("refreshAction"))->isEnabled());
    // Any recorded message containing 取得中 means a fetch ran. The full list is printed on failure.
    QVERIFY2(shown.filter(QStringLiteral("取得中")).isEmpty(), qPrintable(shown.join(u'|')));
    QCOMPARE(pageRange->text(), QStringLiteral("1 - 3 / 3件"));
}

QTEST_MAIN(AccountsTest)
#include "tst_accounts.moc"
