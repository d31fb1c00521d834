// Adding, testing, saving and deleting an account through the account
// dialog's requests, against the real Dovecot and SMTP test servers and the
// real Secret Service.

#include "AccountDialog.h"
#include "ApplicationController.h"
#include "CredentialStore.h"
#include "FolderModel.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "TestServers.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace quillbrook;

class AccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addTestSaveRefreshAndDelete();

private:
    QString readKey(const QString& key);

    QTemporaryDir directory;
    test::DovecotServer dovecot;
    test::SmtpServer smtp;
};

void AccountsTest::initTestCase()
{
    registerMetaTypes();
    test::trustTestCertificateAuthority();
    dovecot.addUser(QStringLiteral("hanako"), QStringLiteral("imap-pw"));
    QCOMPARE(dovecot.start(), QString());
    smtp.addUser(QStringLiteral("hanako"), QStringLiteral("smtp-pw"));
    QCOMPARE(smtp.start(), QString());
}

QString AccountsTest::readKey(const QString& key)
{
    CredentialStore store(QStringLiteral("Quillbrook"));
    const StoredValue stored = readNow(store, key, false);
    return stored.error.isEmpty() ? stored.value : QStringLiteral("<missing>");
}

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
    QTRY_VERIFY((dialog = window.findChild<AccountDialog*>()) != nullptr);
    QPointer<AccountDialog> guard(dialog);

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

    // A wrong IMAP password fails the test with the server's answer.
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("accountError"));
    emit dialog->testRequested(account, QStringLiteral("smtp-pw"), QStringLiteral("wrong"));
    QTRY_VERIFY_WITH_TIMEOUT(!error->text().isEmpty(), 60000);

    emit dialog->saveRequested(account, QStringLiteral("smtp-pw"), QStringLiteral("imap-pw"));
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
    // The new account is listed and its first refresh brings its folders.
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("folderTree"));
    QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!tree->model()
                                  ->match(tree->model()->index(0, 0), FolderModel::FolderPathRole,
                                          QStringLiteral("INBOX"), 1,
                                          Qt::MatchExactly | Qt::MatchRecursive)
                                  .isEmpty(),
                             60000);
    const QString id = tree->model()->index(0, 0).data(FolderModel::AccountIdRole).toString();
    QCOMPARE(readKey(secretKey(id, QStringLiteral("imap"), Authentication::Plain)),
             QStringLiteral("imap-pw"));
    QCOMPARE(readKey(secretKey(id, QStringLiteral("smtp"), Authentication::Plain)),
             QStringLiteral("smtp-pw"));

    // Deleting removes the account and both secrets.
    emit window.deleteAccountRequested(id);
    QTRY_COMPARE(tree->model()->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(readKey(secretKey(id, QStringLiteral("imap"), Authentication::Plain)),
                              QStringLiteral("<missing>"), 20000);
    QTRY_COMPARE(readKey(secretKey(id, QStringLiteral("smtp"), Authentication::Plain)),
                 QStringLiteral("<missing>"));
}

QTEST_MAIN(AccountsTest)
#include "tst_accounts.moc"
