// Fills a fresh data directory with three accounts, Japanese folders and
// messages through the store's own operations, and their passwords in the
// Secret Service, for the screenshot tour. Prints the two ports it chose:
// one where the tour keeps a server that never answers, one where nothing
// listens, so that a refresh shows a busy and a failed account.

#include "CacheSeeding.h"
#include "CredentialStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

#include <cstdio>

using namespace quillbrook;
using seeding::SeedAccount;
using seeding::SeedFolder;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

Account account(const QString& email, quint16 imapPort,
                Authentication imapAuth = Authentication::Plain)
{
    Account result;
    result.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.email = email;
    for (ServerSettings* side : {&result.imap, &result.smtp}) {
        side->host = QStringLiteral("127.0.0.1");
        side->user = email;
        side->encryption = Encryption::None;
    }
    result.imap.port = imapPort;
    result.smtp.port = imapPort;
    result.imap.authentication = imapAuth;
    if (imapAuth == Authentication::OAuth2) {
        result.imap.oauthProvider = QStringLiteral("google");
        result.imap.oauthClientId = QStringLiteral("demo-client");
    }
    return result;
}

MailFolder folder(const QString& name, qint64 unread, QList<QByteArray> flags = {})
{
    MailFolder result;
    result.name = name;
    result.separator = QLatin1Char('/');
    result.unread = unread;
    result.flags = flags;
    return result;
}

QByteArray withAttachment(const QString& from, const QString& subject, const QDateTime& date)
{
    QByteArray raw;
    raw += "From: " + from.toUtf8() + "\r\nTo: taro@example.jp\r\n";
    raw += "Subject: =?UTF-8?B?" + subject.toUtf8().toBase64() + "?=\r\n";
    raw += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    raw += "Message-ID: <attach-1@example.jp>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
    raw += QStringLiteral("山田様\n\n来週の会議資料を添付します。ご確認ください。\n"
                          "詳細は https://example.jp/会議/2026 をご覧ください。\n\n鈴木")
               .toUtf8()
               .toBase64() +
           "\r\n";
    raw += "--b1\r\nContent-Type: application/pdf\r\n"
           "Content-Disposition: attachment; "
           "filename*=UTF-8''%E4%BC%9A%E8%AD%B0%E8%B3%87%E6%96%99.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
    raw += QByteArray("%PDF-1.4 demo").toBase64() + "\r\n--b1--\r\n";
    return raw;
}

QList<MailRecord> inboxMessages(const QString& accountId)
{
    struct Line
    {
        const char* from;
        const char* subject;
        const char* body;
        bool seen;
        bool important;
    };
    const Line lines[] = {
        {"鈴木 一郎 <suzuki@example.jp>", "来週の定例会議について",
         "来週の定例会議は水曜日の午後二時からです。", false, true},
        {"佐藤 花子 <sato@example.co.jp>", "Re: 見積書の件",
         "見積書を確認しました。ありがとうございます。", true, false},
        {"経理部 <keiri@example.jp>", "【重要】年末調整の書類提出のお願い",
         "年末調整の書類を今月末までに提出してください。", false, false},
        {"Qt Project <announce@qt.example.org>", "Qt 5.15 release notes",
         "Plain ASCII body with a link: https://qt.example.org/notes", true, false},
        {"田中 <tanaka@example.jp>", "忘年会のご案内", "今年の忘年会は十二月二十日に開催します。",
         true, true},
        {"システム管理者 <admin@example.jp>", "パスワード変更のお知らせ",
         "定期的なパスワード変更をお願いします。", true, false},
        {"山本 <yamamoto@example.jp>", "出張報告書（大阪）", "大阪出張の報告書をお送りします。",
         false, false},
    };
    QList<MailRecord> records;
    QDateTime date(QDate(2026, 12, 13), QTime(18, 30), Qt::UTC);
    qint64 uid = 1;
    // A message built to mislead: markup, script, credentials in a link and
    // a look-alike host.
    const QByteArray hostile = seeding::rawMessage(
        QStringLiteral("Ｐaypal サポート <support@p\u0430ypal.example>"),
        QStringLiteral("taro@example.jp"), QStringLiteral("【緊急】アカウントの確認"),
        QStringLiteral("<html><body><script>alert('x')</script>\n"
                       "<a href=\"javascript:steal()\">こちらをクリック</a>\n"
                       "ログイン: http://user:pass@bank.example/login\n"
                       "確認: https://p\u0430ypal.example/verify\n"
                       "画像: <img src=\"file:///etc/passwd\"></body></html>"),
        date.addDays(-1), "hostile@example.jp");
    records.append(
        seeding::parsedMessage(accountId, QStringLiteral("INBOX"), 1, 100, hostile, false));
    records.append(
        seeding::parsedMessage(accountId, QStringLiteral("INBOX"), 1, uid++,
                               withAttachment(QStringLiteral("鈴木 一郎 <suzuki@example.jp>"),
                                              QStringLiteral("会議資料の送付"), date.addDays(-3)),
                               false, false));
    for (const Line& line : lines) {
        date = date.addSecs(-5400);
        const QByteArray raw =
            seeding::rawMessage(QString::fromUtf8(line.from), QStringLiteral("taro@example.jp"),
                                QString::fromUtf8(line.subject), QString::fromUtf8(line.body), date,
                                QByteArray("m") + QByteArray::number(uid) + "@example.jp",
                                uid == 3 ? QByteArray("m2@example.jp") : QByteArray());
        records.append(seeding::parsedMessage(accountId, QStringLiteral("INBOX"), 1, uid++, raw,
                                              line.seen, line.important));
    }
    return records;
}

QList<MailRecord> someMessages(const QString& accountId, const QString& folder, int count,
                               const QString& subject)
{
    QList<MailRecord> records;
    QDateTime date(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC);
    for (int i = 1; i <= count; ++i) {
        const QByteArray raw = seeding::rawMessage(
            QStringLiteral("メーリングリスト <list@example.org>"),
            QStringLiteral("hanako@example.co.jp"), subject.arg(i),
            QStringLiteral("投稿 %1 の本文です。").arg(i), date.addSecs(-3600 * i));
        records.append(seeding::parsedMessage(accountId, folder, 7, i, raw, i % 3 != 0));
    }
    return records;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    const QString dataDirectory =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataDirectory);
    const quint16 silentPort = freePort();
    const quint16 closedPort = freePort();

    Account taro = account(QStringLiteral("taro@example.jp"), closedPort);
    Account hanako =
        account(QStringLiteral("hanako@example.co.jp"), closedPort, Authentication::OAuth2);
    Account support = account(QStringLiteral("support@example.org"), silentPort);
    const QList<SeedAccount> accounts{
        {taro,
         {{folder(QStringLiteral("INBOX"), 4), 1, inboxMessages(taro.id)},
          {folder(QStringLiteral("Drafts"), 0, {"\\Drafts"}), 1, {}},
          {folder(QStringLiteral("Sent"), 0, {"\\Sent"}), 1, {}},
          {folder(QStringLiteral("Trash"), 0, {"\\Trash"}), 1, {}},
          {folder(QStringLiteral("仕事"), 0), 1, {}},
          {folder(QStringLiteral("仕事/会議"), 2), 7,
           someMessages(taro.id, QStringLiteral("仕事/会議"), 3, QStringLiteral("議事録 第%1回"))},
          {folder(QStringLiteral("趣味"), 0), 1, {}}}},
        {hanako,
         {{folder(QStringLiteral("INBOX"), 0), 1, {}},
          {folder(QStringLiteral("メーリングリスト"), 0, {"\\Noselect"}), 1, {}},
          {folder(QStringLiteral("メーリングリスト/qt-interest"), 4), 7,
           someMessages(hanako.id, QStringLiteral("メーリングリスト/qt-interest"), 12,
                        QStringLiteral("[qt-interest] 質問 %1"))}}},
        {support, {{folder(QStringLiteral("INBOX"), 0), 1, {}}}},
    };
    const QString error =
        seeding::seedDatabase(dataDirectory + QStringLiteral("/quillbrook.sqlite"), accounts);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "seeding failed: %s\n", qPrintable(error));
        return 1;
    }
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    int pending = 0;
    QEventLoop loop;
    for (const Account& seeded : {taro, support}) {
        ++pending;
        credentials.write(secretKey(seeded.id, ServerSide::Imap, Authentication::Plain),
                          QStringLiteral("demo-password"), [&](const QString&, const QString& e) {
                              if (!e.isEmpty())
                                  std::fprintf(stderr, "keychain: %s\n", qPrintable(e));
                              if (--pending == 0)
                                  loop.quit();
                          });
    }
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("%u %u\n", unsigned(silentPort), unsigned(closedPort));
    return pending == 0 ? 0 : 1;
}
