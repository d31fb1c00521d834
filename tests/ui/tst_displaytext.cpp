// Subjects, senders and attachment names from received mail as the message
// list, the viewer and the download history show them: nothing hidden,
// nothing reordered, one line.

#include "DisplayText.h"
#include "DownloadHistoryDialog.h"
#include "MessageListModel.h"
#include "MessageViewer.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTreeView>

using namespace quillbrook;

class DisplayTextTest : public QObject
{
    Q_OBJECT

private slots:
    void displayLine_data();
    void displayLine();
    void widgetsShowMarks();
};

// Each row pairs received text with the exact string displayLine must return. Letters of any
// script pass through unchanged. Format, control and separator characters each become a visible
// <U+XXXX> mark in uppercase hex with at least four digits.
void DisplayTextTest::displayLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("Japanese unchanged")
        << QStringLiteral("会議資料 2024年度版.pdf") << QStringLiteral("会議資料 2024年度版.pdf");
    QTest::newRow("ideographic space and emoji unchanged")
        << QStringLiteral("お知らせ\u3000\U0001F4E2") << QStringLiteral("お知らせ\u3000\U0001F4E2");
    QTest::newRow("right-to-left letters unchanged")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
    // The override would otherwise reverse the visible order of what follows it, so the name would
    // seem to end in a different extension.
    QTest::newRow("right-to-left override")
        << QStringLiteral("invoice_\u202Efdp.exe") << QStringLiteral("invoice_<U+202E>fdp.exe");
    QTest::newRow("embeddings and overrides")
        << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd")
        << QStringLiteral("<U+202A>a<U+202B>b<U+202C>c<U+202D>d");
    QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069")
                              << QStringLiteral("<U+2066>a<U+2067>b<U+2068>c<U+2069>");
    QTest::newRow("direction marks") << QStringLiteral("a\u200Eb\u200Fc\u061Cd")
                                     << QStringLiteral("a<U+200E>b<U+200F>c<U+061C>d");
    QTest::newRow("zero-width characters")
        << QStringLiteral("pay\u200Bpal\u200C\u200D\u2060\uFEFF")
        << QStringLiteral("pay<U+200B>pal<U+200C><U+200D><U+2060><U+FEFF>");
    // 👩‍💻 is one emoji, built with a joiner; a joiner between letters hides
    // itself.
    QTest::newRow("joiner inside an emoji") << QStringLiteral("\U0001F469\u200D\U0001F4BB 開発")
                                            << QStringLiteral("\U0001F469\u200D\U0001F4BB 開発");
    // Outside an emoji sequence the same U+200D joiner is marked, so the result no longer looks
    // like the plain word.
    QTest::newRow("joiner between letters")
        << QStringLiteral("pay\u200Dpal") << QStringLiteral("pay<U+200D>pal");
    QTest::newRow("soft hyphen") << QStringLiteral("a\u00ADb") << QStringLiteral("a<U+00AD>b");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("first\u2028second\u2029third")
        << QStringLiteral("first<U+2028>second<U+2029>third");
    // Carriage return and line feed are marked one by one, which keeps the result on a single
    // line.
    QTest::newRow("line breaks") << QStringLiteral("a\r\nb")
                                 << QStringLiteral("a<U+000D><U+000A>b");
    QTest::newRow("nul character") << QStringLiteral("nul") + QChar(0) + QStringLiteral("byte.exe")
                                   << QStringLiteral("nul<U+0000>byte.exe");
    QTest::newRow("delete and C1 controls") << QStringLiteral("a\u007Fb\u0085c\u009Bd")
                                            << QStringLiteral("a<U+007F>b<U+0085>c<U+009B>d");
    // A code point beyond the BMP is written with five hex digits from its full value, not as its
    // two UTF-16 halves.
    QTest::newRow("tag character beyond the BMP")
        << QStringLiteral("x\U000E0041y") << QStringLiteral("x<U+E0041>y");
    // An unpaired surrogate is no character at all, so it gets the replacement character instead
    // of a mark.
    QTest::newRow("lone surrogate")
        << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") << QStringLiteral("a\uFFFDb");
    // Tab is the one control that turns into a plain space rather than a mark.
    QTest::newRow("tab of a folded header")
        << QStringLiteral("long\tsubject") << QStringLiteral("long subject");
    // QString's equality treats null and empty alike, so this row also passes if an empty string
    // comes back.
    QTest::newRow("empty") << QString() << QString();
}

void DisplayTextTest::displayLine()
{
    QFETCH(QString, text);
    // QTEST reads the "shown" column of the current row by name and compares displayLine's result
    // against it.
    QTEST(quillbrook::displayLine(text), "shown");
}

// Checks that the list model, the viewer summary, the attachment list and the download history all
// pass received fields through the same marking as displayLine.
void DisplayTextTest::widgetsShowMarks()
{
    MailRecord record;
    record.subject = QStringLiteral("請求書\u202Efdp.exe");
    record.fromName = QStringLiteral("経理\u200B部");
    record.fromAddress = QStringLiteral("billing\u2066@example.jp");
    record.to = QStringList{QStringLiteral("me\u2028@example.jp")};
    record.attachments = {{QStringLiteral("2"), QStringLiteral("invoice_\u202Efdp.exe"),
                           QStringLiteral("application/octet-stream")}};

    // makeRow hands back parentless items, so the test owns them and deletes them below.
    const QList<QStandardItem*> row = MessageListModel::makeRow(record);
    QCOMPARE(row.at(MessageListModel::SubjectColumn)->text(),
             QStringLiteral("請求書<U+202E>fdp.exe"));
    QCOMPARE(row.at(MessageListModel::SenderNameColumn)->text(), QStringLiteral("経理<U+200B>部"));
    QCOMPARE(row.at(MessageListModel::SenderAddressColumn)->text(),
             QStringLiteral("billing<U+2066>@example.jp"));
    qDeleteAll(row);

    MessageViewer viewer;
    viewer.showMessage(record);
    // The summary is rich text, so the angle brackets of each mark arrive HTML-escaped as &lt; and
    // &gt;.
    const QString summary = viewer.findChild<QLabel*>(QStringLiteral("messageSummary"))->text();
    QVERIFY2(summary.contains(QStringLiteral("件名: <span style=\"font-weight:bold\">"
                                             "請求書&lt;U+202E&gt;fdp.exe</span>")),
             qPrintable(summary));
    QVERIFY(summary.contains(QStringLiteral(">経理&lt;U+200B&gt;部</span>")));
    // Still red: the address was not plain ASCII as received.
    QVERIFY(summary.contains(QStringLiteral(
        "<span style=\"color:red;font-weight:bold\">billing&lt;U+2066&gt;@example.jp</span>")));
    QVERIFY(summary.contains(QStringLiteral(">me&lt;U+2028&gt;@example.jp</span>")));
    // No raw invisible character may survive anywhere in the summary, markup included.
    for (const QChar hidden : {QChar(0x202E), QChar(0x200B), QChar(0x2066), QChar(0x2028)})
        QVERIFY(!summary.contains(hidden));
    // The shown name is marked, while the part number kept under Qt::UserRole stays exactly as
    // stored.
    const auto* attachments = viewer.findChild<QListWidget*>(QStringLiteral("messageAttachments"));
    QCOMPARE(attachments->item(0)->text(), QStringLiteral("invoice_<U+202E>fdp.exe"));
    // What the store keeps is untouched: the click still names the part.
    QCOMPARE(attachments->item(0)->data(Qt::UserRole).toString(), QStringLiteral("2"));

    // Only the subject is set; the history's first column shows it with the same marks.
    DownloadEntry saved;
    saved.subject = record.subject;
    DownloadHistoryDialog history;
    history.setEntries({saved});
    QCOMPARE(history.findChild<QTreeView*>(QStringLiteral("downloadHistory"))
                 ->model()
                 ->index(0, 0)
                 .data()
                 .toString(),
             QStringLiteral("請求書<U+202E>fdp.exe"));
}

QTEST_MAIN(DisplayTextTest)
#include "tst_displaytext.moc"
