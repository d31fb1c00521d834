// OAuth accounts through the controller: added from the account dialog with
// one browser authorization for both sides, tested and refreshed against the
// real Dovecot (XOAUTH2 checked by token introspection) and SMTP test
// servers, re-authorized from the window, and a refused refresh token. The
// token endpoint is local and scripted; the browser is played by the test.

#include "AccountDialog.h"
#include "ApplicationController.h"
#include "CredentialStore.h"
#include "FakeTokenEndpoint.h"
#include "FolderModel.h"
#include "KeyringSupport.h"
#include "LoopbackBrowser.h"
#include "MainWindow.h"
#include "OAuthClient.h"
#include "TestServers.h"
#include "TokenCheckEndpoint.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrlQuery>

using namespace quillbrook;

namespace {

const QByteArray accessToken = "ya29.hanako-access";
const QString clientId = QStringLiteral("test-client.apps.example");
const QString clientSecret = QStringLiteral("test-client-secret");

// Stands in for the system browser: records every page the program asks it
// to open.
class Browser : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

    Q_INVOKABLE void open(const QUrl& url) { opened.append(url); }

    // The user agrees: the provider redirects to the loopback listener with
    // `code` and the state of the latest authorization page.
    QByteArray consent(const QByteArray& code) const
    {
        const QUrlQuery query(opened.last());
        const QUrl redirect(
            query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        const QByteArray state = query.queryItemValue(QStringLiteral("state")).toLatin1();
        return sendToLoopback(quint16(redirect.port()),
                              "GET /?code=" + code + "&state=" + state +
                                  " HTTP/1.1\r\nHost: " + redirect.host().toLatin1() + ':' +
                                  QByteArray::number(redirect.port()) + "\r\n\r\n");
    }
};

QString blob(const QString& refreshToken)
{
    return OAuthClient::encodeRefreshToken(refreshToken);
}

} // namespace

class OAuthAccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void googleAccountEndToEnd();
    void reauthorizationReplacesTheStoredAuthorization();
    void refusedRefreshTokenOffersReauthorizationOnce();

private:
    QString readKey(const QString& key);
    QString keyOf(ServerSide side, Authentication kind) { return secretKey(accountId, side, kind); }
    QString status() const { return window->statusBar()->currentMessage(); }
    QString accountToolTip() const
    {
        auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
        return tree->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    }
    QModelIndex listedFolder(const QString& path) const;
    void refresh();

    QTemporaryDir directory;
    test::TokenCheckEndpoint introspection{accessToken, "hanako"};
    std::unique_ptr<test::DovecotServer> dovecot;
    test::SmtpServer smtp;
    FakeTokenEndpoint tokenEndpoint;
    Browser browser;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
    QString accountId;
};

void OAuthAccountsTest::initTestCase()
{
    registerMetaTypes();
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    test::trustTestCertificateAuthority();
    dovecot = std::make_unique<test::DovecotServer>(QStringLiteral("server"), introspection.url());
    QCOMPARE(dovecot->start(), QString());
    smtp.addToken(QStringLiteral("hanako"), QString::fromLatin1(accessToken));
    QCOMPARE(smtp.start(), QString());

    // The user's own Google registration, so that nothing depends on what
    // this build was configured with.
    QSettings settings;
    settings.setValue(QStringLiteral("google/clientId"), clientId);
    settings.setValue(QStringLiteral("google/useDefault"), false);
    settings.sync();
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    QCOMPARE(storeNow(credentials, googleClientSecretKey(), clientSecret), QString());
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");

    OAuthConfiguration configuration;
    const QUrl authorization(QStringLiteral("http://127.0.0.1:9/authorize"));
    configuration.google = {authorization, tokenEndpoint.url()};
    configuration.microsoft = {authorization, tokenEndpoint.url()};
    window = std::make_unique<MainWindow>(false);
    window->show();
    controller = std::make_unique<ApplicationController>(
        window.get(), directory.filePath(QStringLiteral("oauth.sqlite")),
        QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"), nullptr, configuration);
    QTRY_COMPARE(status(), QStringLiteral("アカウントを追加してください。"));
}

void OAuthAccountsTest::cleanupTestCase()
{
    controller.reset();
    window.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

QString OAuthAccountsTest::readKey(const QString& key)
{
    CredentialStore store(QStringLiteral("Quillbrook"));
    const StoredValue stored = readNow(store, key, false);
    return stored.error.isEmpty() ? stored.value : QStringLiteral("<missing>");
}

QModelIndex OAuthAccountsTest::listedFolder(const QString& path) const
{
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    if (tree->model()->rowCount() == 0)
        return {};
    const QModelIndexList found =
        tree->model()->match(tree->model()->index(0, 0), FolderModel::FolderPathRole, path, 1,
                             Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

void OAuthAccountsTest::refresh()
{
    auto* refreshAction = window->findChild<QAction*>(QStringLiteral("refreshAction"));
    QTRY_VERIFY(refreshAction->isEnabled());
    refreshAction->trigger();
}

void OAuthAccountsTest::googleAccountEndToEnd()
{
    window->findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
    AccountDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<AccountDialog*>()) != nullptr);
    QPointer<AccountDialog> guard(dialog);

    // Filled in as a user would: the address picks the provider.
    dialog->findChild<QLineEdit*>(QStringLiteral("accountEmail"))
        ->setText(QStringLiteral("hanako@gmail.com"));
    QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("accountOAuthProvider"))
                 ->currentData()
                 .toString(),
             QStringLiteral("google"));
    for (const auto& [group, port] :
         {std::pair<QString, quint16>{QStringLiteral("IMAP4"), dovecot->tlsPort()},
          {QStringLiteral("SMTP"), smtp.tlsPort()}}) {
        dialog->findChild<QLineEdit*>(group + QStringLiteral("Host"))
            ->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox*>(group + QStringLiteral("Port"))->setValue(port);
        dialog->findChild<QLineEdit*>(group + QStringLiteral("User"))
            ->setText(QStringLiteral("hanako"));
        auto* authentication =
            dialog->findChild<QComboBox*>(group + QStringLiteral("Authentication"));
        authentication->setCurrentIndex(authentication->findData(int(Authentication::OAuth2)));
    }

    // The code exchange gives the first refresh token; the test of each side
    // refreshes it, and the provider rotates it each time.
    tokenEndpoint.script({FakeTokenEndpoint::tokens(accessToken, "1//first"),
                          FakeTokenEndpoint::tokens(accessToken, "1//smtp-renewed"),
                          FakeTokenEndpoint::tokens(accessToken, "1//imap-renewed"),
                          FakeTokenEndpoint::tokens(accessToken, QByteArray())});
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("accountError"));
    dialog->findChild<QPushButton*>(QStringLiteral("connectionTest"))->click();
    QTRY_COMPARE(browser.opened.size(), 1);
    QCOMPARE(error->text(), QStringLiteral("外部ブラウザでOAuth認可を完了してください。"));
    const QUrlQuery page(browser.opened.first());
    QCOMPARE(page.queryItemValue(QStringLiteral("client_id")), clientId);
    QCOMPARE(page.queryItemValue(QStringLiteral("login_hint")), QStringLiteral("hanako"));
    QVERIFY(browser.consent("code-1").startsWith("HTTP/1.1 200"));

    // One authorization serves both sides, and the test runs against the
    // servers with the access token.
    QTRY_COMPARE_WITH_TIMEOUT(error->text(), QStringLiteral("接続に成功しました。"), 60000);
    QCOMPARE(browser.opened.size(), 1);
    QCOMPARE(tokenEndpoint.requests.size(), 3);
    const FakeTokenEndpoint::Request& exchange = tokenEndpoint.requests.at(0);
    QCOMPARE(exchange.field(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    QCOMPARE(exchange.field(QStringLiteral("code")), QStringLiteral("code-1"));
    QCOMPARE(exchange.field(QStringLiteral("client_secret")), clientSecret);
    QVERIFY(!exchange.field(QStringLiteral("code_verifier")).isEmpty());
    QCOMPARE(tokenEndpoint.requests.at(1).field(QStringLiteral("refresh_token")),
             QStringLiteral("1//first"));
    // Each side is tested with the authorization the dialog holds for it.
    QCOMPARE(tokenEndpoint.requests.at(2).field(QStringLiteral("refresh_token")),
             QStringLiteral("1//first"));
    QVERIFY(introspection.accepted > 0);

    auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);

    // Its first refresh logs in with a token refreshed from the stored
    // authorization and brings the folders.
    QTRY_VERIFY_WITH_TIMEOUT(listedFolder(QStringLiteral("INBOX")).isValid(), 60000);
    accountId = listedFolder(QStringLiteral("INBOX")).data(FolderModel::AccountIdRole).toString();
    QCOMPARE(tokenEndpoint.requests.size(), 4);
    QCOMPARE(tokenEndpoint.requests.at(3).field(QStringLiteral("refresh_token")),
             QStringLiteral("1//imap-renewed"));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("更新しました。"), 60000);

    // Saving stored the renewed authorizations, each under its side's OAuth
    // key, and no password.
    QCOMPARE(readKey(keyOf(ServerSide::Smtp, Authentication::OAuth2)),
             blob(QStringLiteral("1//smtp-renewed")));
    QCOMPARE(readKey(keyOf(ServerSide::Imap, Authentication::OAuth2)),
             blob(QStringLiteral("1//imap-renewed")));
    QCOMPARE(readKey(keyOf(ServerSide::Smtp, Authentication::Plain)), QStringLiteral("<missing>"));
    QCOMPARE(readKey(keyOf(ServerSide::Imap, Authentication::Plain)), QStringLiteral("<missing>"));
}

void OAuthAccountsTest::reauthorizationReplacesTheStoredAuthorization()
{
    QVERIFY(!accountId.isEmpty());
    // Cancelling the progress dialog ends the authorization.
    emit window->reauthorizeRequested(accountId, ServerSide::Imap);
    QProgressDialog* cancelled = nullptr;
    QTRY_VERIFY((cancelled = window->findChild<QProgressDialog*>()) != nullptr);
    QPointer<QProgressDialog> cancelledGuard(cancelled);
    QPushButton* cancel = cancelled->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("取消"));
    cancel->click();
    QTRY_COMPARE(status(), QStringLiteral("OAuth認可を取り消しました。"));
    QTRY_VERIFY(!cancelledGuard);
    QCOMPARE(readKey(keyOf(ServerSide::Imap, Authentication::OAuth2)),
             blob(QStringLiteral("1//imap-renewed")));

    const int pages = browser.opened.size();
    tokenEndpoint.requests.clear();
    // The new authorization, then the refresh that follows it; that token
    // lives too briefly to be kept, so every later refresh asks again.
    tokenEndpoint.script({FakeTokenEndpoint::tokens(accessToken, "1//reauthorized"),
                          FakeTokenEndpoint::tokens(accessToken, QByteArray(), 30)});
    emit window->reauthorizeRequested(accountId, ServerSide::Imap);
    QProgressDialog* progress = nullptr;
    QTRY_VERIFY((progress = window->findChild<QProgressDialog*>()) != nullptr);
    QCOMPARE(progress->windowTitle(), QStringLiteral("OAuthの再認可"));
    QTRY_COMPARE(browser.opened.size(), pages + 1);
    // A second request while the browser is open is refused.
    emit window->reauthorizeRequested(accountId, ServerSide::Smtp);
    QCOMPARE(status(), QStringLiteral("OAuth認可を処理中です。"));
    QCOMPARE(browser.opened.size(), pages + 1);

    // So is an authorization from the account dialog meanwhile: the dialog
    // hears so at once instead of waiting for a browser that never opens.
    window->findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
    AccountDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<AccountDialog*>()) != nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("accountEmail"))
        ->setText(QStringLiteral("jiro@gmail.com"));
    for (const QString& group : {QStringLiteral("IMAP4"), QStringLiteral("SMTP")}) {
        dialog->findChild<QLineEdit*>(group + QStringLiteral("Host"))
            ->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QLineEdit*>(group + QStringLiteral("User"))
            ->setText(QStringLiteral("jiro"));
        auto* authentication =
            dialog->findChild<QComboBox*>(group + QStringLiteral("Authentication"));
        authentication->setCurrentIndex(authentication->findData(int(Authentication::OAuth2)));
    }
    dialog->findChild<QPushButton*>(QStringLiteral("connectionTest"))->click();
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("accountError"))->text(),
             QStringLiteral("OAuth認可を処理中です。"));
    QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("connectionTest"))->isEnabled());
    QPointer<AccountDialog> guard(dialog);
    dialog->reject();
    QTRY_VERIFY(!guard);
    QCOMPARE(browser.opened.size(), pages + 1);

    QVERIFY(browser.consent("code-2").startsWith("HTTP/1.1 200"));
    QTRY_COMPARE(readKey(keyOf(ServerSide::Imap, Authentication::OAuth2)),
                 blob(QStringLiteral("1//reauthorized")));
    QTRY_VERIFY(!window->findChild<QProgressDialog*>());
    // The stored authorization is used by the refresh that follows.
    QTRY_COMPARE_WITH_TIMEOUT(tokenEndpoint.requests.size(), 2, 30000);
    QCOMPARE(tokenEndpoint.requests.at(1).field(QStringLiteral("refresh_token")),
             QStringLiteral("1//reauthorized"));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("更新しました。"), 60000);
    // Both sides name the same provider, user and registration: the new
    // authorization serves the other side too.
    QCOMPARE(readKey(keyOf(ServerSide::Smtp, Authentication::OAuth2)),
             blob(QStringLiteral("1//reauthorized")));
}

void OAuthAccountsTest::refusedRefreshTokenOffersReauthorizationOnce()
{
    QVERIFY(!accountId.isEmpty());
    const int pages = browser.opened.size();
    const QByteArray refused = R"({"error":"invalid_grant"})";
    const QString expired = QStringLiteral("OAuth認可が失効しています。再認可してください。");
    tokenEndpoint.requests.clear();
    tokenEndpoint.script(
        {FakeTokenEndpoint::json(400, refused), FakeTokenEndpoint::json(400, refused)});
    refresh();
    // The failure shows in the status line and on the account in the tree,
    // and the user is asked once whether to authorize again.
    QTRY_COMPARE_WITH_TIMEOUT(
        status(), QStringLiteral("更新に失敗しました: 秘密情報を読み込めません: ") + expired,
        30000);
    QVERIFY(accountToolTip().contains(expired));
    QMessageBox* offer = nullptr;
    QTRY_VERIFY((offer = window->findChild<QMessageBox*>(QStringLiteral("reauthorizationOffer"))) !=
                nullptr);
    QVERIFY(offer->text().contains(expired));
    QCOMPARE(browser.opened.size(), pages);

    // The next refresh is refused again: no second question, no browser.
    refresh();
    QTRY_COMPARE_WITH_TIMEOUT(tokenEndpoint.requests.size(), 2, 30000);
    QTRY_VERIFY(window->findChild<QAction*>(QStringLiteral("refreshAction"))->isEnabled());
    QCOMPARE(window->findChildren<QMessageBox*>(QStringLiteral("reauthorizationOffer")).size(), 1);
    QCOMPARE(browser.opened.size(), pages);

    // One click on the question opens the browser, once.
    tokenEndpoint.requests.clear();
    tokenEndpoint.script({FakeTokenEndpoint::tokens(accessToken, "1//again"),
                          FakeTokenEndpoint::tokens(accessToken, QByteArray())});
    QPushButton* again = nullptr;
    for (QAbstractButton* button : offer->buttons()) {
        if (button->text() == QStringLiteral("再認可"))
            again = qobject_cast<QPushButton*>(button);
    }
    QVERIFY(again);
    again->click();
    QTRY_COMPARE(browser.opened.size(), pages + 1);
    QTRY_VERIFY(!window->findChild<QMessageBox*>(QStringLiteral("reauthorizationOffer")));
    QVERIFY(window->findChild<QProgressDialog*>());
    QVERIFY(browser.consent("code-3").startsWith("HTTP/1.1 200"));
    QTRY_COMPARE(readKey(keyOf(ServerSide::Imap, Authentication::OAuth2)),
                 blob(QStringLiteral("1//again")));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("更新しました。"), 60000);
    QTRY_VERIFY(accountToolTip().isEmpty());
    QCOMPARE(browser.opened.size(), pages + 1);
}

QTEST_MAIN(OAuthAccountsTest)
#include "tst_oauthaccounts.moc"
