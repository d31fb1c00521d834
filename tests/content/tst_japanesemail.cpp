// Japanese and other real-world charset handling of the message parser. The
// fixtures are byte-exact: 8-bit text is written as escapes, ISO-2022-JP as
// its 7-bit escape sequences, and the expected Unicode text beside it.
#include "EncodedWords.h"
#include "MessageParser.h"
#include "ParameterContinuations.h"

#include <QtTest>

using namespace quillbrook;

class JapaneseMailTest : public QObject
{
    Q_OBJECT

private slots:
    void bodyText_data();
    void bodyText();
    void subject_data();
    void subject();
    void fromName_data();
    void fromName();
    void attachmentName_data();
    void attachmentName();
    void joinedWords_data();
    void joinedWords();
    void joinedParameters_data();
    void joinedParameters();
};

void JapaneseMailTest::bodyText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("text");

    QTest::newRow("iso-2022-jp with NEC special characters")
        << QByteArray("Content-Type: text/plain; charset=ISO-2022-JP\n"
                      "Content-Transfer-Encoding: 7bit\n"
                      "\n"
                      "\x1b$B3t<02q<R-!-j-5$N$40FFb\x1b(B\n")
        << QStringLiteral("株式会社①㈱Ⅰのご案内");
    QTest::newRow("iso-2022-jp with an IBM extension as Windows writes it")
        << QByteArray("Content-Type: text/plain; charset=iso-2022-jp\n"
                      "\n"
                      "\x1b$B|b66MM\x1b(B\n")
        << QStringLiteral("髙橋様");
    QTest::newRow("shift_jis label on cp932 text")
        << QByteArray("Content-Type: text/plain; charset=Shift_JIS\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "\n"
                      "\x93\xfa\x96{\x8c\xea\x87@\x87\x8a\x87T\xee\xe0\xb1\n")
        << QStringLiteral("日本語①㈱Ⅰ髙ｱ");
    QTest::newRow("shift_jis in base64")
        << QByteArray("Content-Type: text/plain; charset=shift_jis\n"
                      "Content-Transfer-Encoding: base64\n"
                      "\n"
                      "kL+LgY+Rh0CC8JGXlXSCtYLcgrcK\n")
        << QStringLiteral("請求書①を送付します");
    QTest::newRow("cp932 label") << QByteArray("Content-Type: text/plain; charset=CP932\n"
                                               "\n"
                                               "\x93\xfa\x96{\x8c\xea\x87@\x87\x8a\x87T\xee\xe0\n")
                                 << QStringLiteral("日本語①㈱Ⅰ髙");
    QTest::newRow("windows-31j label")
        << QByteArray("Content-Type: text/plain; charset=\"Windows-31J\"\n"
                      "\n"
                      "\x93\xfa\x96{\x8c\xea\x87@\x87\x8a\x87T\n")
        << QStringLiteral("日本語①㈱Ⅰ");
    QTest::newRow("euc-jp") << QByteArray("Content-Type: text/plain; charset=EUC-JP\n"
                                          "\n"
                                          "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9"
                                          "\xa5\xc8\xa1\xa2\xc8\xbe\xb3\xd1\x8e\xb6\x8e\xc5\n")
                            << QStringLiteral("日本語のテキスト、半角ｶﾅ");
    QTest::newRow("utf-8 declared")
        << QByteArray("Content-Type: text/plain; charset=UTF-8\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x91\xa0\n")
        << QStringLiteral("日本語①");
    QTest::newRow("utf-8 quoted-printable")
        << QByteArray("Content-Type: text/plain; charset=utf-8\n"
                      "Content-Transfer-Encoding: quoted-printable\n"
                      "\n"
                      "=E3=81=93=E3=82=93=E3=81=AB=E3=81=A1=E3=81=AF\n")
        << QStringLiteral("こんにちは");
    QTest::newRow("utf-8 without charset parameter")
        << QByteArray("Content-Type: text/plain\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x91\xa0\n")
        << QStringLiteral("日本語①");
    QTest::newRow("utf-8 without content-type")
        << QByteArray("Subject: x\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x91\xa0\n")
        << QStringLiteral("日本語①");
    QTest::newRow("utf-8 base64 without charset parameter")
        << QByteArray("Content-Type: text/plain\n"
                      "Content-Transfer-Encoding: base64\n"
                      "\n"
                      "5re75LuY44KS44GU56K66KqN44GP44Gg44GV44GECg==\n")
        << QStringLiteral("添付をご確認ください");
    QTest::newRow("iso-2022-jp without any MIME header") << QByteArray("Subject: old\n"
                                                                       "\n"
                                                                       "\x1b$BF|K\\8l$G$9\x1b(B\n")
                                                         << QStringLiteral("日本語です");
    QTest::newRow("latin-1 declared") << QByteArray("Content-Type: text/plain; charset=ISO-8859-1\n"
                                                    "\n"
                                                    "caf\xe9\n")
                                      << QStringLiteral("café");
    QTest::newRow("undeclared 8-bit text that is not utf-8")
        << QByteArray("Content-Type: text/plain\n"
                      "\n"
                      "caf\xe9\n")
        << QStringLiteral("café");
}

void JapaneseMailTest::bodyText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, text);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.bodyParts.size(), 1);
    QCOMPARE(parsed.bodyParts.at(0).mediaType, QStringLiteral("text/plain"));
    QCOMPARE(parsed.bodyParts.at(0).text, text);
}

void JapaneseMailTest::subject_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");

    QTest::newRow("iso-2022-jp folded into two encoded-words")
        << QByteArray("Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=\n"
                      " =?ISO-2022-JP?B?GyRCLSEkTiQqQ04kaSQ7GyhC?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語の件名①のお知らせ");
    QTest::newRow("iso-2022-jp cut inside a character between encoded-words")
        << QByteArray("Subject: =?ISO-2022-JP?B?GyRCRDkkJEZ8?=\n"
                      " =?ISO-2022-JP?B?S1w4bCRON29MPiRHJDkbKEI=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("長い日本語の件名です");
    QTest::newRow("utf-8 B cut inside a character")
        << QByteArray("Subject: =?UTF-8?B?5pel5g==?=\n"
                      " =?UTF-8?B?nKzoqp7jga7ku7blkI0=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語の件名");
    QTest::newRow("utf-8 Q cut inside a character")
        << QByteArray("Subject: =?UTF-8?Q?=E6=97=A5=E6?=\n"
                      "\x09=?UTF-8?Q?=9C=AC=E8=AA=9E?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語");
    QTest::newRow("lower-case charset and encoding")
        << QByteArray("Subject: =?iso-2022-jp?b?GyRCJDRDbUo4LSEbKEI=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("ご注文①");
    QTest::newRow("adjacent words in different charsets")
        << QByteArray("Subject: =?UTF-8?B?5pel5pys?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語");
    QTest::newRow("encoded-word beside plain text")
        << QByteArray("Subject: Re: =?UTF-8?B?5Lu25ZCN?= (2)\n"
                      "\n"
                      "x\n")
        << QStringLiteral("Re: 件名 (2)");
    QTest::newRow("shift_jis encoded-word with a vendor character")
        << QByteArray("Subject: =?Shift_JIS?B?h0CCqJJtgueCuQ==?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("①お知らせ");
    QTest::newRow("raw utf-8")
        << QByteArray("Subject: \xe7\x94\x9f\xe3\x81\xaeUTF-8\xe4\xbb\xb6\xe5\x90\x8d\n"
                      "\n"
                      "x\n")
        << QStringLiteral("生のUTF-8件名");
}

void JapaneseMailTest::subject()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, subject);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.subject, subject);
}

void JapaneseMailTest::fromName_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");

    QTest::newRow("iso-2022-jp display name")
        << QByteArray("From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <taro@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("山田太郎") << QStringLiteral("taro@example.jp");
    QTest::newRow("utf-8 display name cut inside a character")
        << QByteArray("From: =?UTF-8?B?5bGx5w==?=\n"
                      " =?UTF-8?B?lLDlpKrpg44=?= <taro@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("山田太郎") << QStringLiteral("taro@example.jp");
    QTest::newRow("raw utf-8 display name")
        << QByteArray(
               "From: \xe5\xb1\xb1\xe7\x94\xb0 \xe8\x8a\xb1\xe5\xad\x90 <hanako@example.jp>\n"
               "\n"
               "x\n")
        << QStringLiteral("山田 花子") << QStringLiteral("hanako@example.jp");
    QTest::newRow("raw utf-8 quoted display name")
        << QByteArray(
               "From: \"\xe5\xb1\xb1\xe7\x94\xb0, \xe8\x8a\xb1\xe5\xad\x90\" <hanako@example.jp>\n"
               "\n"
               "x\n")
        << QStringLiteral("山田, 花子") << QStringLiteral("hanako@example.jp");
}

void JapaneseMailTest::fromName()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, name);
    QFETCH(QString, address);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.fromName, name);
    QCOMPARE(parsed.fromAddress, address);
    QCOMPARE(parsed.from, QStringList{address});
}

void JapaneseMailTest::attachmentName_data()
{
    QTest::addColumn<QByteArray>("partHeaders");
    QTest::addColumn<QString>("name");

    QTest::newRow("rfc 2231 utf-8")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; "
                      "filename*=UTF-8''%E5%A0%B1%E5%91%8A%E6%9B%B8%E2%91%A0%2E%70%64%66\n")
        << QStringLiteral("報告書①.pdf");
    QTest::newRow("rfc 2231 continuations cut inside a character")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment;\n"
                      " filename*0*=UTF-8''%E5%A0%B1%E5;\n"
                      " filename*1*=%91%8A%E6%9B%B8%E2%91%A0%2E%70%64%66\n")
        << QStringLiteral("報告書①.pdf");
    QTest::newRow("rfc 2231 iso-2022-jp with a language")
        << QByteArray("Content-Type: application/msword; "
                      "name*=ISO-2022-JP'ja'%1B%24%42%3B%71%4E%41%2D%21%1B%28%42%2E%64%6F%63\n")
        << QStringLiteral("資料①.doc");
    QTest::newRow("rfc 2047 in quotes, utf-8")
        << QByteArray(
               "Content-Type: application/vnd.ms-excel; name=\"=?UTF-8?B?6KaL56mN5pu4Lnhsc3g=?=\"\n"
               "Content-Disposition: attachment; filename=\"=?UTF-8?B?6KaL56mN5pu4Lnhsc3g=?=\"\n")
        << QStringLiteral("見積書.xlsx");
    QTest::newRow("rfc 2047 in quotes, iso-2022-jp")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; "
                      "filename=\"=?ISO-2022-JP?B?GyRCQEE1YT1xLSEbKEIucGRm?=\"\n")
        << QStringLiteral("請求書①.pdf");
    QTest::newRow("rfc 2047 in quotes, folded and cut inside a character")
        << QByteArray("Content-Type: application/pdf;\n"
                      " name=\"=?ISO-2022-JP?B?GyRCJEgkRiRiRDkkJEZ8S1w4bCQ=?=\n"
                      " =?ISO-2022-JP?B?TiVVJSElJCVrTD4tIRsoQi5wZGY=?=\"\n")
        << QStringLiteral("とても長い日本語のファイル名①.pdf");
    QTest::newRow("rfc 2047 in quotes, shift_jis")
        << QByteArray("Content-Type: image/jpeg; name=\"=?Shift_JIS?B?jsqQXodALmpwZw==?=\"\n")
        << QStringLiteral("写真①.jpg");
    QTest::newRow("raw utf-8 in quotes")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; "
                      "filename=\"\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8.pdf\"\n")
        << QStringLiteral("報告書.pdf");
}

void JapaneseMailTest::attachmentName()
{
    QFETCH(QByteArray, partHeaders);
    QFETCH(QString, name);
    const QByteArray raw = "Content-Type: multipart/mixed; boundary=b\n\n"
                           "--b\nContent-Type: text/plain\n\nhi\n"
                           "--b\n" +
                           partHeaders + "\nx\n--b--\n";

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.attachments.size(), 1);
    QCOMPARE(parsed.attachments.at(0).part, QStringLiteral("1.2"));
    QCOMPARE(parsed.attachments.at(0).name, name);
    const AttachmentData data = attachmentData(raw, QStringLiteral("1.2"));
    QCOMPARE(data.error, QString());
    QCOMPARE(data.name, name);
}

void JapaneseMailTest::joinedWords_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("joined");

    QTest::newRow("plain text") << QByteArray("hello") << QByteArray("hello");
    QTest::newRow("one word") << QByteArray("=?UTF-8?B?5pel?=") << QByteArray("=?UTF-8?B?5pel?=");
    QTest::newRow("two words in one charset")
        << QByteArray("=?UTF-8?B?5pel?=\n =?UTF-8?B?5pys?= tail")
        << QByteArray("=?UTF-8?B?5pel5pys?= tail");
    QTest::newRow("Q and B words in one charset")
        << QByteArray("a =?utf-8?q?=E6=97=A5?= =?UTF-8?B?5pys?=")
        << QByteArray("a =?utf-8?B?5pel5pys?=");
    QTest::newRow("words apart") << QByteArray("=?UTF-8?B?5pel?= and =?UTF-8?B?5pys?=")
                                 << QByteArray("=?UTF-8?B?5pel?= and =?UTF-8?B?5pys?=");
    QTest::newRow("different charsets")
        << QByteArray("=?UTF-8?B?5pel?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=")
        << QByteArray("=?UTF-8?B?5pel?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=");
    QTest::newRow("inside quotes")
        << QByteArray("attachment; filename=\"=?UTF-8?B?5pel?=\n =?UTF-8?B?5pys?=\"")
        << QByteArray("attachment; filename=\"=?UTF-8?B?5pel5pys?=\"");
}

void JapaneseMailTest::joinedWords()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, joined);

    QCOMPARE(joinAdjacentEncodedWords(value), joined);
}

void JapaneseMailTest::joinedParameters_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("joined");

    QTest::newRow("no segments") << QByteArray("attachment; filename=a.pdf")
                                 << QByteArray("attachment; filename=a.pdf");
    QTest::newRow("extended segments")
        << QByteArray("attachment; filename*0*=UTF-8''%E5%A0; filename*1*=%B1.pdf; size=3")
        << QByteArray("attachment; size=3; filename*=UTF-8''%E5%A0%B1.pdf");
    QTest::newRow("plain and quoted segments after an extended one")
        << QByteArray("attachment; filename*0*=UTF-8''%E5%A0%B1; filename*1=\"a b\"; "
                      "filename*2=.pdf")
        << QByteArray("attachment; filename*=UTF-8''%E5%A0%B1a%20b.pdf");
    QTest::newRow("segments without a charset stay for KMime")
        << QByteArray("attachment; filename*0=\"long \"; filename*1=\"name.pdf\"")
        << QByteArray("attachment; filename*0=\"long \"; filename*1=\"name.pdf\"");
    QTest::newRow("a missing segment")
        << QByteArray("a; n*0*=UTF-8''%41; n*2*=%42") << QByteArray("a; n*0*=UTF-8''%41; n*2*=%42");
}

void JapaneseMailTest::joinedParameters()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, joined);

    QCOMPARE(joinParameterContinuations(value), joined);
}

QTEST_GUILESS_MAIN(JapaneseMailTest)
#include "tst_japanesemail.moc"
