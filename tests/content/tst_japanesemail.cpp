// Japanese and other real-world charset handling of the message parser. The
// fixtures are byte-exact: 8-bit text is written as escapes, ISO-2022-JP as
// its 7-bit escape sequences, and the expected Unicode text beside it.
#include "CharsetGuess.h"
#include "EncodedWords.h"
#include "MessageParser.h"
#include "ParameterContinuations.h"

#include <QtTest>

using namespace quillbrook;

// Checks parseReceivedMessage on bodies, subjects, sender names, attachment names, address lists
// and header text in mixed real-world charsets. It also checks CharsetGuess,
// joinAdjacentEncodedWords and joinParameterContinuations directly.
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
    void addresses_data();
    void addresses();
    void headerText_data();
    void headerText();
    void flowed_data();
    void flowed();
    void guessedCharset_data();
    void guessedCharset();
    void joinedWords_data();
    void joinedWords();
    void joinedParameters_data();
    void joinedParameters();
};

// Single text/plain messages with their expected text. The groups are declared charsets, missing
// or unusable labels where the bytes decide, labels the bytes contradict, and alias names.
void JapaneseMailTest::bodyText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("text");

    // The expected text includes ①㈱Ⅰ from the NEC special rows. This row passes only if
    // ISO-2022-JP is decoded with a table that has those rows.
    QTest::newRow("iso-2022-jp with NEC special characters")
        << QByteArray("Content-Type: text/plain; charset=ISO-2022-JP\n"
                      "Content-Transfer-Encoding: 7bit\n"
                      "\n"
                      "\x1b$B3t<02q<R-!-j-5$N$40FFb\x1b(B\n")
        << QStringLiteral("株式会社①㈱Ⅰのご案内");
    // 髙 is an IBM extension character written inside ISO-2022-JP escapes.
    QTest::newRow("iso-2022-jp with an IBM extension as Windows writes it")
        << QByteArray("Content-Type: text/plain; charset=iso-2022-jp\n"
                      "\n"
                      "\x1b$B|b66MM\x1b(B\n")
        << QStringLiteral("髙橋様");
    // The label says Shift_JIS but the expected text needs cp932 extensions, and it ends in a
    // single-byte half-width katakana.
    QTest::newRow("shift_jis label on cp932 text")
        << QByteArray("Content-Type: text/plain; charset=Shift_JIS\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "\n"
                      "\x93\xfa\x96{\x8c\xea\x87@\x87\x8a\x87T\xee\xe0\xb1\n")
        << QStringLiteral("日本語①㈱Ⅰ髙ｱ");
    // Base64 is decoded first, then the Shift_JIS label is applied to the result.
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
    // The label is quoted. Quotes around a parameter value must not become part of the charset
    // name.
    QTest::newRow("windows-31j label")
        << QByteArray("Content-Type: text/plain; charset=\"Windows-31J\"\n"
                      "\n"
                      "\x93\xfa\x96{\x8c\xea\x87@\x87\x8a\x87T\n")
        << QStringLiteral("日本語①㈱Ⅰ");
    // EUC-JP with kana, kanji, punctuation and half-width katakana in one line.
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
    // No charset parameter: valid UTF-8 bytes are read as UTF-8.
    QTest::newRow("utf-8 without charset parameter")
        << QByteArray("Content-Type: text/plain\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x91\xa0\n")
        << QStringLiteral("日本語①");
    // Without any Content-Type the body is still text/plain, and its bytes are detected the same
    // way.
    QTest::newRow("utf-8 without content-type")
        << QByteArray("Subject: x\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x91\xa0\n")
        << QStringLiteral("日本語①");
    // The UTF-8 bytes exist only after base64 decoding, so detection runs on the decoded body.
    QTest::newRow("utf-8 base64 without charset parameter")
        << QByteArray("Content-Type: text/plain\n"
                      "Content-Transfer-Encoding: base64\n"
                      "\n"
                      "5re75LuY44KS44GU56K66KqN44GP44Gg44GV44GECg==\n")
        << QStringLiteral("添付をご確認ください");
    // No MIME headers at all. The ESC sequences alone identify ISO-2022-JP.
    QTest::newRow("iso-2022-jp without any MIME header") << QByteArray("Subject: old\n"
                                                                       "\n"
                                                                       "\x1b$BF|K\\8l$G$9\x1b(B\n")
                                                         << QStringLiteral("日本語です");
    // Bodies without a usable charset: detected from the bytes.
    QTest::newRow("cp932 without charset parameter")
        << QByteArray("Content-Type: text/plain\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "\n"
                      "\x82\xa8\x90\xa2\x98"
                      "b\x82\xc9\x82\xc8\x82\xc1\x82\xc4\x82\xa8\x82\xe8"
                      "\x82\xdc\x82\xb7\x81"
                      "B\x90\xbf\x8b\x81\x8f\x91\x82\xf0\x91\x97\x95t\x82"
                      "\xb5\x82\xdc\x82\xb7\x81"
                      "B\n")
        << QStringLiteral("お世話になっております。請求書を送付します。");
    // EUC-JP with no Content-Type, detected from the bytes.
    QTest::newRow("euc-jp without content-type")
        << QByteArray("Subject: order\n"
                      "\n"
                      "\xa4\xb4\xc3\xed\xca\xb8\xa4\xa2\xa4\xea\xa4\xac\xa4\xc8\xa4\xa6\xa4\xb4"
                      "\xa4\xb6\xa4\xa4\xa4\xde\xa4\xb7\xa4\xbf\xa1\xa3\n")
        << QStringLiteral("ご注文ありがとうございました。");
    // The unknown-8bit label is no usable charset, so the EUC-JP bytes are detected.
    QTest::newRow("unknown-8bit label on euc-jp")
        << QByteArray("Content-Type: text/plain; charset=unknown-8bit\n"
                      "\n"
                      "\xb2\xf1\xb5\xc4\xbc\xbc\xa4\xce\xcd\xbd\xcc\xf3\xa4\xcb\xa4\xc4\xa4\xa4"
                      "\xa4\xc6\n")
        << QStringLiteral("会議室の予約について");
    // The quoted x-unknown label is ignored. Detection has to read the single bytes as half-width
    // katakana alongside double-byte kanji.
    QTest::newRow("x-unknown label on cp932 with half-width katakana")
        << QByteArray("Content-Type: text/plain; charset=\"x-unknown\"\n"
                      "\n"
                      "\xb6\xc0\xb6\xc5\x8d\xac\x82\xb6\x82\xe8\x82\xcc\x96{\x95\xb6\x82\xc5\x82"
                      "\xb7\n")
        << QStringLiteral("ｶﾀｶﾅ混じりの本文です");
    // An unknown charset name on a base64 body: detection runs on the decoded bytes.
    QTest::newRow("unrecognised label on cp932 in base64")
        << QByteArray("Content-Type: text/plain; charset=x-no-such-charset\n"
                      "Content-Transfer-Encoding: base64\n"
                      "\n"
                      "h0CJ74tjgs2HipZ7jtCCxY1zgqKC3IK3Cg==\n")
        << QStringLiteral("①会議は㈱本社で行います");
    // Declared charsets the bytes contradict.
    QTest::newRow("us-ascii label on utf-8")
        << QByteArray("Content-Type: text/plain; charset=us-ascii\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "\n"
                      "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80\x81"
                      "\xe4\xb8\x96\xe7\x95\x8c\n")
        << QStringLiteral("こんにちは、世界");
    // The bytes contain values above 0x7f, which US-ASCII cannot hold, so the label is overridden
    // by detection.
    QTest::newRow("us-ascii label on cp932")
        << QByteArray("Content-Type: text/plain; charset=US-ASCII\n"
                      "\n"
                      "\x87@\x89\xef\x8b"
                      "c\x82\xcd\x87\x8a\x96{\x8e\xd0\x82\xc5\x8ds\x82\xa2\x82"
                      "\xdc\x82\xb7\n")
        << QStringLiteral("①会議は㈱本社で行います");
    // ISO-2022-JP is a 7-bit encoding. 8-bit bytes under this label are detected as cp932 instead.
    QTest::newRow("iso-2022-jp label on cp932")
        << QByteArray("Content-Type: text/plain; charset=ISO-2022-JP\n"
                      "\n"
                      "\x82\xa8\x90\xa2\x98"
                      "b\x82\xc9\x82\xc8\x82\xc1\x82\xc4\x82\xa8\x82\xe8"
                      "\x82\xdc\x82\xb7\x81"
                      "B\n")
        << QStringLiteral("お世話になっております。");
    // The same contradiction, with UTF-8 bytes under an ISO-2022-JP label.
    QTest::newRow("iso-2022-jp label on utf-8")
        << QByteArray("Content-Type: text/plain; charset=iso-2022-jp\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n")
        << QStringLiteral("日本語");
    // The bytes are not valid UTF-8, so the utf-8 label gives way to detection.
    QTest::newRow("utf-8 label on cp932")
        << QByteArray("Content-Type: text/plain; charset=utf-8\n"
                      "\n"
                      "\x82\xa8\x90\xa2\x98"
                      "b\x82\xc9\x82\xc8\x82\xc1\x82\xc4\x82\xa8\x82\xe8"
                      "\x82\xdc\x82\xb7\x81"
                      "B\n")
        << QStringLiteral("お世話になっております。");
    // UTF-8 under a Shift_JIS label over two lines. The newline between the lines must survive the
    // change of reading.
    QTest::newRow("shift_jis label on utf-8")
        << QByteArray("Content-Type: text/plain; charset=Shift_JIS\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xa7\xe3\x81\x99\n"
                      "\xe4\xbb\xa5\xe4\xb8\x8a\n")
        << QStringLiteral("日本語です\n以上");
    // Any byte sequence is valid ISO-8859-1, yet the expected text shows valid UTF-8 is preferred
    // over the Latin-1 label.
    QTest::newRow("iso-8859-1 label on utf-8")
        << QByteArray("Content-Type: text/plain; charset=iso-8859-1\n"
                      "\n"
                      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n")
        << QStringLiteral("日本語");
    // The bytes are all 7-bit, so they fit the us-ascii label. Even so, the ESC sequences are
    // decoded as ISO-2022-JP.
    QTest::newRow("us-ascii label on pre-MIME iso-2022-jp")
        << QByteArray("Content-Type: text/plain; charset=us-ascii\n"
                      "\n"
                      "\x1b$BG[Aw40N;$N$4O\"Mm\x1b(B\n")
        << QStringLiteral("配送完了のご連絡");
    // No Japanese reading fits these bytes, and the expected text is their Latin-1 reading. This
    // matches the empty result in the guessedCharset row of the same bytes.
    QTest::newRow("us-ascii label on latin-1 that reads as nothing japanese")
        << QByteArray("Content-Type: text/plain; charset=us-ascii\n"
                      "\n"
                      "Gr\xf6\xdf"
                      "e \xc4pfel\n")
        << QStringLiteral("Größe Äpfel");
    // Charset aliases real mailers write.
    QTest::newRow("iso-2022-jp-ms with NEC and IBM extensions")
        << QByteArray("Content-Type: text/plain; charset=ISO-2022-JP-MS\n"
                      "\n"
                      "\x1b$B-!-j-5|b\x1b(B\n")
        << QStringLiteral("①㈱Ⅰ髙");
    // The first ESC sequence selects JIS X 0212, a set plain ISO-2022-JP lacks. The CP50220 name
    // must map to a decoder that has it.
    QTest::newRow("cp50220 with jis x 0212")
        << QByteArray("Content-Type: text/plain; charset=CP50220\n"
                      "\n"
                      "\x1b$(D0!\x1b$B$G$9\x1b(B\n")
        << QStringLiteral("丂です");
    QTest::newRow("cp50221 with half-width katakana")
        << QByteArray("Content-Type: text/plain; charset=cp50221\n"
                      "\n"
                      "\x1b(I6E\x1b$B$H4A;z\x1b(B\n")
        << QStringLiteral("ｶﾅと漢字");
    QTest::newRow("x-sjis") << QByteArray("Content-Type: text/plain; charset=x-sjis\n"
                                          "\n"
                                          "\x93\xfa\x96{\x8c\xea\x87@\n")
                            << QStringLiteral("日本語①");
    // MS_Kanji is accepted as one more Shift_JIS name.
    QTest::newRow("MS_Kanji") << QByteArray("Content-Type: text/plain; charset=MS_Kanji\n"
                                            "\n"
                                            "\x8d\xb2\x93\xa1\x87T\n")
                              << QStringLiteral("佐藤Ⅰ");
    // Both 表 and ソ have 0x5c as their second byte, so the body decodes correctly only if those
    // bytes stay within their characters.
    QTest::newRow("csShiftJIS") << QByteArray("Content-Type: text/plain; charset=csShiftJIS\n"
                                              "\n"
                                              "\x95\\\x8e\xa6\x83\\\x83t\x83g\n")
                                << QStringLiteral("表示ソフト");
    QTest::newRow("EUCJP") << QByteArray("Content-Type: text/plain; charset=EUCJP\n"
                                         "\n"
                                         "\xbb\xb3\xc5\xc4\xc2\xc0\xcf\xba\n")
                           << QStringLiteral("山田太郎");
    // The eucJP-ms name must accept the NEC and IBM extensions shown in the expected text.
    QTest::newRow("eucJP-ms with NEC and IBM extensions")
        << QByteArray("Content-Type: text/plain; charset=eucJP-ms\n"
                      "\n"
                      "\xad\xa1\xad\xea\xf9\xa1\n")
        << QStringLiteral("①㈱纊");
    QTest::newRow("x-euc-jp") << QByteArray("Content-Type: text/plain; charset=x-euc-jp\n"
                                            "\n"
                                            "\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb\n")
                              << QStringLiteral("お知らせ");
    // A declared Latin-1 charset on bytes that are not Japanese is used as declared.
    QTest::newRow("latin-1 declared") << QByteArray("Content-Type: text/plain; charset=ISO-8859-1\n"
                                                    "\n"
                                                    "caf\xe9\n")
                                      << QStringLiteral("café");
    // With no charset and bytes that are neither UTF-8 nor Japanese, the expected text is the
    // Latin-1 reading.
    QTest::newRow("undeclared 8-bit text that is not utf-8")
        << QByteArray("Content-Type: text/plain\n"
                      "\n"
                      "caf\xe9\n")
        << QStringLiteral("café");
}

// Each row must give exactly one body part, typed text/plain, whose text matches exactly, trailing
// newline excluded.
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

// Subject decoding: encoded-words split across folds or inside a character, raw 8-bit bytes,
// pre-MIME escapes, and charset aliases inside encoded-words.
void JapaneseMailTest::subject_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");

    // The folding whitespace between two adjacent encoded-words is dropped, so the halves join
    // with no space.
    QTest::newRow("iso-2022-jp folded into two encoded-words")
        << QByteArray("Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=\n"
                      " =?ISO-2022-JP?B?GyRCLSEkTiQqQ04kaSQ7GyhC?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語の件名①のお知らせ");
    // The first word ends partway through a character. Decoding the words one by one would break
    // it, which is why adjacent words in one charset are joined first (see joinedWords).
    QTest::newRow("iso-2022-jp cut inside a character between encoded-words")
        << QByteArray("Subject: =?ISO-2022-JP?B?GyRCRDkkJEZ8?=\n"
                      " =?ISO-2022-JP?B?S1w4bCRON29MPiRHJDkbKEI=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("長い日本語の件名です");
    // The first base64 word ends inside a three-byte UTF-8 character, and the second word
    // completes it.
    QTest::newRow("utf-8 B cut inside a character")
        << QByteArray("Subject: =?UTF-8?B?5pel5g==?=\n"
                      " =?UTF-8?B?nKzoqp7jga7ku7blkI0=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語の件名");
    // The same split in Q encoding, with a tab as the folding whitespace.
    QTest::newRow("utf-8 Q cut inside a character")
        << QByteArray("Subject: =?UTF-8?Q?=E6=97=A5=E6?=\n"
                      "\x09=?UTF-8?Q?=9C=AC=E8=AA=9E?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語");
    // Charset and encoding letters are matched without regard to case.
    QTest::newRow("lower-case charset and encoding")
        << QByteArray("Subject: =?iso-2022-jp?b?GyRCJDRDbUo4LSEbKEI=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("ご注文①");
    // Whitespace between the words is dropped even across charsets. Each word is still decoded on
    // its own charset, as the "different charsets" row of joinedWords shows.
    QTest::newRow("adjacent words in different charsets")
        << QByteArray("Subject: =?UTF-8?B?5pel5pys?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("日本語");
    // Plain text and spaces around an encoded-word are kept as written.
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
    // Raw 8-bit bytes that are not UTF-8.
    QTest::newRow("raw cp932") << QByteArray(
                                      "Subject: \x81y\x8f"
                                      "d\x97v\x81z\x82\xa8\x8ex\x95\xa5\x82\xa2\x95\xfb\x96@"
                                      "\x82\xcc\x95\xcf\x8dX\x82\xc9\x82\xc2\x82\xa2\x82\xc4\n"
                                      "\n"
                                      "x\n")
                               << QStringLiteral("【重要】お支払い方法の変更について");
    // Several characters have 0x5c as their second byte. That byte must not be read as a separate
    // backslash.
    QTest::newRow("raw cp932 with 0x5c second bytes")
        << QByteArray("Subject: \x95\\\x8e\xa6\x94\\\x97\xcd\x82\xcc\x8am\x94"
                      "F\x81i\x83\\\x83t"
                      "\x83g\x81j\n"
                      "\n"
                      "x\n")
        << QStringLiteral("表示能力の確認（ソフト）");
    // Raw EUC-JP in a header, detected without any declaration.
    QTest::newRow("raw euc-jp")
        << QByteArray("Subject: \xb2\xf1\xb5\xc4\xbc\xbc\xa4\xce\xcd\xbd\xcc\xf3\xa4\xcb\xa4\xc4"
                      "\xa4\xa4\xa4\xc6\n"
                      "\n"
                      "x\n")
        << QStringLiteral("会議室の予約について");
    // Only kanji. The guessedCharset rows show cp932 can also read these bytes, as half-width
    // katakana, and EUC-JP must still win.
    QTest::newRow("raw euc-jp kanji only")
        << QByteArray("Subject: \xbb\xb3\xc5\xc4\xc2\xc0\xcf\xba\n"
                      "\n"
                      "x\n")
        << QStringLiteral("山田太郎");
    // Raw cp932 and a UTF-8 encoded-word in one field, each decoded by its own rule.
    QTest::newRow("raw cp932 beside an encoded-word")
        << QByteArray("Subject: Re: \x8d\xb2\x93\xa1 =?UTF-8?B?5pel5pys6Kqe?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("Re: 佐藤 日本語");
    // These bytes read validly as both EUC-JP and Shift_JIS. The charset declared for the body
    // breaks the tie, giving the EUC-JP reading.
    QTest::newRow("bytes fitting both, body declares euc-jp")
        << QByteArray("Subject: \xe0\xa1\xe0\xa2\n"
                      "Content-Type: text/plain; charset=EUC-JP\n"
                      "\n"
                      "x\n")
        << QStringLiteral("燹燿");
    // Same bytes, but the declaration sits on a nested part of multipart/mixed. It still breaks
    // the tie, here towards Shift_JIS, and the expected text differs accordingly.
    QTest::newRow("bytes fitting both, body declares shift_jis")
        << QByteArray("Subject: \xe0\xa1\xe0\xa2\n"
                      "Content-Type: multipart/mixed; boundary=b\n"
                      "\n"
                      "--b\n"
                      "Content-Type: text/plain; charset=Shift_JIS\n"
                      "\n"
                      "x\n"
                      "--b--\n")
        << QStringLiteral("爍爐");
    // Pre-MIME ISO-2022-JP.
    QTest::newRow("raw iso-2022-jp") << QByteArray("Subject: \x1b$B$*CN$i$;\x1b(B\n"
                                                   "\n"
                                                   "x\n")
                                     << QStringLiteral("お知らせ");
    // ASCII text before and after the escaped run is kept with its spaces.
    QTest::newRow("raw iso-2022-jp between ascii")
        << QByteArray("Subject: Re: \x1b$BG[Aw40N;$N$4O\"Mm\x1b(B (2)\n"
                      "\n"
                      "x\n")
        << QStringLiteral("Re: 配送完了のご連絡 (2)");
    // Charset aliases in encoded-words.
    QTest::newRow("iso-2022-jp-ms encoded-word")
        << QByteArray("Subject: =?ISO-2022-JP-MS?B?GyRCLSEtahsoQg==?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("①㈱");
    // CP50220 used as an encoded-word charset.
    QTest::newRow("cp50220 encoded-word")
        << QByteArray("Subject: =?CP50220?B?GyRCLTckTiQ0MEZGYhsoQg==?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("Ⅲのご案内");
    // The cp50221 name must decode the IBM extension 髙.
    QTest::newRow("cp50221 encoded-word with an IBM extension")
        << QByteArray("Subject: =?cp50221?B?GyRCfGI2NhsoQg==?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("髙橋");
    QTest::newRow("x-sjis encoded-word") << QByteArray("Subject: =?x-sjis?B?h0CHioLMkL+LgY+R?=\n"
                                                       "\n"
                                                       "x\n")
                                         << QStringLiteral("①㈱の請求書");
    // The Q-encoded bytes are decoded under the EUCJP alias.
    QTest::newRow("eucjp Q encoded-word")
        << QByteArray("Subject: =?EUCJP?Q?=A4=AA=C3=CE=A4=E9=A4=BB?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("お知らせ");
    // An encoded-word whose charset is unknown-8bit: the decoded bytes are detected, here as
    // cp932.
    QTest::newRow("unknown-8bit encoded-word on cp932")
        << QByteArray("Subject: =?unknown-8bit?B?k1mVdI6Rl78=?=\n"
                      "\n"
                      "x\n")
        << QStringLiteral("添付資料");
    // Raw UTF-8 in a header is read as UTF-8, ASCII letters included.
    QTest::newRow("raw utf-8")
        << QByteArray("Subject: \xe7\x94\x9f\xe3\x81\xaeUTF-8\xe4\xbb\xb6\xe5\x90\x8d\n"
                      "\n"
                      "x\n")
        << QStringLiteral("生のUTF-8件名");
}

// Only the decoded subject and the absence of an error are checked.
void JapaneseMailTest::subject()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, subject);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.subject, subject);
}

// Each row gives the expected display name and bare address of From.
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
    // The name is split across two encoded-words inside a character and must still join into 山田太郎.
    QTest::newRow("utf-8 display name cut inside a character")
        << QByteArray("From: =?UTF-8?B?5bGx5w==?=\n"
                      " =?UTF-8?B?lLDlpKrpg44=?= <taro@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("山田太郎") << QStringLiteral("taro@example.jp");
    // An unquoted raw UTF-8 name with a space keeps that space.
    QTest::newRow("raw utf-8 display name")
        << QByteArray(
               "From: \xe5\xb1\xb1\xe7\x94\xb0 \xe8\x8a\xb1\xe5\xad\x90 <hanako@example.jp>\n"
               "\n"
               "x\n")
        << QStringLiteral("山田 花子") << QStringLiteral("hanako@example.jp");
    // The comma inside the quoted name does not split it into two addresses.
    QTest::newRow("raw utf-8 quoted display name")
        << QByteArray(
               "From: \"\xe5\xb1\xb1\xe7\x94\xb0, \xe8\x8a\xb1\xe5\xad\x90\" <hanako@example.jp>\n"
               "\n"
               "x\n")
        << QStringLiteral("山田, 花子") << QStringLiteral("hanako@example.jp");
    // The 0x5c second bytes sit inside a quoted string, where a backslash escapes the next byte.
    // They must stay part of their characters.
    QTest::newRow("raw cp932 quoted name with 0x5c second bytes")
        << QByteArray("From: \"\x95\\\x8e\xa6 \x83\\\x83t\x83g\" <hyouji@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("表示 ソフト") << QStringLiteral("hyouji@example.jp");
    // After the cp932 name comes a real backslash-escaped quote, so the name ends with a literal
    // quote before 表.
    QTest::newRow("raw cp932 name with an escaped quote")
        << QByteArray("From: \"\x8d\xb2\x93\xa1 \\\"\x95\\\" <sato@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("佐藤 \"表") << QStringLiteral("sato@example.jp");
    QTest::newRow("raw euc-jp name")
        << QByteArray("From: \xbb\xb3\xc5\xc4\xc2\xc0\xcf\xba <taro@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("山田太郎") << QStringLiteral("taro@example.jp");
    QTest::newRow("pre-MIME iso-2022-jp name")
        << QByteArray("From: \x1b$B;3ED\x1b(B <yamada@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("山田") << QStringLiteral("yamada@example.jp");
    QTest::newRow("pre-MIME iso-2022-jp quoted name")
        << QByteArray("From: \"\x1b$BNkLZ0lO:\x1b(B\" <suzuki@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("鈴木一郎") << QStringLiteral("suzuki@example.jp");
    QTest::newRow("x-sjis encoded-word name")
        << QByteArray("From: =?x-sjis?B?7uCLtA==?= <takahashi@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("髙橋") << QStringLiteral("takahashi@example.jp");
    // When the name cannot be parsed, the name is empty but the address is still taken.
    QTest::newRow("unparsable name keeps the address")
        << QByteArray("From: <<\x1b$B;3ED\x1b(B>> <yamada@example.jp>\n"
                      "\n"
                      "x\n")
        << QString() << QStringLiteral("yamada@example.jp");
    // A raw UTF-8 domain (RFC 6532) with a look-alike letter: the address is
    // kept whole in its ACE form, never cut to a harmless-looking "support@p".
    QTest::newRow("raw UTF-8 look-alike domain")
        << QByteArray("From: Support <support@p\xd0\xb0ypal.example>\n"
                      "\n"
                      "x\n")
        << QStringLiteral("Support") << QStringLiteral("support@xn--pypal-4ve.example");
}

// from must hold exactly the one address as well as fromAddress.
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

// Only the attachment part's headers vary. attachmentName wraps them into a full message.
void JapaneseMailTest::attachmentName_data()
{
    QTest::addColumn<QByteArray>("partHeaders");
    QTest::addColumn<QString>("name");

    // An RFC 2231 extended value is percent-decoded in the declared charset. The encoded dot and
    // "pdf" decode too.
    QTest::newRow("rfc 2231 utf-8")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; "
                      "filename*=UTF-8''%E5%A0%B1%E5%91%8A%E6%9B%B8%E2%91%A0%2E%70%64%66\n")
        << QStringLiteral("報告書①.pdf");
    // Numbered continuations split inside a UTF-8 character must be joined before
    // percent-decoding.
    QTest::newRow("rfc 2231 continuations cut inside a character")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment;\n"
                      " filename*0*=UTF-8''%E5%A0%B1%E5;\n"
                      " filename*1*=%91%8A%E6%9B%B8%E2%91%A0%2E%70%64%66\n")
        << QStringLiteral("報告書①.pdf");
    // In RFC 2231 values an underscore is a literal underscore.
    QTest::newRow("rfc 2231 with underscores")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; "
                      "filename*=UTF-8''%E8%A6%8B%E7%A9%8D%E6%9B%B8_%E4%BF%AE%E6%AD%A3_v2.pdf\n")
        << QStringLiteral("見積書_修正_v2.pdf");
    // An unquoted-extended segment followed by a plain quoted one: the plain segment is taken
    // literally, underscores included.
    QTest::newRow("rfc 2231 continuations with an underscore")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment;\n"
                      " filename*0*=UTF-8''%E5%A0%B1_;\n"
                      " filename*1=\"a_b.pdf\"\n")
        << QStringLiteral("報_a_b.pdf");
    // In RFC 2047 Q encoding an underscore stands for a space, even inside a file name.
    QTest::newRow("rfc 2047 q-encoding keeps its underscore as a space")
        << QByteArray("Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; filename=\"=?UTF-8?Q?a_b.pdf?=\"\n")
        << QStringLiteral("a b.pdf");
    // The name comes from the Content-Type name* parameter, with a language tag between the
    // quotes, since there is no Content-Disposition.
    QTest::newRow("rfc 2231 iso-2022-jp with a language")
        << QByteArray("Content-Type: application/msword; "
                      "name*=ISO-2022-JP'ja'%1B%24%42%3B%71%4E%41%2D%21%1B%28%42%2E%64%6F%63\n")
        << QStringLiteral("資料①.doc");
    // Both name and filename carry the same encoded value and give the same result.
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
    // The quoted value is folded and split inside a character across two encoded-words.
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
    // The 0x5c second bytes inside a quoted filename must not act as escapes.
    QTest::newRow("raw cp932 in quotes with 0x5c second bytes")
        << QByteArray("Content-Type: application/vnd.ms-excel\n"
                      "Content-Disposition: attachment; filename=\"\x94\\\x97\xcd\x95\\.xlsx\"\n")
        << QStringLiteral("能力表.xlsx");
    QTest::newRow("raw euc-jp name parameter")
        << QByteArray("Content-Type: application/pdf; name=\"\xb2\xf1\xb5\xc4.pdf\"\n")
        << QStringLiteral("会議.pdf");
    // Pre-MIME escapes inside the quoted filename, followed by plain ASCII.
    QTest::newRow("pre-MIME iso-2022-jp in quotes")
        << QByteArray("Content-Type: application/msword\n"
                      "Content-Disposition: attachment; filename=\"\x1b$B;qNA\x1b(B.doc\"\n")
        << QStringLiteral("資料.doc");
    // The encoded-word is followed by ".pdf" inside the same quotes, so the value is not a single
    // whole encoded-word.
    QTest::newRow("rfc 2047 in quotes, x-sjis alias")
        << QByteArray("Content-Type: application/pdf; name=\"=?x-sjis?B?k1mVdI6Rl78=?=.pdf\"\n")
        << QStringLiteral("添付資料.pdf");
}

// The text part comes first, so the attachment is always part 1.2. The name is checked both in the
// parsed attachment list and in what attachmentData returns for that part.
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

// Rows list the bare addresses expected in To, Cc and Reply-To. Empty lists mean the field is
// absent.
void JapaneseMailTest::addresses_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QStringList>("replyTo");

    // The unquoted second name has 0x5c second bytes. The comma between the two addresses must
    // still split them.
    QTest::newRow("raw cp932 names")
        << QByteArray(
               "To: \"\x8d\xb2\x93\xa1\" <sato@example.jp>, \x95\\\x8e\xa6 <hyouji@example.jp>\n"
               "\n"
               "x\n")
        << QStringList{QStringLiteral("sato@example.jp"), QStringLiteral("hyouji@example.jp")}
        << QStringList() << QStringList();
    // The Cc list is folded onto a second line. Names are pre-MIME ISO-2022-JP, quoted and
    // unquoted.
    QTest::newRow("pre-MIME iso-2022-jp names")
        << QByteArray("Cc: \x1b$B;3ED\x1b(B <yamada@example.jp>,\n"
                      " \"\x1b$BNkLZ0lO:\x1b(B\" <suzuki@example.jp>\n"
                      "Reply-To: \x1b$B$*CN$i$;\x1b(B <info@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringList()
        << QStringList{QStringLiteral("yamada@example.jp"), QStringLiteral("suzuki@example.jp")}
        << QStringList{QStringLiteral("info@example.jp")};
    QTest::newRow("raw euc-jp name")
        << QByteArray("To: \xbb\xb3\xc5\xc4\xc2\xc0\xcf\xba <taro@example.jp>\n"
                      "\n"
                      "x\n")
        << QStringList{QStringLiteral("taro@example.jp")} << QStringList() << QStringList();
}

// Only the address lists are compared. Display names are not part of these fields.
void JapaneseMailTest::addresses()
{
    QFETCH(QByteArray, raw);
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QStringList, replyTo);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.to, to);
    QCOMPARE(parsed.cc, cc);
    QCOMPARE(parsed.replyTo, replyTo);
}

// headerText is the decoded header block, one field per line, with the body left out.
void JapaneseMailTest::headerText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("headerText");

    QTest::newRow("utf-8") << QByteArray("Subject: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n"
                                         "To: a@example.jp\n"
                                         "\n"
                                         "x\n")
                           << QStringLiteral("Subject: 日本語\nTo: a@example.jp\n");
    // Each field is decoded in its own charset. The folded continuation line keeps its leading
    // space and its own line.
    QTest::newRow("each field in its own charset")
        << QByteArray("Subject: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n"
                      "From: \x8d\xb2\x93\xa1 <sato@example.jp>\n"
                      "X-Note: \x1b$B$*CN$i$;\x1b(B\n"
                      " continued\n"
                      "\n"
                      "x\n")
        << QStringLiteral("Subject: 日本語\nFrom: 佐藤 <sato@example.jp>\n"
                          "X-Note: お知らせ\n continued\n");
}

// Compares the whole decoded header block as one string.
void JapaneseMailTest::headerText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, headerText);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.headerText, headerText);
}

// format=flowed bodies (RFC 3676), as the parser returns them.
void JapaneseMailTest::flowed_data()
{
    // The test builds the message itself from the content type and body, choosing the transfer
    // encoding from the body.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    // delsp=yes removes the trailing space of each soft line break, so the Japanese lines join
    // with no space. The empty line stays a paragraph break.
    QTest::newRow("japanese with delsp=yes")
        << QByteArray("text/plain; charset=ISO-2022-JP; format=flowed; delsp=yes")
        << QByteArray("\x1b$B$*@$OC$K$J$C$F$*$j$^$9!#@A5aF|$N\x1b(B \n"
                      "\x1b$B$4O\"Mm$G$9!#\x1b(B\n"
                      "\n"
                      "\x1b$B0J>e\x1b(B\n")
        << QStringLiteral("お世話になっております。請求日のご連絡です。\n\n以上");
    // The trailing space is written as =20, and the mixed-case DelSp=Yes is honoured as well.
    QTest::newRow("utf-8 with delsp=yes in quoted-printable")
        << QByteArray("text/plain; charset=UTF-8; format=flowed; DelSp=Yes")
        << QByteArray("=E6=97=A5=E6=9C=AC=E8=AA=9E=E3=81=AE=20\n=E6=96=87=E7=AB=A0\n")
        << QStringLiteral("日本語の文章");
    // Without delsp the trailing space stays, and lines join with one space. A line without a
    // trailing space ends the paragraph.
    QTest::newRow("english without delsp")
        << QByteArray("text/plain; charset=us-ascii; format=flowed")
        << QByteArray("This is a long \nparagraph that was \nwrapped.\nNext line.\n")
        << QStringLiteral("This is a long paragraph that was wrapped.\nNext line.");
    // delsp=no behaves like the absent parameter: the space is kept.
    QTest::newRow("delsp=no keeps the space")
        << QByteArray("text/plain; charset=us-ascii; format=flowed; delsp=no")
        << QByteArray("one \ntwo\n") << QStringLiteral("one two");
    // One leading space is removed from each stuffed line, so the second line is text, not a
    // quote. It joins the first.
    QTest::newRow("space-stuffed lines") << QByteArray("text/plain; format=flowed")
                                         << QByteArray(" From the start \n >not a quote\n")
                                         << QStringLiteral("From the start >not a quote");
    // Lines of the same quote depth join, keeping one marker per paragraph. Different depths stay
    // separate.
    QTest::newRow("quoted paragraphs")
        << QByteArray("text/plain; format=flowed")
        << QByteArray("> quoted \n> text\n>> deeper \n>> still\nreply\n")
        << QStringLiteral("> quoted text\n>> deeper still\nreply");
    // A change of quote depth ends the paragraph even after a soft break. The soft line keeps its
    // trailing space.
    QTest::newRow("quote depth change ends a paragraph")
        << QByteArray("text/plain; format=flowed") << QByteArray("> soft \nnot joined\n")
        << QStringLiteral("> soft \nnot joined");
    // "-- " ends in a space but is the signature separator, so it neither joins the next line nor
    // is joined onto.
    QTest::newRow("signature separator is not flowed")
        << QByteArray("text/plain; format=flowed") << QByteArray("Bye \nnow\n-- \nTaro\n")
        << QStringLiteral("Bye now\n-- \nTaro");
    // Without format=flowed, trailing spaces and line breaks are left as they are.
    QTest::newRow("fixed text is left alone")
        << QByteArray("text/plain; charset=us-ascii") << QByteArray("one \ntwo\n")
        << QStringLiteral("one \ntwo");
}

// Only the decoded text of the single body part is compared.
void JapaneseMailTest::flowed()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    // Bodies holding =20 get quoted-printable, all others 7bit. Only the UTF-8 delsp row
    // qualifies.
    const QByteArray encoding = body.contains("=20") ? "quoted-printable" : "7bit";
    const QByteArray raw =
        "Content-Type: " + contentType + "\nContent-Transfer-Encoding: " + encoding + "\n\n" + body;

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.bodyParts.size(), 1);
    QCOMPARE(parsed.bodyParts.at(0).text, text);
}

// CharsetGuess::of takes the bytes and a declared charset used only to break ties. An empty
// expected charset means no reading fits.
void JapaneseMailTest::guessedCharset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("tieBreak");
    QTest::addColumn<QByteArray>("charset");

    // Bytes that are all ASCII give US-ASCII.
    QTest::newRow("ascii") << QByteArray("plain text") << QByteArray() << QByteArray("US-ASCII");
    QTest::newRow("jis escape") << QByteArray("\x1b$B$*CN$i$;\x1b(B") << QByteArray()
                                << QByteArray("ISO-2022-JP");
    // Valid UTF-8 wins even when the tie-break names EUC-JP.
    QTest::newRow("utf-8 first") << QByteArray("\xe6\x97\xa5\xe6\x9c\xac") << QByteArray("EUC-JP")
                                 << QByteArray("UTF-8");
    QTest::newRow("cp932 kana") << QByteArray("\x82\xa8\x92m\x82\xe7\x82\xb9") << QByteArray()
                                << QByteArray("Shift_JIS");
    QTest::newRow("euc-jp kana") << QByteArray("\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb") << QByteArray()
                                 << QByteArray("EUC-JP");
    // Both readings are valid, and EUC-JP is chosen without any tie-break.
    QTest::newRow("euc-jp kanji that cp932 reads as half-width katakana")
        << QByteArray("\xbb\xb3\xc5\xc4") << QByteArray() << QByteArray("EUC-JP");
    // With a real tie and no declared charset, the result is Shift_JIS.
    QTest::newRow("tie without a declared charset")
        << QByteArray("\xe0\xa1\xe0\xa2") << QByteArray() << QByteArray("Shift_JIS");
    // The tie-break accepts the alias x-euc-jp and reports the canonical EUC-JP.
    QTest::newRow("tie broken by a declared euc-jp")
        << QByteArray("\xe0\xa1\xe0\xa2") << QByteArray("x-euc-jp") << QByteArray("EUC-JP");
    // A tie-break cannot pick EUC-JP for bytes that do not fit it.
    QTest::newRow("cp932 trail byte below euc-jp range")
        << QByteArray("\x8d\xb2\x93\xa1") << QByteArray("EUC-JP") << QByteArray("Shift_JIS");
    // Latin-1 bytes have no Japanese reading, so the result is empty.
    QTest::newRow("latin-1 is no japanese reading") << QByteArray("Gr\xf6\xdf"
                                                                  "e \xc4pfel")
                                                    << QByteArray() << QByteArray();
    // A double-byte character cut off at the end leaves no valid reading, so the result is empty.
    QTest::newRow("truncated double-byte character")
        << QByteArray("\xa4\xaa\xa4") << QByteArray() << QByteArray();
}

// Only the charset member of the result is compared.
void JapaneseMailTest::guessedCharset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, tieBreak);
    QFETCH(QByteArray, charset);

    QCOMPARE(CharsetGuess::of(bytes, tieBreak).charset, charset);
}

// joinAdjacentEncodedWords merges encoded-words that are separated only by whitespace and share a
// charset. Everything else stays as written.
void JapaneseMailTest::joinedWords_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("joined");

    QTest::newRow("plain text") << QByteArray("hello") << QByteArray("hello");
    QTest::newRow("one word") << QByteArray("=?UTF-8?B?5pel?=") << QByteArray("=?UTF-8?B?5pel?=");
    // The folding between the two words disappears, the base64 is joined into one word, and the
    // plain tail is kept.
    QTest::newRow("two words in one charset")
        << QByteArray("=?UTF-8?B?5pel?=\n =?UTF-8?B?5pys?= tail")
        << QByteArray("=?UTF-8?B?5pel5pys?= tail");
    // Q and B words in one charset become a single B word. The merged word uses the first word's
    // spelling of the charset.
    QTest::newRow("Q and B words in one charset")
        << QByteArray("a =?utf-8?q?=E6=97=A5?= =?UTF-8?B?5pys?=")
        << QByteArray("a =?utf-8?B?5pel5pys?=");
    // Text between the words keeps them apart and unchanged.
    QTest::newRow("words apart") << QByteArray("=?UTF-8?B?5pel?= and =?UTF-8?B?5pys?=")
                                 << QByteArray("=?UTF-8?B?5pel?= and =?UTF-8?B?5pys?=");
    // Words in different charsets are never merged.
    QTest::newRow("different charsets")
        << QByteArray("=?UTF-8?B?5pel?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=")
        << QByteArray("=?UTF-8?B?5pel?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=");
    // Words inside a quoted parameter value are merged too, and the quotes stay.
    QTest::newRow("inside quotes")
        << QByteArray("attachment; filename=\"=?UTF-8?B?5pel?=\n =?UTF-8?B?5pys?=\"")
        << QByteArray("attachment; filename=\"=?UTF-8?B?5pel5pys?=\"");
}

// Compares the joined bytes exactly.
void JapaneseMailTest::joinedWords()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, joined);

    QCOMPARE(joinAdjacentEncodedWords(value), joined);
}

// joinParameterContinuations combines numbered RFC 2231 segments into one extended parameter
// before KMime sees the value.
void JapaneseMailTest::joinedParameters_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("joined");

    QTest::newRow("no segments") << QByteArray("attachment; filename=a.pdf")
                                 << QByteArray("attachment; filename=a.pdf");
    // The joined parameter moves to the end, behind the parameters that were not split (size=3).
    QTest::newRow("extended segments")
        << QByteArray("attachment; filename*0*=UTF-8''%E5%A0; filename*1*=%B1.pdf; size=3")
        << QByteArray("attachment; size=3; filename*=UTF-8''%E5%A0%B1.pdf");
    // Plain and quoted segments after an extended first segment are percent-encoded: the space in
    // "a b" becomes %20 and the quotes are dropped.
    QTest::newRow("plain and quoted segments after an extended one")
        << QByteArray("attachment; filename*0*=UTF-8''%E5%A0%B1; filename*1=\"a b\"; "
                      "filename*2=.pdf")
        << QByteArray("attachment; filename*=UTF-8''%E5%A0%B1a%20b.pdf");
    // Segments without a charset are left alone, to be joined later by KMime.
    QTest::newRow("segments without a charset stay for KMime")
        << QByteArray("attachment; filename*0=\"long \"; filename*1=\"name.pdf\"")
        << QByteArray("attachment; filename*0=\"long \"; filename*1=\"name.pdf\"");
    // The segments run 0 then 2 with 1 missing, so nothing is joined and the value is returned
    // unchanged.
    QTest::newRow("a missing segment")
        << QByteArray("a; n*0*=UTF-8''%41; n*2*=%42") << QByteArray("a; n*0*=UTF-8''%41; n*2*=%42");
}

// Compares the rewritten parameter list exactly.
void JapaneseMailTest::joinedParameters()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, joined);

    QCOMPARE(joinParameterContinuations(value), joined);
}

// No test here needs a GUI, unlike the HTML tests.
QTEST_GUILESS_MAIN(JapaneseMailTest)
#include "tst_japanesemail.moc"
