// The account dialog alone: provider detection, port defaults, which inputs
// are usable in each state, the test that any edit resets, OK only after a
// passed test, the OAuth authorizations it asks for and shares, and Cancel
// during the browser wait. The controller's answers are played by the test.

#include "AccountDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QUuid>

#include <utility>

using namespace quillbrook;

namespace {

// A fixed UUID-form id, so a loaded account can be compared id for id after a round trip through
// the dialog.
const QString accountId = QStringLiteral("6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b");

template <typename T> T* child(QWidget& dialog, const QString& name)
{
    // A missing widget name stops the whole run with qFatal, instead of returning null and
    // crashing later on a dereference with less to go on.
    T* widget = dialog.findChild<T*>(name);
    if (!widget)
        qFatal("no widget named %s", qPrintable(name));
    return widget;
}

QLineEdit* edit(QWidget& dialog, const QString& name)
{
    return child<QLineEdit>(dialog, name);
}

QComboBox* combo(QWidget& dialog, const QString& name)
{
    return child<QComboBox>(dialog, name);
}

// Spin boxes are named by the group prefix plus "Port", so the groups used here are "IMAP4" and
// "SMTP", as in "IMAP4Port".
QSpinBox* port(QWidget& dialog, const QString& group)
{
    return child<QSpinBox>(dialog, group + QStringLiteral("Port"));
}

QPushButton* okButton(QWidget& dialog)
{
    // Takes the dialog's first QDialogButtonBox without a name; the Ok and Cancel buttons are
    // found by their standard role, not by text.
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

QPushButton* cancelButton(QWidget& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
}

QPushButton* testButton(QWidget& dialog)
{
    return child<QPushButton>(dialog, QStringLiteral("connectionTest"));
}

QLabel* errorLabel(QWidget& dialog)
{
    return child<QLabel>(dialog, QStringLiteral("accountError"));
}

QString providerData(QWidget& dialog)
{
    return combo(dialog, QStringLiteral("accountOAuthProvider"))->currentData().toString();
}

void selectText(QComboBox* box, const QString& text)
{
    // QVERIFY2 inside a void helper records the failure and returns from the helper only; the
    // calling test goes on, so later checks may also fail.
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}

void selectProvider(QWidget& dialog, const QString& data)
{
    QComboBox* box = combo(dialog, QStringLiteral("accountOAuthProvider"));
    // Selected by item data ("google" or "microsoft") rather than by displayed text. An unknown
    // value gives findData -1, which clears the selection.
    box->setCurrentIndex(box->findData(data));
}

// A complete password account on the screen.
void fill(QWidget& dialog)
{
    edit(dialog, QStringLiteral("accountEmail"))->setText(QStringLiteral("taro@example.org"));
    for (const QString& group : {QStringLiteral("IMAP4"), QStringLiteral("SMTP")}) {
        // Hosts become "imap4.example.org" and "smtp.example.org", and the passwords "pw-imap4"
        // and "pw-smtp"; testResult and okOnlyAfterPassedTest compare against these exact values.
        const QString host = group.toLower() + QStringLiteral(".example.org");
        edit(dialog, group + QStringLiteral("Host"))->setText(host);
        edit(dialog, group + QStringLiteral("User"))->setText(QStringLiteral("taro"));
        edit(dialog, group + QStringLiteral("Password"))
            ->setText(QStringLiteral("pw-") + group.toLower());
    }
}

void useOAuth(QWidget& dialog, const QString& group, const QString& user)
{
    // The user is set before OAuth2 is chosen, and the authentication is picked by its visible
    // text.
    edit(dialog, group + QStringLiteral("User"))->setText(user);
    selectText(combo(dialog, group + QStringLiteral("Authentication")), QStringLiteral("OAuth2"));
}

Account storedAccount()
{
    // A mixed account: SMTP with LOGIN and STARTTLS, IMAP4 with OAuth2 and TLS for microsoft. Both
    // ports differ from the defaults, so a loaded value cannot be mistaken for one.
    Account account;
    account.id = accountId;
    account.email = QStringLiteral("hanako@example.jp");
    account.smtp.host = QStringLiteral("smtp.example.jp");
    account.smtp.port = 2525;
    account.smtp.user = QStringLiteral("hanako-smtp");
    account.smtp.authentication = Authentication::Login;
    account.smtp.encryption = Encryption::StartTls;
    account.imap.host = QStringLiteral("imap.example.jp");
    account.imap.port = 10993;
    account.imap.user = QStringLiteral("hanako");
    account.imap.authentication = Authentication::OAuth2;
    account.imap.encryption = Encryption::Tls;
    account.imap.oauthProvider = QStringLiteral("microsoft");
    account.imap.oauthClientId = QStringLiteral("client-imap");
    return account;
}

// Runs a password test to its successful end.
void passTest(AccountDialog& dialog)
{
    // The spy is created before the click so the request is counted. showTestResult with two empty
    // errors reports both sides as passed, which must enable OK.
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    testButton(dialog)->click();
    QCOMPARE(tests.count(), 1);
    dialog.showTestResult(QString(), QString());
    QVERIFY(okButton(dialog)->isEnabled());
}

QStringList names(std::initializer_list<const char*> values)
{
    // Turns UTF-8 literals into a QStringList, so data rows can name combo texts such as "なし"
    // directly.
    QStringList result;
    for (const char* value : values)
        result << QString::fromUtf8(value);
    return result;
}

} // namespace

class AccountDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test, ahead of the spies whose signals carry Account values read back
    // with value<Account>().
    void initTestCase() { registerMetaTypes(); }
    void initialLayout();
    void providerDetection_data();
    void providerDetection();
    void portDefaults_data();
    void portDefaults();
    void enablingRules_data();
    void enablingRules();
    void editResetsTest_data();
    void editResetsTest();
    void testResult_data();
    void testResult();
    void okOnlyAfterPassedTest();
    void invalidAccountIsNotTested();
    void savingReportsBack_data();
    void savingReportsBack();
    void oauthSharing_data();
    void oauthSharing();
    void oauthFailure_data();
    void oauthFailure();
    void failedOAuthSideAuthorizesAgain();
    void authorizationReceivedText();
    void cancel_data();
    void cancel();
    void loadAccountForEditing();
    void storedSecrets();
    void errorsOutsideTest();
    void testButtonMarkColour_data();
    void testButtonMarkColour();
    void screenshots();
};

void AccountDialogTest::initialLayout()
{
    AccountDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("アカウントの追加"));
    QVERIFY(dialog.isModal());
    // The default ports 993 and 465 belong to the default SSL/TLS encryption that the loop below
    // checks on both sides.
    QCOMPARE(port(dialog, QStringLiteral("IMAP4"))->value(), 993);
    QCOMPARE(port(dialog, QStringLiteral("SMTP"))->value(), 465);
    QCOMPARE(okButton(dialog)->text(), QStringLiteral("決定"));
    QVERIFY(!okButton(dialog)->isEnabled());
    QCOMPARE(testButton(dialog)->text(), QStringLiteral("接続テスト: 未"));
    QCOMPARE(testButton(dialog)->property("testPassed").toBool(), false);
    QVERIFY(testButton(dialog)->isHidden() == false);
    QVERIFY(errorLabel(dialog)->isHidden());
    QVERIFY(child<QGroupBox>(dialog, QStringLiteral("accountOAuthGroup"))->isHidden());
    for (const QString& group : {QStringLiteral("IMAP4"), QStringLiteral("SMTP")}) {
        QCOMPARE(combo(dialog, group + QStringLiteral("Authentication"))->currentText(),
                 QStringLiteral("PLAIN"));
        QCOMPARE(combo(dialog, group + QStringLiteral("Encryption"))->currentText(),
                 QStringLiteral("SSL/TLS"));
        QCOMPARE(edit(dialog, group + QStringLiteral("Password"))->echoMode(), QLineEdit::Password);
    }
    // A new account gets a fresh id that validation accepts.
    QVERIFY(!QUuid(dialog.currentAccount().id).isNull());
}

void AccountDialogTest::providerDetection_data()
{
    // Each row starts from the opposite provider, so a detection shows as a change. Domains are
    // matched after trimming and ignoring case, and only exactly; subdomains, a missing @ and a
    // second @ keep the earlier choice.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    const QString google = QStringLiteral("google");
    const QString microsoft = QStringLiteral("microsoft");
    QTest::newRow("gmail") << microsoft << "taro@gmail.com" << google;
    QTest::newRow("googlemail") << microsoft << "taro@googlemail.com" << google;
    QTest::newRow("upper case and spaces") << microsoft << "  Taro@GMail.COM " << google;
    QTest::newRow("outlook.com") << google << "taro@outlook.com" << microsoft;
    QTest::newRow("hotmail.com") << google << "taro@hotmail.com" << microsoft;
    QTest::newRow("live.com") << google << "taro@live.com" << microsoft;
    QTest::newRow("outlook.jp") << google << "taro@outlook.jp" << microsoft;
    QTest::newRow("hotmail.co.jp") << google << "taro@Hotmail.co.jp" << microsoft;
    QTest::newRow("unknown domain keeps google") << google << "taro@example.jp" << google;
    QTest::newRow("unknown domain keeps microsoft") << microsoft << "taro@example.jp" << microsoft;
    QTest::newRow("subdomain is not the provider")
        << microsoft << "taro@mail.gmail.com" << microsoft;
    QTest::newRow("no at sign") << microsoft << "gmail.com" << microsoft;
    QTest::newRow("domain after the first at sign") << microsoft << "a@b@gmail.com" << microsoft;
}

void AccountDialogTest::providerDetection()
{
    QFETCH(QString, before);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    AccountDialog dialog;
    selectProvider(dialog, before);
    QCOMPARE(providerData(dialog), before);
    edit(dialog, QStringLiteral("accountEmail"))->setText(address);
    // Detection happens on setText alone, and the detected provider is written to both the SMTP
    // and IMAP4 settings.
    QCOMPARE(providerData(dialog), expected);
    QCOMPARE(dialog.currentAccount().smtp.oauthProvider, expected);
    QCOMPARE(dialog.currentAccount().imap.oauthProvider, expected);
}

void AccountDialogTest::portDefaults_data()
{
    // The encryption choices are applied in order. SMTP gets 587 for STARTTLS, 25 for none and 465
    // for SSL/TLS; IMAP4 gets 143 for both STARTTLS and none, and 993 for SSL/TLS.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("encryptions");
    QTest::addColumn<int>("expected");

    QTest::newRow("SMTP STARTTLS") << "SMTP" << names({"STARTTLS"}) << 587;
    QTest::newRow("SMTP none") << "SMTP" << names({"なし"}) << 25;
    QTest::newRow("SMTP back to SSL/TLS") << "SMTP" << names({"なし", "SSL/TLS"}) << 465;
    QTest::newRow("IMAP4 STARTTLS") << "IMAP4" << names({"STARTTLS"}) << 143;
    QTest::newRow("IMAP4 none") << "IMAP4" << names({"なし"}) << 143;
    QTest::newRow("IMAP4 back to SSL/TLS") << "IMAP4" << names({"STARTTLS", "SSL/TLS"}) << 993;
}

void AccountDialogTest::portDefaults()
{
    QFETCH(QString, group);
    QFETCH(QStringList, encryptions);
    QFETCH(int, expected);
    AccountDialog dialog;
    const QString other =
        group == QLatin1String("SMTP") ? QStringLiteral("IMAP4") : QStringLiteral("SMTP");
    const int otherPort = port(dialog, other)->value();
    // Setting 4000 first means the expected port can only come from the encryption change, not
    // from a default that was already there. The other group's port is checked to be untouched.
    port(dialog, group)->setValue(4000);
    for (const QString& encryption : encryptions)
        selectText(combo(dialog, group + QStringLiteral("Encryption")), encryption);
    QCOMPARE(port(dialog, group)->value(), expected);
    QCOMPARE(port(dialog, other)->value(), otherPort);
}

void AccountDialogTest::enablingRules_data()
{
    // fields stands for every ordinary input plus the test button; the SMTP password is its own
    // column because OAuth2 on SMTP disables it. Testing and saving lock even Cancel, while the
    // browser wait keeps Cancel usable.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("smtpOAuth");
    QTest::addColumn<bool>("fields");
    QTest::addColumn<bool>("smtpPassword");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("untested") << "untested" << false << true << true << false << true;
    QTest::newRow("untested with OAuth2") << "untested" << true << true << false << false << true;
    QTest::newRow("testing") << "testing" << false << false << false << false << false;
    QTest::newRow("test failed") << "failed" << false << true << true << false << true;
    QTest::newRow("test passed") << "passed" << false << true << true << true << true;
    QTest::newRow("test passed with OAuth2") << "passed" << true << true << false << true << true;
    QTest::newRow("waiting for the browser")
        << "browser" << true << false << false << false << true;
    QTest::newRow("saving") << "saving" << false << false << false << false << false;
    QTest::newRow("save failed") << "saveFailed" << false << true << true << true << true;
}

void AccountDialogTest::enablingRules()
{
    QFETCH(QString, state);
    QFETCH(bool, smtpOAuth);
    QFETCH(bool, fields);
    QFETCH(bool, smtpPassword);
    QFETCH(bool, ok);
    QFETCH(bool, cancel);

    AccountDialog dialog;
    fill(dialog);
    if (smtpOAuth)
        useOAuth(dialog, QStringLiteral("SMTP"), QStringLiteral("taro"));
    // With SMTP on OAuth2, the click asks for an authorization, and no answer follows, so the
    // dialog stays waiting for the browser.
    if (state == QLatin1String("browser")) {
        testButton(dialog)->click();
    } else if (state != QLatin1String("untested")) {
        // With OAuth2 the click only asks for an authorization; finishOAuth for the SMTP side
        // answers it, and the dialog then sends the test request. Without OAuth2 the click sends
        // the test request directly.
        if (smtpOAuth) {
            testButton(dialog)->click();
            dialog.finishOAuth(true, QStringLiteral("token"), QStringLiteral("client"), QString());
        } else {
            testButton(dialog)->click();
        }
        // A nonempty SMTP error fails the test; two empty errors pass it; the testing state gets
        // no answer at all.
        if (state == QLatin1String("failed"))
            dialog.showTestResult(QStringLiteral("refused"), QString());
        else if (state != QLatin1String("testing"))
            dialog.showTestResult(QString(), QString());
        // Saving is reached from a passed test by OK, and a save failure by a nonempty error from
        // finishSave, which reopens editing and keeps OK.
        if (state == QLatin1String("saving") || state == QLatin1String("saveFailed"))
            okButton(dialog)->click();
        if (state == QLatin1String("saveFailed"))
            dialog.finishSave(QStringLiteral("保存できません"));
    }

    // SMTPPassword is left out of this list because its state depends on SMTP authentication; it
    // is checked on its own below.
    for (const char* name :
         {"accountEmail", "accountOAuthProvider", "connectionTest", "IMAP4Host", "IMAP4Port",
          "IMAP4User", "IMAP4Authentication", "IMAP4Encryption", "IMAP4Password", "SMTPHost",
          "SMTPPort", "SMTPUser", "SMTPAuthentication", "SMTPEncryption"})
        QVERIFY2(child<QWidget>(dialog, QLatin1String(name))->isEnabled() == fields, name);
    QCOMPARE(edit(dialog, QStringLiteral("SMTPPassword"))->isEnabled(), smtpPassword);
    QCOMPARE(okButton(dialog)->isEnabled(), ok);
    QCOMPARE(cancelButton(dialog)->isEnabled(), cancel);
    // The button box's own enabled state must equal Cancel's, so locking disables the box as a
    // whole.
    QCOMPARE(dialog.findChild<QDialogButtonBox*>()->isEnabled(), cancel);
}

void AccountDialogTest::editResetsTest_data()
{
    // One row per input. Line edits take the text, spin boxes take it through toInt, and combo
    // boxes take it as the visible item text.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("value");

    QTest::newRow("mail address") << "accountEmail"
                                  << "jiro@example.org";
    QTest::newRow("mail address of a provider") << "accountEmail"
                                                << "taro@outlook.jp";
    QTest::newRow("IMAP4 host") << "IMAP4Host"
                                << "other.example.org";
    QTest::newRow("SMTP host") << "SMTPHost"
                               << "other.example.org";
    QTest::newRow("IMAP4 port") << "IMAP4Port"
                                << "994";
    QTest::newRow("SMTP port") << "SMTPPort"
                               << "2525";
    QTest::newRow("IMAP4 user") << "IMAP4User"
                                << "jiro";
    QTest::newRow("SMTP user") << "SMTPUser"
                               << "jiro";
    QTest::newRow("IMAP4 password") << "IMAP4Password"
                                    << "changed";
    QTest::newRow("SMTP password") << "SMTPPassword"
                                   << "changed";
    QTest::newRow("IMAP4 authentication") << "IMAP4Authentication"
                                          << "LOGIN";
    QTest::newRow("SMTP authentication") << "SMTPAuthentication"
                                         << "OAuth2";
    QTest::newRow("IMAP4 encryption") << "IMAP4Encryption"
                                      << "STARTTLS";
    QTest::newRow("SMTP encryption") << "SMTPEncryption"
                                     << "なし";
    QTest::newRow("OAuth provider") << "accountOAuthProvider"
                                    << "Outlook";
}

void AccountDialogTest::editResetsTest()
{
    QFETCH(QString, widget);
    QFETCH(QString, value);
    AccountDialog dialog;
    fill(dialog);
    // passTest leaves the dialog in the passed state, which the two lines after it confirm before
    // the edit.
    passTest(dialog);
    QCOMPARE(testButton(dialog)->text(), QStringLiteral("接続テスト: ✓"));
    QCOMPARE(testButton(dialog)->property("testPassed").toBool(), true);

    QWidget* target = child<QWidget>(dialog, widget);
    // The widget type decides how the value is applied; any one edit must send the dialog back to
    // untested.
    if (auto* line = qobject_cast<QLineEdit*>(target))
        line->setText(value);
    else if (auto* spin = qobject_cast<QSpinBox*>(target))
        spin->setValue(value.toInt());
    else if (auto* box = qobject_cast<QComboBox*>(target))
        selectText(box, value);

    QVERIFY(!okButton(dialog)->isEnabled());
    QCOMPARE(testButton(dialog)->text(), QStringLiteral("接続テスト: 未"));
    QCOMPARE(testButton(dialog)->property("testPassed").toBool(), false);
    // OK is disabled again, so its click emits no save request.
    QSignalSpy saves(&dialog, &AccountDialog::saveRequested);
    okButton(dialog)->click();
    QCOMPARE(saves.count(), 0);
}

void AccountDialogTest::testResult_data()
{
    // An empty error means that side passed. Failures are listed SMTP first, then IMAP4, joined by
    // a newline; the success text appears only when both are empty.
    QTest::addColumn<QString>("smtpError");
    QTest::addColumn<QString>("imapError");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("label");

    QTest::newRow("both pass") << ""
                               << "" << true << "接続に成功しました。";
    QTest::newRow("SMTP fails") << "認証に失敗"
                                << "" << false << "SMTP接続に失敗しました。認証に失敗";
    QTest::newRow("IMAP4 fails") << ""
                                 << "タイムアウト" << false
                                 << "IMAP4接続に失敗しました。タイムアウト";
    QTest::newRow("both fail") << "a"
                               << "b" << false
                               << "SMTP接続に失敗しました。a\nIMAP4接続に失敗しました。b";
}

void AccountDialogTest::testResult()
{
    QFETCH(QString, smtpError);
    QFETCH(QString, imapError);
    QFETCH(bool, ok);
    QFETCH(QString, label);
    AccountDialog dialog;
    fill(dialog);
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    testButton(dialog)->click();
    QCOMPARE(tests.count(), 1);
    // The progress text is shown as soon as the request is sent, before any result.
    QCOMPARE(errorLabel(dialog)->text(), QStringLiteral("指定された設定で接続テスト中..."));
    // testRequested carries the Account first, then the SMTP secret, then the IMAP4 secret, in
    // that order.
    const Account sent = tests.at(0).at(0).value<Account>();
    QCOMPARE(sent.email, QStringLiteral("taro@example.org"));
    QCOMPARE(sent.imap.host, QStringLiteral("imap4.example.org"));
    QCOMPARE(tests.at(0).at(1).toString(), QStringLiteral("pw-smtp"));
    QCOMPARE(tests.at(0).at(2).toString(), QStringLiteral("pw-imap4"));

    dialog.showTestResult(smtpError, imapError);
    QCOMPARE(okButton(dialog)->isEnabled(), ok);
    QCOMPARE(testButton(dialog)->property("testPassed").toBool(), ok);
    QCOMPARE(testButton(dialog)->text(),
             ok ? QStringLiteral("接続テスト: ✓") : QStringLiteral("接続テスト: 未"));
    QCOMPARE(errorLabel(dialog)->text(), label);
    QVERIFY(!errorLabel(dialog)->isHidden());
    // The test button is enabled again after either result, so a failed test can be run again.
    QVERIFY(testButton(dialog)->isEnabled());
}

void AccountDialogTest::okOnlyAfterPassedTest()
{
    AccountDialog dialog;
    fill(dialog);
    QSignalSpy saves(&dialog, &AccountDialog::saveRequested);
    // OK is disabled before a passed test, and a click on a disabled button does nothing, so no
    // save request is sent.
    okButton(dialog)->click();
    QCOMPARE(saves.count(), 0);
    passTest(dialog);
    okButton(dialog)->click();
    QCOMPARE(saves.count(), 1);
    QCOMPARE(errorLabel(dialog)->text(), QStringLiteral("秘密情報と設定を保存中..."));
    const Account saved = saves.at(0).at(0).value<Account>();
    QCOMPARE(saved.smtp.host, QStringLiteral("smtp.example.org"));
    // fill sets no port, so the SMTP port is still the SSL/TLS default of 465.
    QCOMPARE(saved.smtp.port, 465);
    QCOMPARE(saves.at(0).at(1).toString(), QStringLiteral("pw-smtp"));
    QCOMPARE(saves.at(0).at(2).toString(), QStringLiteral("pw-imap4"));
    // Locked while saving: a second press sends nothing.
    okButton(dialog)->click();
    QCOMPARE(saves.count(), 1);
}

void AccountDialogTest::invalidAccountIsNotTested()
{
    AccountDialog dialog;
    fill(dialog);
    // A host containing a space fails validation, so the request never leaves the dialog, the
    // message is shown, and the test button stays usable.
    edit(dialog, QStringLiteral("SMTPHost"))->setText(QStringLiteral("smtp example"));
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    testButton(dialog)->click();
    QCOMPARE(tests.count(), 0);
    QVERIFY(!errorLabel(dialog)->isHidden());
    QCOMPARE(errorLabel(dialog)->text(),
             QStringLiteral("サーバ、ポート番号、アカウント名を正しく入力してください。"));
    QVERIFY(testButton(dialog)->isEnabled());
}

void AccountDialogTest::savingReportsBack_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("closed");

    QTest::newRow("saved") << "" << true;
    QTest::newRow("failed") << "資格情報を保存できませんでした。" << false;
}

void AccountDialogTest::savingReportsBack()
{
    QFETCH(QString, error);
    QFETCH(bool, closed);
    AccountDialog dialog;
    dialog.show();
    fill(dialog);
    passTest(dialog);
    okButton(dialog)->click();
    dialog.finishSave(error);
    QCOMPARE(dialog.isVisible(), !closed);
    QCOMPARE(dialog.result() == QDialog::Accepted, closed);
    QCOMPARE(edit(dialog, QStringLiteral("SMTPPassword"))->text().isEmpty(), closed);
    QCOMPARE(edit(dialog, QStringLiteral("IMAP4Password"))->text().isEmpty(), closed);
    if (!closed) {
        QCOMPARE(errorLabel(dialog)->text(), error);
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(edit(dialog, QStringLiteral("accountEmail"))->isEnabled());
    }
}

void AccountDialogTest::oauthSharing_data()
{
    QTest::addColumn<bool>("smtpOAuth");
    QTest::addColumn<bool>("imapOAuth");
    QTest::addColumn<QString>("smtpUser");
    QTest::addColumn<QString>("imapUser");
    // The sides the dialog asks authorizations for, in order ("smtp", "imap").
    QTest::addColumn<QStringList>("requests");

    QTest::newRow("both sides, same user") << true << true << "taro@gmail.com"
                                           << "taro@gmail.com" << names({"smtp"});
    QTest::newRow("both sides, different users") << true << true << "taro@gmail.com"
                                                 << "jiro@gmail.com" << names({"smtp", "imap"});
    QTest::newRow("user names differ in case") << true << true << "Taro@gmail.com"
                                               << "taro@gmail.com" << names({"smtp", "imap"});
    QTest::newRow("only SMTP") << true << false << "taro@gmail.com"
                               << "taro" << names({"smtp"});
    QTest::newRow("only IMAP4") << false << true << "taro"
                                << "taro@gmail.com" << names({"imap"});
}

void AccountDialogTest::oauthSharing()
{
    QFETCH(bool, smtpOAuth);
    QFETCH(bool, imapOAuth);
    QFETCH(QString, smtpUser);
    QFETCH(QString, imapUser);
    QFETCH(QStringList, requests);

    AccountDialog dialog;
    fill(dialog);
    // The gmail address makes provider detection choose google, which every authorization request
    // must carry.
    edit(dialog, QStringLiteral("accountEmail"))->setText(QStringLiteral("taro@gmail.com"));
    edit(dialog, QStringLiteral("SMTPUser"))->setText(smtpUser);
    edit(dialog, QStringLiteral("IMAP4User"))->setText(imapUser);
    if (smtpOAuth)
        useOAuth(dialog, QStringLiteral("SMTP"), smtpUser);
    if (imapOAuth)
        useOAuth(dialog, QStringLiteral("IMAP4"), imapUser);
    QVERIFY(!child<QGroupBox>(dialog, QStringLiteral("accountOAuthGroup"))->isHidden());

    QSignalSpy authorizations(&dialog, &AccountDialog::oauthRequested);
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    testButton(dialog)->click();
    QStringList asked;
    // The count is read again each round because answering one authorization can emit the next
    // request; one loop therefore covers both one and two requests. Each side is answered with
    // "token-" or "client-" plus its name.
    for (int answered = 0; answered < authorizations.count(); ++answered) {
        // oauthRequested carries the side (true for SMTP), then the provider, then the user for
        // that side.
        const bool smtp = authorizations.at(answered).at(0).toBool();
        asked << (smtp ? QStringLiteral("smtp") : QStringLiteral("imap"));
        QCOMPARE(authorizations.at(answered).at(1).toString(), QStringLiteral("google"));
        QCOMPARE(authorizations.at(answered).at(2).toString(), smtp ? smtpUser : imapUser);
        QCOMPARE(errorLabel(dialog)->text(),
                 QStringLiteral("外部ブラウザでOAuth認可を完了してください。"));
        // No connection test is sent while any authorization is still unanswered.
        QCOMPARE(tests.count(), 0);
        const QString side = asked.last();
        dialog.finishOAuth(smtp, QStringLiteral("token-") + side, QStringLiteral("client-") + side,
                           QString());
    }
    QCOMPARE(asked, requests);
    QCOMPARE(tests.count(), 1);

    const Account account = tests.at(0).at(0).value<Account>();
    // A password side keeps its fill password. An OAuth2 side gets its own token if it was asked,
    // otherwise the first asked side's token; for the same user on both sides only SMTP is asked,
    // so IMAP4 gets "token-smtp".
    const auto expectedSecret = [&](bool smtp) -> QString {
        const bool oauth = smtp ? smtpOAuth : imapOAuth;
        if (!oauth)
            return smtp ? QStringLiteral("pw-smtp") : QStringLiteral("pw-imap4");
        const QString own = smtp ? QStringLiteral("smtp") : QStringLiteral("imap");
        return QStringLiteral("token-") + (requests.contains(own) ? own : requests.first());
    };
    QCOMPARE(tests.at(0).at(1).toString(), expectedSecret(true));
    QCOMPARE(tests.at(0).at(2).toString(), expectedSecret(false));
    // The client id follows the chosen token: "token-smtp" means "client-smtp".
    if (smtpOAuth)
        QCOMPARE(account.smtp.oauthClientId,
                 expectedSecret(true).replace(QStringLiteral("token"), QStringLiteral("client")));
    if (imapOAuth)
        QCOMPARE(account.imap.oauthClientId,
                 expectedSecret(false).replace(QStringLiteral("token"), QStringLiteral("client")));
}

void AccountDialogTest::oauthFailure_data()
{
    // An error from the flow is shown even when a token came with it. Without an error, a missing
    // token or missing client id gives the insufficient-information message.
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("label");

    QTest::newRow("error from the flow") << ""
                                         << ""
                                         << "外部ブラウザを開けませんでした。"
                                         << "外部ブラウザを開けませんでした。";
    QTest::newRow("error wins over a token") << "token"
                                             << "client"
                                             << "拒否されました"
                                             << "拒否されました";
    QTest::newRow("no token") << ""
                              << "client"
                              << ""
                              << "OAuth認可の情報が不足しています。";
    QTest::newRow("no client id") << "token"
                                  << ""
                                  << ""
                                  << "OAuth認可の情報が不足しています。";
}

void AccountDialogTest::oauthFailure()
{
    QFETCH(QString, secret);
    QFETCH(QString, clientId);
    QFETCH(QString, error);
    QFETCH(QString, label);
    AccountDialog dialog;
    fill(dialog);
    useOAuth(dialog, QStringLiteral("IMAP4"), QStringLiteral("taro"));
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    testButton(dialog)->click();
    // An answer for the other side is not the one being waited for.
    dialog.finishOAuth(true, QStringLiteral("token"), QStringLiteral("client"), QString());
    // The answer for the SMTP side is ignored while IMAP4 is awaited, so the dialog is still
    // locked.
    QVERIFY(!testButton(dialog)->isEnabled());
    // The IMAP4 answer ends the flow with a failure: the dialog unlocks, but OK stays disabled and
    // nothing is tested.
    dialog.finishOAuth(false, secret, clientId, error);
    QCOMPARE(tests.count(), 0);
    QCOMPARE(errorLabel(dialog)->text(), label);
    QVERIFY(testButton(dialog)->isEnabled());
    QVERIFY(edit(dialog, QStringLiteral("accountEmail"))->isEnabled());
    QVERIFY(!okButton(dialog)->isEnabled());
    // The flow is over: a late answer changes nothing.
    dialog.finishOAuth(false, QStringLiteral("late"), QStringLiteral("client"), QString());
    QCOMPARE(tests.count(), 0);
    QCOMPARE(errorLabel(dialog)->text(), label);
}

void AccountDialogTest::failedOAuthSideAuthorizesAgain()
{
    AccountDialog dialog;
    fill(dialog);
    useOAuth(dialog, QStringLiteral("IMAP4"), QStringLiteral("taro"));
    QSignalSpy authorizations(&dialog, &AccountDialog::oauthRequested);
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    // The first run asks for the IMAP4 authorization; its answer leads straight to one test
    // request.
    testButton(dialog)->click();
    dialog.finishOAuth(false, QStringLiteral("token"), QStringLiteral("client"), QString());
    QCOMPARE(tests.count(), 1);
    dialog.showTestResult(QString(), QStringLiteral("AUTHENTICATE failed"));
    QCOMPARE(errorLabel(dialog)->text(),
             QStringLiteral("IMAP4接続に失敗しました。AUTHENTICATE failed"));

    // After the IMAP4 side failed, its token is not reused: the next test asks that side for a new
    // authorization, and no test is sent while waiting.
    testButton(dialog)->click();
    QCOMPARE(authorizations.count(), 2);
    QCOMPARE(authorizations.at(1).at(0).toBool(), false);
    QCOMPARE(tests.count(), 1);
}

void AccountDialogTest::authorizationReceivedText()
{
    AccountDialog dialog;
    fill(dialog);
    // Outside a browser wait the notice is ignored and the label stays hidden.
    dialog.showAuthorizationReceived();
    QVERIFY(errorLabel(dialog)->isHidden());
    useOAuth(dialog, QStringLiteral("SMTP"), QStringLiteral("taro"));
    testButton(dialog)->click();
    // During the wait for the SMTP authorization, the same call replaces the waiting text with the
    // token-fetching notice.
    dialog.showAuthorizationReceived();
    QCOMPARE(errorLabel(dialog)->text(),
             QStringLiteral("ブラウザから認可結果を受信しました。OAuthトークンを取得中..."));
}

void AccountDialogTest::cancel_data()
{
    // Cancel when idle closes the dialog. During a browser wait it emits oauthCancelled, stays
    // open and unlocks. While testing or saving it is ignored and everything stays locked.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("cancelSignal");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("unlocked");

    QTest::newRow("idle") << "idle" << false << true << true;
    QTest::newRow("waiting for the browser") << "browser" << true << false << true;
    QTest::newRow("testing") << "testing" << false << false << false;
    QTest::newRow("saving") << "saving" << false << false << false;
}

void AccountDialogTest::cancel()
{
    QFETCH(QString, state);
    QFETCH(bool, cancelSignal);
    QFETCH(bool, closed);
    QFETCH(bool, unlocked);
    AccountDialog dialog;
    dialog.show();
    fill(dialog);
    if (state == QLatin1String("browser")) {
        useOAuth(dialog, QStringLiteral("SMTP"), QStringLiteral("taro"));
        testButton(dialog)->click();
    } else if (state == QLatin1String("testing")) {
        testButton(dialog)->click();
    } else if (state == QLatin1String("saving")) {
        passTest(dialog);
        okButton(dialog)->click();
    }

    QSignalSpy cancelled(&dialog, &AccountDialog::oauthCancelled);
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    dialog.reject();
    QCOMPARE(cancelled.count(), cancelSignal ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !closed);
    QCOMPARE(edit(dialog, QStringLiteral("accountEmail"))->isEnabled(), unlocked);
    // Password fields are emptied only when the dialog actually closes.
    QCOMPARE(edit(dialog, QStringLiteral("IMAP4Password"))->text().isEmpty(), closed);
    if (state == QLatin1String("browser")) {
        // The cancelled flow's own failure arrives later and is not shown.
        dialog.finishOAuth(true, QString(), QString(), QStringLiteral("取り消し"));
        QVERIFY(errorLabel(dialog)->isHidden());
        QCOMPARE(tests.count(), 0);
        QVERIFY(testButton(dialog)->isEnabled());
        QVERIFY(!okButton(dialog)->isEnabled());
        // A second Cancel closes the dialog.
        dialog.reject();
        QVERIFY(!dialog.isVisible());
    }
}

void AccountDialogTest::loadAccountForEditing()
{
    AccountDialog dialog;
    const Account stored = storedAccount();
    // Loading switches the title to editing, takes the provider from the IMAP4 settings, and
    // disables the IMAP4 password field because that side uses OAuth2.
    dialog.loadAccount(stored);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("アカウントの編集"));
    QCOMPARE(providerData(dialog), QStringLiteral("microsoft"));
    QCOMPARE(port(dialog, QStringLiteral("SMTP"))->value(), 2525);
    QCOMPARE(port(dialog, QStringLiteral("IMAP4"))->value(), 10993);
    QCOMPARE(combo(dialog, QStringLiteral("SMTPEncryption"))->currentText(),
             QStringLiteral("STARTTLS"));
    QCOMPARE(combo(dialog, QStringLiteral("SMTPAuthentication"))->currentText(),
             QStringLiteral("LOGIN"));
    QVERIFY(!edit(dialog, QStringLiteral("IMAP4Password"))->isEnabled());

    const Account current = dialog.currentAccount();
    QCOMPARE(current.id, stored.id);
    QCOMPARE(current.email, stored.email);
    // Each pair copies the shown and stored settings, and each pair is compared field by field for
    // SMTP and IMAP4 alike.
    for (const auto& [shown, expected] :
         {std::pair{current.smtp, stored.smtp}, std::pair{current.imap, stored.imap}}) {
        QCOMPARE(shown.host, expected.host);
        QCOMPARE(shown.port, expected.port);
        QCOMPARE(shown.user, expected.user);
        QCOMPARE(shown.authentication, expected.authentication);
        QCOMPARE(shown.encryption, expected.encryption);
        QCOMPARE(shown.oauthClientId, expected.oauthClientId);
    }
    QCOMPARE(current.imap.oauthProvider, QStringLiteral("microsoft"));
}

void AccountDialogTest::storedSecrets()
{
    AccountDialog dialog;
    dialog.loadAccount(storedAccount());
    dialog.setStoredSecret(true, QStringLiteral("smtp-password"));
    dialog.setStoredSecret(false, QStringLiteral("refresh-blob"));
    // The SMTP secret fills its password field; the IMAP4 OAuth2 secret is kept but never shown.
    QCOMPARE(edit(dialog, QStringLiteral("SMTPPassword"))->text(), QStringLiteral("smtp-password"));
    QVERIFY(edit(dialog, QStringLiteral("IMAP4Password"))->text().isEmpty());

    // The stored authorization is used as it is: no browser for the test.
    QSignalSpy authorizations(&dialog, &AccountDialog::oauthRequested);
    QSignalSpy tests(&dialog, &AccountDialog::testRequested);
    testButton(dialog)->click();
    QCOMPARE(authorizations.count(), 0);
    QCOMPARE(tests.count(), 1);
    QCOMPARE(tests.at(0).at(1).toString(), QStringLiteral("smtp-password"));
    QCOMPARE(tests.at(0).at(2).toString(), QStringLiteral("refresh-blob"));

    // A renewed authorization during the test keeps the client id.
    dialog.setOAuthSecret(false, QStringLiteral("renewed"), QString());
    QCOMPARE(dialog.currentAccount().imap.oauthClientId, QStringLiteral("client-imap"));
    dialog.showTestResult(QString(), QString());
    QSignalSpy saves(&dialog, &AccountDialog::saveRequested);
    okButton(dialog)->click();
    QCOMPARE(saves.count(), 1);
    QCOMPARE(saves.at(0).at(2).toString(), QStringLiteral("renewed"));

    // Another user needs another authorization.
    dialog.finishSave(QStringLiteral("失敗"));
    edit(dialog, QStringLiteral("IMAP4User"))->setText(QStringLiteral("someone-else"));
    QVERIFY(dialog.currentAccount().imap.oauthClientId.isEmpty());
    testButton(dialog)->click();
    QCOMPARE(authorizations.count(), 1);
}

void AccountDialogTest::errorsOutsideTest()
{
    AccountDialog dialog;
    fill(dialog);
    dialog.showTestResult(QString(), QString());
    QVERIFY(errorLabel(dialog)->isHidden());
    QVERIFY(!okButton(dialog)->isEnabled());
    dialog.showTestResult(QStringLiteral("SMTPの秘密情報がありません。"),
                          QStringLiteral("IMAPの秘密情報がありません。"));
    QCOMPARE(errorLabel(dialog)->text(),
             QStringLiteral("SMTPの秘密情報がありません。\nIMAPの秘密情報がありません。"));
    dialog.showTestResult(QString(), QStringLiteral("IMAPの秘密情報がありません。"));
    QCOMPARE(errorLabel(dialog)->text(), QStringLiteral("IMAPの秘密情報がありません。"));
    QVERIFY(edit(dialog, QStringLiteral("accountEmail"))->isEnabled());
}

void AccountDialogTest::testButtonMarkColour_data()
{
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("absent");

    // The mark is red, #c00000, before a passed test and green, #008000, after it; one colour must
    // be present and the other absent.
    QTest::newRow("untested: red") << false << "#c00000"
                                   << "#008000";
    QTest::newRow("passed: green") << true << "#008000"
                                   << "#c00000";
}

void AccountDialogTest::testButtonMarkColour()
{
    QFETCH(bool, passed);
    QFETCH(QString, present);
    QFETCH(QString, absent);
    AccountDialog dialog;
    fill(dialog);
    if (passed)
        passTest(dialog);
    // grab renders the button without showing it. Only pixels exactly equal to the colour count,
    // so blended edge pixels are ignored, and more than zero is all that is required.
    const QImage image = testButton(dialog)->grab().toImage();
    const auto count = [&image](const QString& name) {
        const QRgb colour = QColor(name).rgb();
        int pixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                pixels += image.pixel(x, y) == colour ? 1 : 0;
        return pixels;
    };
    QVERIFY(count(present) > 0);
    QCOMPARE(count(absent), 0);
}

// With QUILLBROOK_SCREENSHOT_DIR set, the dialog's main states are saved as
// pictures for a person to look at.
void AccountDialogTest::screenshots()
{
    const QString directory = qEnvironmentVariable("QUILLBROOK_SCREENSHOT_DIR");
    // Without the variable the test is skipped, so normal runs write no files.
    if (directory.isEmpty())
        QSKIP("QUILLBROOK_SCREENSHOT_DIR is not set");
    QVERIFY(QDir().mkpath(directory));
    // Each state is resized to fit its content before the picture is taken. QVERIFY2 inside the
    // lambda returns from the lambda only.
    const auto save = [&directory](AccountDialog& dialog, const char* state) {
        dialog.adjustSize();
        const QString path =
            directory + QStringLiteral("/account-") + QLatin1String(state) + QStringLiteral(".png");
        QVERIFY2(dialog.grab().save(path), qPrintable(path));
    };

    {
        AccountDialog dialog;
        dialog.show();
        save(dialog, "empty");
        fill(dialog);
        save(dialog, "filled");
        testButton(dialog)->click();
        dialog.showTestResult(QStringLiteral("サーバに接続できませんでした。"),
                              QStringLiteral("認証に失敗しました。"));
        save(dialog, "test-failed");
        // The test button is usable again after the failed result, so the same dialog can go on to
        // the passed state.
        testButton(dialog)->click();
        dialog.showTestResult(QString(), QString());
        save(dialog, "test-passed");
    }
    {
        AccountDialog dialog;
        dialog.show();
        fill(dialog);
        edit(dialog, QStringLiteral("accountEmail"))->setText(QStringLiteral("taro@outlook.jp"));
        useOAuth(dialog, QStringLiteral("IMAP4"), QStringLiteral("taro@outlook.jp"));
        useOAuth(dialog, QStringLiteral("SMTP"), QStringLiteral("taro@outlook.jp"));
        // Both sides use the same user, so one authorization is asked and never answered; the
        // picture shows the browser wait, and the dialog is destroyed when the block ends.
        testButton(dialog)->click();
        save(dialog, "oauth-waiting");
    }
}

QTEST_MAIN(AccountDialogTest)
#include "tst_accountdialog.moc"
