// The message viewer and its safe body view, with hostile mail.

#include "MessageViewer.h"
#include "SafeBodyView.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

using namespace quillbrook;

namespace {

struct Link
{
    QString href;
    QString text;
};

// The anchors of the view's document, in order.
QList<Link> links(const QTextDocument* document)
{
    QList<Link> result;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            if (!result.isEmpty() && result.last().href == fragment.charFormat().anchorHref() &&
                fragment.position() > 0)
                result.last().text += fragment.text();
            else
                result.append({fragment.charFormat().anchorHref(), fragment.text()});
        }
    }
    return result;
}

MailRecord message(const QString& body)
{
    MailRecord record;
    record.subject = QStringLiteral("件名");
    record.fromName = QStringLiteral("差出人");
    record.fromAddress = QStringLiteral("from@example.jp");
    record.bodyParts.append({QStringLiteral("text/plain"), body});
    return record;
}

class CountingView : public SafeBodyView
{
public:
    int requests = 0;
    QVariant loadResource(int type, const QUrl& name) override
    {
        ++requests;
        return SafeBodyView::loadResource(type, name);
    }
};

} // namespace

class MessageViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void linkRules_data();
    void linkRules();
    void nonAsciiInLinkIsMarked();
    void markupStaysText();
    void nothingIsLoaded();
    void summaryMarksNonAsciiAddresses();
    void findCountsAndWraps();
    void attachmentsAndHeaders();
    void attachmentOpensWithEnter_data();
    void attachmentOpensWithEnter();
    void longLinesBroken_data();
    void longLinesBroken();
    void largeBodyArrivesWhole();
};

void MessageViewerTest::linkRules_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("href");
    QTest::newRow("plain https") << QStringLiteral("see https://example.jp/a?b=c now")
                                 << QStringLiteral("https://example.jp/a?b=c");
    QTest::newRow("capital scheme")
        << QStringLiteral("HTTP://EXAMPLE.JP/x") << QStringLiteral("HTTP://EXAMPLE.JP/x");
    QTest::newRow("trailing paren and dot")
        << QStringLiteral("(at https://example.jp/x).") << QStringLiteral("https://example.jp/x");
    QTest::newRow("balanced parens kept") << QStringLiteral("https://example.jp/wiki/A_(b)")
                                          << QStringLiteral("https://example.jp/wiki/A_(b)");
    QTest::newRow("preceded by a letter") << QStringLiteral("xhttps://example.jp/") << QString();
    QTest::newRow("preceded by underscore") << QStringLiteral("_http://example.jp/") << QString();
    QTest::newRow("user info") << QStringLiteral("http://user:pass@example.jp/") << QString();
    QTest::newRow("no host") << QStringLiteral("https:///path") << QString();
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << QString();
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QString();
    QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>") << QString();
    QTest::newRow("encoded control character")
        << QStringLiteral("https://example.jp/a%0Ab") << QString();
    QTest::newRow("encoded delete") << QStringLiteral("https://example.jp/a%7Fb") << QString();
    QTest::newRow("quote ends the link")
        << QStringLiteral("\"https://example.jp/q\"") << QStringLiteral("https://example.jp/q");
}

void MessageViewerTest::linkRules()
{
    QFETCH(QString, body);
    QFETCH(QString, href);
    SafeBodyView view;
    view.setBodyText(body);
    const QList<Link> found = links(view.document());
    if (href.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.value(0).href));
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().href, href);
    QCOMPARE(view.toPlainText(), body);
}

void MessageViewerTest::nonAsciiInLinkIsMarked()
{
    SafeBodyView view;
    // A look-alike host: Cyrillic "а" in "pаypal".
    const QString body = QStringLiteral("https://p\u0430ypal.example/login");
    view.setBodyText(body);
    QCOMPARE(links(view.document()).size(), 1);
    QTextCursor cursor(view.document());
    cursor.setPosition(10);
    QTextCharFormat marked = cursor.charFormat();
    QCOMPARE(marked.foreground().color(), QColor(Qt::red));
    QCOMPARE(marked.fontWeight(), int(QFont::Bold));
    cursor.setPosition(3);
    QVERIFY(cursor.charFormat().fontWeight() != QFont::Bold);
    QSignalSpy opened(&view, &SafeBodyView::externalLinkRequested);
    emit view.anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    emit view.anchorClicked(QUrl(QStringLiteral("https://example.jp/")));
    QCOMPARE(opened.count(), 1);
}

void MessageViewerTest::markupStaysText()
{
    MessageViewer viewer;
    const QString hostile = QStringLiteral(
        "<script>alert('x')</script><a href=\"javascript:alert(1)\">click</a><b>bold</b>");
    viewer.showMessage(message(hostile));
    auto* body = viewer.findChild<SafeBodyView*>(QStringLiteral("messageBody"));
    QCOMPARE(body->toPlainText(), hostile);
    QVERIFY(links(body->document()).isEmpty());
}

void MessageViewerTest::nothingIsLoaded()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString local = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    CountingView view;
    view.resize(400, 300);
    view.show();
    view.setBodyText(QStringLiteral("<img src=\"%1a.png\"><img src=\"file:///etc/passwd\">"
                                    "<style>body{background:url(%1b.png)}</style> %1c.png")
                         .arg(local));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(100);
    QCOMPARE(view.requests, 0);
    QVERIFY(!server.hasPendingConnections());
    // Even a document that does name an image gets nothing.
    QCOMPARE(view.loadResource(QTextDocument::ImageResource, QUrl(local + QStringLiteral("d.png"))),
             QVariant());
    QVERIFY(!server.waitForNewConnection(100));
}

void MessageViewerTest::summaryMarksNonAsciiAddresses()
{
    MailRecord record = message(QString());
    record.subject.clear();
    record.fromAddress = QStringLiteral("s\u0430les@example.jp");
    record.to = QStringList{QStringLiteral("to@example.jp"), QStringLiteral("<b>x</b>@example.jp")};
    const QString html = MessageViewer::summaryHtml(record);
    QVERIFY(html.contains(QStringLiteral("件名: <span style=\"color:gray\">(空)</span>")));
    QVERIFY(html.contains(
        QStringLiteral("<span style=\"color:red;font-weight:bold\">s\u0430les@example.jp</span>")));
    QVERIFY(html.contains(QStringLiteral("<span style=\"font-weight:bold\">to@example.jp</span>")));
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;@example.jp")));
    QVERIFY(!html.contains(QStringLiteral("<b>x</b>")));
}

void MessageViewerTest::findCountsAndWraps()
{
    MessageViewer viewer;
    viewer.resize(500, 400);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.showMessage(message(QStringLiteral("会議 meeting\n会議室\n次の会議")));
    viewer.openFind();
    auto* field = viewer.findChild<QLineEdit*>(QStringLiteral("bodySearchText"));
    auto* counter = viewer.findChild<QLabel*>(QStringLiteral("bodySearchCount"));
    field->setText(QStringLiteral("会議"));
    QCOMPARE(counter->text(), QStringLiteral("1 / 3 件"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(counter->text(), QStringLiteral("3 / 3 件"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(counter->text(), QStringLiteral("1 / 3 件"));
    field->setText(QStringLiteral("MEETING"));
    QCOMPARE(counter->text(), QStringLiteral("1 / 1 件"));
    field->setText(QStringLiteral("none"));
    QCOMPARE(counter->text(), QStringLiteral("0 / 0 件"));
    // The find text is re-applied to the next message.
    field->setText(QStringLiteral("会議"));
    viewer.showMessage(message(QStringLiteral("会議だけ")));
    QCOMPARE(counter->text(), QStringLiteral("1 / 1 件"));
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!viewer.findChild<QWidget*>(QStringLiteral("bodySearchBar"))->isVisible());
}

void MessageViewerTest::attachmentsAndHeaders()
{
    MessageViewer viewer;
    viewer.resize(500, 600);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    MailRecord record = message(QStringLiteral("本文"));
    record.headerText = QStringLiteral("Subject: x\nFrom: y");
    record.attachments = {
        {QStringLiteral("2"), QStringLiteral("資料.pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("3"), QString(), QStringLiteral("image/png")}};
    viewer.showMessage(record);
    auto* list = viewer.findChild<QListWidget*>(QStringLiteral("messageAttachments"));
    QVERIFY(list->isVisible());
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), QStringLiteral("添付ファイル"));
    QSignalSpy requested(&viewer, &MessageViewer::attachmentRequested);
    emit list->itemClicked(list->item(0));
    QCOMPARE(requested.first().at(0).toString(), QStringLiteral("2"));

    auto* toggle = viewer.findChild<QToolButton*>(QStringLiteral("headerToggle"));
    auto* headers = viewer.findChild<QWidget*>(QStringLiteral("messageHeaders"));
    QVERIFY(!headers->isVisible());
    toggle->click();
    QVERIFY(headers->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("▼ メールヘッダ"));
    viewer.showEmpty();
    QVERIFY(!list->isVisible());
    QVERIFY(!toggle->isEnabled());
}

void MessageViewerTest::attachmentOpensWithEnter_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("requested");
    QTest::newRow("return on the first")
        << QList<int>{Qt::Key_Return} << QStringList{QStringLiteral("2")};
    QTest::newRow("arrow, then keypad enter")
        << QList<int>{Qt::Key_Right, Qt::Key_Enter} << QStringList{QStringLiteral("3")};
    QTest::newRow("arrows alone save nothing")
        << QList<int>{Qt::Key_Right, Qt::Key_Left} << QStringList();
}

void MessageViewerTest::attachmentOpensWithEnter()
{
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, requested);
    MessageViewer viewer;
    viewer.resize(500, 600);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    MailRecord record = message(QStringLiteral("本文"));
    record.attachments = {
        {QStringLiteral("2"), QStringLiteral("資料.pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("3"), QStringLiteral("図.png"), QStringLiteral("image/png")}};
    viewer.showMessage(record);
    auto* list = viewer.findChild<QListWidget*>(QStringLiteral("messageAttachments"));
    list->setFocus();
    list->setCurrentRow(0);
    QSignalSpy signalled(&viewer, &MessageViewer::attachmentRequested);
    for (int key : keys)
        QTest::keyClick(list, Qt::Key(key));
    QStringList parts;
    for (const QList<QVariant>& arguments : qAsConst(signalled))
        parts.append(arguments.at(0).toString());
    QCOMPARE(parts, requested);
}

void MessageViewerTest::longLinesBroken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    const int limit = SafeBodyView::maxLineLength;
    const QString word = QString(limit - 10, QLatin1Char('a'));
    QTest::newRow("short lines unchanged")
        << QStringLiteral("a\nb") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("exactly the limit")
        << QString(limit, QLatin1Char('x')) << QStringList{QString(limit, QLatin1Char('x'))};
    QTest::newRow("no space: hard cut")
        << QString(limit + 5, QLatin1Char('x'))
        << QStringList{QString(limit, QLatin1Char('x')), QString(5, QLatin1Char('x'))};
    QTest::newRow("cut after a late space")
        << word + QStringLiteral(" ") + QString(100, QLatin1Char('b'))
        << QStringList{word + QStringLiteral(" "), QString(100, QLatin1Char('b'))};
}

void MessageViewerTest::longLinesBroken()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(SafeBodyView::breakLongLines(text).split(QLatin1Char('\n')), lines);
}

void MessageViewerTest::largeBodyArrivesWhole()
{
    MessageViewer viewer;
    viewer.resize(500, 400);
    viewer.show();
    QString text;
    for (int i = 0; text.size() < 3 * SafeBodyView::firstSliceLength; ++i)
        text += QStringLiteral("行 %1 https://example.jp/%1\n").arg(i);
    text += QStringLiteral("最後の行");
    auto* body = viewer.findChild<SafeBodyView*>(QStringLiteral("messageBody"));
    QSignalSpy complete(body, &SafeBodyView::bodyComplete);
    viewer.openFind();
    viewer.findChild<QLineEdit*>(QStringLiteral("bodySearchText"))
        ->setText(QStringLiteral("最後の行"));
    viewer.showMessage(message(text));
    // The first part is there at once, the rest follows between events.
    QVERIFY(body->isLoading());
    QVERIFY(complete.wait(10000));
    QCOMPARE(body->toPlainText(), text);
    const QList<Link> found = links(body->document());
    QCOMPARE(found.size(), text.count(QStringLiteral("https://")));
    QCOMPARE(found.last().href, QStringLiteral("https://example.jp/%1").arg(found.size() - 1));
    // The find ran again over the whole body.
    QCOMPARE(viewer.findChild<QLabel*>(QStringLiteral("bodySearchCount"))->text(),
             QStringLiteral("1 / 1 件"));
    // A new message stops the old one's loading.
    viewer.showMessage(message(text));
    viewer.showMessage(message(QStringLiteral("短い")));
    QTest::qWait(50);
    QCOMPARE(body->toPlainText(), QStringLiteral("短い"));
}

QTEST_MAIN(MessageViewerTest)
#include "tst_messageviewer.moc"
