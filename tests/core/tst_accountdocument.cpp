/*
 * Tests how accounts are written to and read from JSON, and how they are validated. accountToJson
 * writes every key, even empty ones. accountFromJson rejects malformed or invalid documents and
 * leaves the target Account unchanged when it does. validateAccount returns one message for the
 * first fault it finds, checking the id before the email and the SMTP server before the IMAP
 * server. isSafeText rejects the tested control and format characters, including ones outside the
 * BMP. Most rows start from validAccount or its JSON form and change one thing, so each row
 * isolates one rule.
 */
#include "AccountDocument.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillbrook;

namespace {

// A fixed, well-formed id, so an accepted read can be checked against it.
const QString uuid = QStringLiteral("3f2c9a52-7d0e-4c1e-9b5e-0a6f3f1e2d4c");
// Expected validation messages, compared exactly with what validateAccount returns.
const QString serverMessage =
    QStringLiteral("サーバ、ポート番号、アカウント名を正しく入力してください。");
const QString emailMessage = QStringLiteral("メールアドレスを正しく入力してください。");
const QString oauthMessage =
    QStringLiteral("OAuthのプロバイダとアプリ登録情報を設定し、認可してください。");

// SMTP uses port 587 with Login and StartTls, and IMAP uses port 993 with Plain and Tls. The last
// two members of each server stay empty.
Account validAccount()
{
    Account account;
    account.id = uuid;
    account.email = QStringLiteral("taro@example.jp");
    account.smtp = {QStringLiteral("smtp.example.jp"),
                    587,
                    QStringLiteral("taro"),
                    Authentication::Login,
                    Encryption::StartTls,
                    {},
                    {}};
    account.imap = {QStringLiteral("imap.example.jp"),
                    993,
                    QStringLiteral("taro"),
                    Authentication::Plain,
                    Encryption::Tls,
                    {},
                    {}};
    return account;
}

QJsonObject validDocument()
{
    return accountToJson(validAccount());
}

// Takes the document by value, so the caller's object is not changed. The nested server object is
// a copy, so it is changed and then written back under its key. An Undefined value removes the key
// instead of storing it.
QJsonObject withServerValue(QJsonObject document, const QString& server, const QString& key,
                            const QJsonValue& value)
{
    QJsonObject object = document.value(server).toObject();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    document.insert(server, object);
    return document;
}

} // namespace

class AccountDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void writerEmitsEveryKey()
    {
        Account account = validAccount();
        // Even a cleared provider must be written as a string. The keys come back sorted, and the
        // IMAP object holds all 7 fields.
        account.imap.oauthProvider.clear();
        const QJsonObject document = accountToJson(account);
        QCOMPARE(document.keys(), (QStringList{QStringLiteral("email"), QStringLiteral("id"),
                                               QStringLiteral("imap"), QStringLiteral("smtp")}));
        const QJsonObject imap = document.value(QStringLiteral("imap")).toObject();
        QCOMPARE(imap.size(), 7);
        QVERIFY(imap.value(QStringLiteral("oauthProvider")).isString());
        // The port is written as a JSON number, which is stored as a double.
        QVERIFY(imap.value(QStringLiteral("port")).isDouble());
        QCOMPARE(imap.value(QStringLiteral("port")).toInt(), 993);
    }

    void roundTripThroughText()
    {
        Account account = validAccount();
        account.smtp.authentication = Authentication::OAuth2;
        account.smtp.oauthProvider = QStringLiteral("google");
        account.smtp.oauthClientId = QStringLiteral("client-1.apps");
        account.email = QStringLiteral("山田@例え.jp");
        // The compact text carries OAuth fields and a non-ASCII email through serialization and
        // parsing.
        const QByteArray text =
            QJsonDocument(accountToJson(account)).toJson(QJsonDocument::Compact);

        Account read;
        QVERIFY(accountFromJson(QJsonDocument::fromJson(text).object(), read));
        // Comparing the two JSON forms checks every written field at once.
        QCOMPARE(accountToJson(read), accountToJson(account));
        QCOMPARE(read.email, account.email);
        QCOMPARE(read.smtp.oauthClientId, account.smtp.oauthClientId);
    }

    void readDocument_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<bool>("accepted");

        const QJsonObject valid = validDocument();
        const QString imap = QStringLiteral("imap");
        const QString smtp = QStringLiteral("smtp");
        const QString port = QStringLiteral("port");
        QTest::newRow("valid") << valid << true;
        // JSON numbers are doubles: 993.0 counts as an integer and is accepted, while 993.5 and
        // the string "993" are rejected. Ports are accepted from 1 to 65535.
        QTest::newRow("port 993.0") << withServerValue(valid, imap, port, 993.0) << true;
        QTest::newRow("port 993.5") << withServerValue(valid, imap, port, 993.5) << false;
        QTest::newRow("port as text")
            << withServerValue(valid, imap, port, QStringLiteral("993")) << false;
        QTest::newRow("port 0") << withServerValue(valid, imap, port, 0) << false;
        QTest::newRow("port 65536") << withServerValue(valid, smtp, port, 65536) << false;
        QTest::newRow("port 65535") << withServerValue(valid, smtp, port, 65535) << true;
        QTest::newRow("port missing")
            << withServerValue(valid, smtp, port, QJsonValue(QJsonValue::Undefined)) << false;
        // Enum fields must also be whole numbers within range: 1e300, 1.5 and the string "1" are
        // all rejected.
        QTest::newRow("huge authentication")
            << withServerValue(valid, imap, QStringLiteral("authentication"), 1e300) << false;
        QTest::newRow("fractional encryption")
            << withServerValue(valid, imap, QStringLiteral("encryption"), 1.5) << false;
        QTest::newRow("encryption as text")
            << withServerValue(valid, imap, QStringLiteral("encryption"), QStringLiteral("1"))
            << false;
        // Encryption 3 reads as a number but is still refused, so accountFromJson also runs
        // validation.
        QTest::newRow("encryption 3 fails validation")
            << withServerValue(valid, imap, QStringLiteral("encryption"), 3) << false;
        QTest::newRow("client id missing, password login")
            << withServerValue(valid, imap, QStringLiteral("oauthClientId"),
                               QJsonValue(QJsonValue::Undefined))
            << true;

        // Authentication 2 with a provider but no client id is rejected, while the same missing id
        // with password login is accepted.
        QJsonObject oauthWithoutClient =
            withServerValue(valid, imap, QStringLiteral("authentication"), 2);
        oauthWithoutClient = withServerValue(
            oauthWithoutClient, imap, QStringLiteral("oauthProvider"), QStringLiteral("google"));
        oauthWithoutClient =
            withServerValue(oauthWithoutClient, imap, QStringLiteral("oauthClientId"),
                            QJsonValue(QJsonValue::Undefined));
        QTest::newRow("client id missing, OAuth") << oauthWithoutClient << false;

        QJsonObject noImap = valid;
        noImap.remove(imap);
        QTest::newRow("imap missing") << noImap << false;
        QJsonObject imapNotObject = valid;
        imapNotObject.insert(imap, QStringLiteral("imap.example.jp"));
        QTest::newRow("imap not an object") << imapNotObject << false;
        QJsonObject hostNumber = withServerValue(valid, imap, QStringLiteral("host"), 42);
        // A numeric host reads as an empty string, which then fails the server check.
        QTest::newRow("host not a string reads empty") << hostNumber << false;
        QJsonObject badId = valid;
        badId.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
        QTest::newRow("bad id") << badId << false;
    }

    void readDocument()
    {
        QFETCH(QJsonObject, document);
        QFETCH(bool, accepted);

        Account account;
        // A marker email: if a read is rejected, it must still be there, so a failed read writes
        // nothing into the Account.
        account.email = QStringLiteral("untouched@example.jp");
        QCOMPARE(accountFromJson(document, account), accepted);
        if (accepted)
            QCOMPARE(accountToJson(account).value(QStringLiteral("id")).toString(), uuid);
        else
            QCOMPARE(account.email, QStringLiteral("untouched@example.jp"));
    }

    void validate_data()
    {
        QTest::addColumn<Account>("account");
        QTest::addColumn<bool>("requireOAuth");
        QTest::addColumn<QString>("message");

        const Account valid = validAccount();
        QTest::newRow("valid") << valid << true << QString();

        Account a = valid;
        // A braced form of the same id is still accepted.
        a.id = QLatin1Char('{') + uuid + QLatin1Char('}');
        QTest::newRow("id with braces") << a << true << QString();
        a.id = QStringLiteral("1234");
        QTest::newRow("id not a uuid") << a << true << QStringLiteral("アカウントIDが不正です。");
        a = valid;
        a.id.clear();
        a.email.clear();
        QTest::newRow("id checked before email")
            << a << true << QStringLiteral("アカウントIDが不正です。");

        // A local part of 308 characters plus "@example.com" (12) gives exactly 320, the longest
        // accepted address; adding one character makes 321 and is rejected.
        const QString local = QString(320 - 12, QLatin1Char('a'));
        a = valid;
        a.email = local + QStringLiteral("@example.com");
        QCOMPARE(a.email.size(), 320);
        QTest::newRow("email 320 characters") << a << true << QString();
        a.email = QLatin1Char('a') + a.email;
        QTest::newRow("email 321 characters") << a << true << emailMessage;
        a.email = QStringLiteral("a@b@example.jp");
        QTest::newRow("email two at signs") << a << true << emailMessage;
        a.email = QStringLiteral("taro example@example.jp");
        QTest::newRow("email with space") << a << true << emailMessage;
        a.email = QStringLiteral("taro\u3000x@example.jp");
        QTest::newRow("email with ideographic space") << a << true << emailMessage;
        a.email = QStringLiteral("taro@example.jp\n");
        QTest::newRow("email with trailing line feed") << a << true << emailMessage;
        a.email = QStringLiteral("<taro@example.jp>");
        QTest::newRow("email in angle brackets") << a << true << emailMessage;
        a.email = QStringLiteral("taro\u200d@example.jp");
        QTest::newRow("email with zero-width joiner") << a << true << emailMessage;

        a = valid;
        // Surrounding whitespace is not trimmed. Hosts of up to 253 characters pass; 254 fail.
        a.smtp.host = QStringLiteral("smtp.example.jp ");
        QTest::newRow("host trailing space") << a << true << serverMessage;
        a.smtp.host = QString(254, QLatin1Char('h'));
        QTest::newRow("host 254 characters") << a << true << serverMessage;
        a.smtp.host = QString(253, QLatin1Char('h'));
        QTest::newRow("host 253 characters") << a << true << QString();
        // '/', '@', '?', '#' and an empty host are each rejected; addRow puts the host into the
        // row name.
        const QStringList badHosts{QStringLiteral("a/b"), QStringLiteral("user@host"),
                                   QStringLiteral("host?x"), QStringLiteral("host#x"), QString()};
        for (const QString& host : badHosts) {
            a.smtp.host = host;
            QTest::addRow("host '%s'", qPrintable(host)) << a << true << serverMessage;
        }
        a = valid;
        a.imap.port = 0;
        QTest::newRow("imap port 0") << a << true << serverMessage;
        a.imap.port = 70000;
        QTest::newRow("imap port beyond 65535") << a << true << serverMessage;
        a = valid;
        // User names of up to 1024 characters pass. Longer names, a tab, a zero-width joiner or an
        // empty name fail.
        a.imap.user = QString(1025, QLatin1Char('u'));
        QTest::newRow("user 1025 characters") << a << true << serverMessage;
        a.imap.user = QString(1024, QLatin1Char('u'));
        QTest::newRow("user 1024 characters") << a << true << QString();
        a.imap.user = QStringLiteral("ta\tro");
        QTest::newRow("user with tab") << a << true << serverMessage;
        a.imap.user = QStringLiteral("ta\u200dro");
        QTest::newRow("user with zero-width joiner") << a << true << serverMessage;
        a.imap.user.clear();
        QTest::newRow("user empty") << a << true << serverMessage;

        a = valid;
        // A stored value of 3, converted through the stored-value helpers, must fail validation
        // with its own message.
        a.imap.authentication = authenticationFromStored(3);
        QTest::newRow("authentication 3") << a << true << QStringLiteral("認証方式が不正です。");
        a = valid;
        a.imap.encryption = encryptionFromStored(3);
        QTest::newRow("imap encryption 3") << a << true << QStringLiteral("暗号化方式が不正です。");
        // The IMAP encryption 3 fault is still present, yet the server message is returned, so the
        // SMTP check runs first.
        a.smtp.port = 0;
        QTest::newRow("smtp fault reported before imap") << a << true << serverMessage;

        a = valid;
        a.imap.authentication = Authentication::OAuth2;
        // The provider is required only when requireOAuth is true. It must be lowercase and exact,
        // and "microsoft" passes. A blank client id or one with a control character fails.
        QTest::newRow("oauth without provider") << a << true << oauthMessage;
        QTest::newRow("oauth without provider, not required") << a << false << QString();
        a.imap.oauthProvider = QStringLiteral("Google");
        a.imap.oauthClientId = QStringLiteral("client");
        QTest::newRow("oauth provider wrong case") << a << true << oauthMessage;
        a.imap.oauthProvider = QStringLiteral("microsoft");
        QTest::newRow("oauth microsoft") << a << true << QString();
        a.imap.oauthClientId = QStringLiteral("   ");
        QTest::newRow("oauth blank client id") << a << true << oauthMessage;
        a.imap.oauthClientId = QStringLiteral("client\u0007");
        QTest::newRow("oauth client id with control") << a << true << oauthMessage;
    }

    void validate()
    {
        QFETCH(Account, account);
        QFETCH(bool, requireOAuth);
        QFETCH(QString, message);
        QCOMPARE(validateAccount(account, requireOAuth), message);
    }

    void safeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("safe");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("japanese") << QStringLiteral("山田太郎") << true;
        // Characters outside the BMP are judged as whole code points: the emoji passes, while the
        // language tag U+E0001 fails.
        QTest::newRow("emoji outside BMP") << QStringLiteral("mail \U0001F4E7") << true;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false;
        QTest::newRow("delete") << QStringLiteral("a\u007fb") << false;
        QTest::newRow("right-to-left override") << QStringLiteral("a\u202eb") << false;
        QTest::newRow("byte order mark") << QStringLiteral("\ufeffab") << false;
        QTest::newRow("language tag outside BMP") << QStringLiteral("a\U000E0001") << false;
    }

    void safeText()
    {
        QFETCH(QString, text);
        QFETCH(bool, safe);
        QCOMPARE(isSafeText(text), safe);
    }
};

// No widgets are used, so QTEST_GUILESS_MAIN runs the tests with a QCoreApplication only.
QTEST_GUILESS_MAIN(AccountDocumentTest)
#include "tst_accountdocument.moc"
