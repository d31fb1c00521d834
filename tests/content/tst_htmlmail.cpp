// HTML mail as the parser hands it on: one alternative of a
// multipart/alternative, HTML converted to readable text in the charset the
// part or its document declares, and nothing loaded while converting.
#include "HtmlText.h"
#include "MessageParser.h"
#include "ParsedRows.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace quillbrook;
using quillbrook::test::attachmentsOf;
using quillbrook::test::textsOf;

namespace {

// Counts the opens and reads of files in one directory, as the kernel
// reports them (inotify): whoever touches a file there is seen.
class FileAccessWatch
{
public:
    // Opens an inotify instance and watches the directory for opens and reads of the files in it.
    // IN_NONBLOCK lets events() stop once the queue is drained instead of waiting for the next
    // event. IN_CLOEXEC keeps the descriptor out of any child process.
    explicit FileAccessWatch(const QString& directory)
        : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // inotify does not recurse, so only files placed directly in this directory are reported.
        // That covers every file nothingIsLoaded creates.
        inotify_add_watch(descriptor, QFile::encodeName(directory).constData(),
                          IN_OPEN | IN_ACCESS);
    }
    // Closing the inotify descriptor also drops its watch, so no separate removal call is needed.
    ~FileAccessWatch() { close(descriptor); }
    // Copying is deleted because two copies would close the same descriptor twice.
    FileAccessWatch(const FileAccessWatch&) = delete;
    FileAccessWatch& operator=(const FileAccessWatch&) = delete;

    // inotify_init1 returns -1 on failure, so this is false exactly when no inotify instance was
    // opened.
    bool valid() const { return descriptor >= 0; }

    // Events since the last call.
    int events()
    {
        // Reads until the non-blocking descriptor has nothing left, at which point read returns -1
        // or 0. It counts records, not distinct files: one open plus one read of image.png counts
        // 2.
        int count = 0;
        // The buffer is aligned so the cast below reads an aligned header. 4096 bytes leave room
        // for a record carrying a file name of up to NAME_MAX bytes.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t size = read(descriptor, buffer, sizeof buffer);
            if (size <= 0) {
                return count;
            }
            // One read can return several records of varying length. Each record is an
            // inotify_event header followed by len bytes of name, so the offset advances by both.
            for (ssize_t offset = 0; offset < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                ++count;
            }
        }
    }

private:
    // The inotify descriptor is owned by this object and closed by the destructor. It is -1 when
    // initialisation failed.
    int descriptor;
};

// A page that refers to local files and to a server in every way Qt's HTML
// reader knows: images, a style sheet link, CSS @import and url(), a body
// background, and a relative image path.
QString pageReferringTo(const QString& directory, quint16 port)
{
    // %1 below is replaced by this file URL and %2 by the http address. The port is the test's own
    // listening server, so any fetch over http would show up as a connection to it.
    const QString file = QUrl::fromLocalFile(directory).toString();
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // Only 本文 and end are visible text, so a conversion that loads nothing must produce exactly
    // those two. The bare image.png resolves against the current directory, which the test points
    // at the temporary directory.
    return QStringLiteral("<html><head>"
                          "<link rel=\"stylesheet\" href=\"%1/link.css\">"
                          "<style>@import url(%1/import.css); @import \"%2/import.css\";"
                          "p { background-image: url(%1/bg.png) }"
                          "div { background: url(%2/bg.png) }</style>"
                          "</head><body background=\"%1/body.png\">"
                          "<p>本文<img src=\"%1/image.png\"><img src=\"%2/image.png\">"
                          "<img src=\"image.png\"><img src=\"%1/image.png\" width=\"10\"></p>"
                          "<div>end</div></body></html>")
        .arg(file, http);
}

} // namespace

// A Qt Test object: each private slot is one test, and each *_data slot fills the table for the
// slot of the same name. Every row runs that test once.
class HtmlMailTest : public QObject
{
    Q_OBJECT

private slots:
    void htmlText_data();
    void htmlText();
    void htmlBody_data();
    void htmlBody();
    void alternatives_data();
    void alternatives();
    // This test has no data table and runs once.
    void nothingIsLoaded();
};

// Rows pair an HTML fragment with the exact text htmlToText must return. Paragraphs are separated
// by a blank line, while br and div give a single newline.
void HtmlMailTest::htmlText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // The br inside the first paragraph gives one newline. The paragraph boundary gives an empty
    // line.
    QTest::newRow("paragraphs and line breaks")
        << QStringLiteral("<p>一行目<br>二行目</p><p>次の段落</p>")
        << QStringLiteral("一行目\n二行目\n\n次の段落");
    QTest::newRow("divs without margins")
        << QStringLiteral("<div>one</div><div>two</div>") << QStringLiteral("one\ntwo");
    // Unordered items are prefixed with "・", ordered items are numbered "1. ", "2. ", and a blank
    // line separates the two lists.
    QTest::newRow("list items")
        << QStringLiteral("<ul><li>りんご</li><li>みかん</li></ul><ol><li>first</li><li>second</li>"
                          "</ol>")
        << QStringLiteral("・りんご\n・みかん\n\n1. first\n2. second");
    // Cells of a row are joined by a tab and rows by a newline. No table borders or padding
    // survive.
    QTest::newRow("table cells") << QStringLiteral("<table><tr><td>品名</td><td>数量</td></tr>"
                                                   "<tr><td>りんご</td><td>3</td></tr></table>")
                                 << QStringLiteral("品名\t数量\nりんご\t3");
    // Covers named, decimal and hexadecimal character references. The decimal and hexadecimal ones
    // give あ and い in the expected text.
    QTest::newRow("entities")
        << QStringLiteral("<p>&lt;tag&gt; &amp; &quot;q&quot; &#12354;&#x3044; &copy;&nbsp;x</p>")
        << QStringLiteral("<tag> & \"q\" あい © x");
    // Title, style and script contents yield no text at all, including the script inside the body,
    // so only the paragraph text remains.
    QTest::newRow("script, style and title dropped")
        << QStringLiteral("<html><head><title>件名</title><style>p { color: red }</style>"
                          "<script>alert('x')</script></head><body><p>本文</p>"
                          "<script type=\"text/javascript\">document.write('y')</script>"
                          "</body></html>")
        << QStringLiteral("本文");
    // The image disappears together with its alt text. The text on both sides is joined with no
    // space between.
    QTest::newRow("images left out")
        << QStringLiteral("<p>前<img src=\"cid:a\" alt=\"画像\">後</p>") << QStringLiteral("前後");
    // Runs of spaces, tabs and newlines collapse to single spaces, and the ends of the paragraph
    // are trimmed.
    QTest::newRow("white space collapsed")
        << QStringLiteral("<p>  many\n   spaces\tand\nlines  </p>")
        << QStringLiteral("many spaces and lines");
    QTest::newRow("preformatted text kept")
        << QStringLiteral("<pre>a  b\n  c</pre>") << QStringLiteral("a  b\n  c");
    // The href is dropped and only the visible link text remains.
    QTest::newRow("links keep their text")
        << QStringLiteral("<p><a href=\"https://example.jp/\">こちら</a>をご覧ください</p>")
        << QStringLiteral("こちらをご覧ください");
}

void HtmlMailTest::htmlText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);

    QCOMPARE(htmlToText(html), text);
}

// Whole one-part messages. The charset comes from the Content-Type header, else from a meta tag in
// the document, else from the bytes themselves.
void HtmlMailTest::htmlBody_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("text");

    // Entity references are resolved after the bytes are decoded, so &amp; becomes & between the
    // decoded words.
    QTest::newRow("html only, utf-8")
        << QByteArray("Content-Type: text/html; charset=utf-8\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "\n"
                      "<html><body><p>\xe3\x81\x94\xe6\xb3\xa8\xe6\x96\x87&amp;\xe7\xa2\xba\xe8\xaa"
                      "\x8d</p></body></html>\n")
        << QStringLiteral("ご注文&確認");
    QTest::newRow("meta charset") << QByteArray(
                                         "Content-Type: text/html\n"
                                         "\n"
                                         "<html><head><meta charset=\"Shift_JIS\"></head>"
                                         "<body>\x82\xa8\x92m\x82\xe7\x82\xb9</body></html>\n")
                                  << QStringLiteral("お知らせ");
    // The older http-equiv form, with attribute names in upper case, is read just like meta
    // charset.
    QTest::newRow("meta http-equiv content type")
        << QByteArray("Content-Type: text/html\n"
                      "\n"
                      "<html><head><META HTTP-EQUIV=\"Content-Type\" "
                      "CONTENT=\"text/html; charset=euc-jp\"></head>"
                      "<body>\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb</body></html>\n")
        << QStringLiteral("お知らせ");
    // Unquoted attributes with an alias charset name (x-sjis) inside the content value.
    QTest::newRow("meta charset alias")
        << QByteArray("Content-Type: text/html\n"
                      "\n"
                      "<meta http-equiv=Content-Type content='text/html;charset=x-sjis'>"
                      "\x87@\x8d\xb2\x93\xa1\n")
        << QStringLiteral("①佐藤");
    // When both header and meta declare a charset, the header one decides. The body bytes are
    // UTF-8 and the meta tag claims Shift_JIS.
    QTest::newRow("header charset wins over meta")
        << QByteArray("Content-Type: text/html; charset=UTF-8\n"
                      "\n"
                      "<meta charset=\"Shift_JIS\"><p>\xe6\x97\xa5\xe6\x9c\xac</p>\n")
        << QStringLiteral("日本");
    // With no declaration anywhere, the charset is detected from the 8-bit bytes.
    QTest::newRow("no declaration, cp932 detected")
        << QByteArray("Content-Type: text/html\n"
                      "\n"
                      "<p>\x82\xa8\x92m\x82\xe7\x82\xb9</p>\n")
        << QStringLiteral("お知らせ");
    // Quoted-printable is undone first, leaving ISO-2022-JP escape sequences that are then decoded
    // and converted from HTML.
    QTest::newRow("html inside quoted-printable")
        << QByteArray("Content-Type: text/html; charset=iso-2022-jp\n"
                      "Content-Transfer-Encoding: quoted-printable\n"
                      "\n"
                      "<p>=1B$B$*CN$i$;=1B(B</p><p>=1B$B0J>e=1B(B</p>\n")
        << QStringLiteral("お知らせ\n\n以上");
}

// Checks that parsing succeeds, that the message yields exactly one text/html body part with the
// expected text, and that parsed.raw keeps the input bytes unchanged.
void HtmlMailTest::htmlBody()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, text);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(textsOf(parsed.bodyParts), QStringList{QStringLiteral("text/html|") + text});
    QCOMPARE(parsed.raw, raw);
}

// Each row checks which alternative of a multipart/alternative becomes the body, and which parts
// are listed as attachments.
void HtmlMailTest::alternatives_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QStringList>("bodyParts");   // "type|text"
    QTest::addColumn<QStringList>("attachments"); // "part|name|type"

    // When the plain part has text it is chosen and the HTML part is dropped entirely.
    QTest::newRow("plain and html")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain; charset=utf-8\n\nplain text\n"
                      "--a\nContent-Type: text/html; charset=utf-8\n\n<p>html text</p>\n--a--\n")
        << QStringList{QStringLiteral("text/plain|plain text")} << QStringList();
    // The choice does not depend on part order: plain wins even when HTML comes first.
    QTest::newRow("html before plain")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/html\n\n<p>html text</p>\n"
                      "--a\nContent-Type: text/plain\n\nplain text\n--a--\n")
        << QStringList{QStringLiteral("text/plain|plain text")} << QStringList();
    // A plain part holding only whitespace counts as empty, so the HTML alternative is converted
    // instead.
    QTest::newRow("empty plain, html converted")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain\n\n \n\n"
                      "--a\nContent-Type: text/html\n\n<p>only &amp; here</p>\n--a--\n")
        << QStringList{QStringLiteral("text/html|only & here")} << QStringList();
    // Plain is chosen, but the image inside the unchosen related part is still listed. Its part
    // number 1.2.2 is the second child of the second alternative, and its name is empty.
    QTest::newRow("plain beside html with inline images")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain\n\nSee the photo.\n"
                      "--a\nContent-Type: multipart/related; boundary=r\n\n"
                      "--r\nContent-Type: text/html\n\n<p>See<img src=\"cid:p1\"></p>\n"
                      "--r\nContent-Type: image/png\nContent-ID: <p1>\n"
                      "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r--\n"
                      "--a--\n")
        << QStringList{QStringLiteral("text/plain|See the photo.")}
        << QStringList{QStringLiteral("1.2.2||image/png")};
    // The HTML inside multipart/related is chosen. Its img is dropped from the text, and the image
    // becomes attachment 1.1.2.
    QTest::newRow("html with inline images only")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: multipart/related; boundary=r\n\n"
                      "--r\nContent-Type: text/html\n\n<p>See<img src=\"cid:p1\"></p>\n"
                      "--r\nContent-Type: image/png\nContent-ID: <p1>\n"
                      "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r--\n"
                      "--a--\n")
        << QStringList{QStringLiteral("text/html|See")}
        << QStringList{QStringLiteral("1.1.2||image/png")};
    // The alternative yields one body part, the later text/plain part (1.3) a second one. The PDF
    // at 1.2 is the only attachment.
    QTest::newRow("alternative inside mixed with an attachment")
        << QByteArray("Content-Type: multipart/mixed; boundary=m\n\n"
                      "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain\n\nbody\n"
                      "--a\nContent-Type: text/html\n\n<p>body</p>\n--a--\n"
                      "--m\nContent-Type: application/pdf; name=a.pdf\n\n%PDF\n"
                      "--m\nContent-Type: text/plain\n\nfooter\n--m--\n")
        << QStringList{QStringLiteral("text/plain|body"), QStringLiteral("text/plain|footer")}
        << QStringList{QStringLiteral("1.2|a.pdf|application/pdf")};
    // With the plain part empty and no HTML part, the text/calendar part supplies the body text.
    QTest::newRow("no text alternative has text")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain\n\n\n"
                      "--a\nContent-Type: text/calendar\n\nBEGIN:VCALENDAR\n--a--\n")
        << QStringList{QStringLiteral("text/calendar|BEGIN:VCALENDAR")} << QStringList();
    // When no alternative has text, the body is the empty plain part, giving "text/plain|" with
    // nothing after the bar.
    QTest::newRow("no alternative has text")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain\n\n\n"
                      "--a\nContent-Type: text/html\n\n<p> </p>\n--a--\n")
        << QStringList{QStringLiteral("text/plain|")} << QStringList();
    // A lone text/html message, not inside an alternative, is converted as well. h1 and p are
    // separated by a blank line.
    QTest::newRow("html only message")
        << QByteArray("Content-Type: text/html\n\n<h1>Title</h1><p>Text</p>\n")
        << QStringList{QStringLiteral("text/html|Title\n\nText")} << QStringList();
}

// Compares the rows built by textsOf and attachmentsOf, so order, media type, part number and name
// all have to match.
void HtmlMailTest::alternatives()
{
    QFETCH(QByteArray, raw);
    QFETCH(QStringList, bodyParts);
    QFETCH(QStringList, attachments);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(textsOf(parsed.bodyParts), bodyParts);
    QCOMPARE(attachmentsOf(parsed.attachments), attachments);
}

// First proves with a plain QTextDocument that the watch and server can see loading. Then checks
// that neither the parser nor htmlToText opens a file or connects while converting the same page.
void HtmlMailTest::nothingIsLoaded()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The names match every file the page refers to. The content is irrelevant, since only opens
    // and reads are counted.
    for (const char* name : {"link.css", "import.css", "bg.png", "body.png", "image.png"}) {
        QFile file(directory.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("p { color: red }");
    }
    // The current directory is process-wide, so it is saved here and restored after the
    // conversions.
    const QString previousDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(directory.path())); // for the relative image path
    QTcpServer server;
    // Port 0 lets the system choose a free port. serverPort() reports the port it chose.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString html = pageReferringTo(directory.path(), server.serverPort());
    // The watch starts after the files are written, so creating them is not counted.
    FileAccessWatch watch(directory.path());
    QVERIFY(watch.valid());

    // The watch and the server see what Qt's reader does with a document
    // that loads resources as it does by default.
    {
        // A default QTextDocument loads referenced resources while parsing, which is why a GUI
        // application main is used. Some event must appear, or the final zero would prove nothing.
        QTextDocument loading;
        loading.setHtml(html);
        // events() also drains the queue here, so the later call counts only what happens after
        // this point.
        QVERIFY(watch.events() > 0);
        // A client connection shows the server accepts connections, so finding none pending at the
        // end is meaningful.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        // Removing the pending connection empties the queue, so the final check sees only
        // connections made afterwards.
        delete server.nextPendingConnection();
    }

    // The plain alternative is empty, so the parser has to convert the HTML alternative. That
    // conversion is the path being watched.
    const QByteArray raw = "Content-Type: multipart/alternative; boundary=a\n\n"
                           "--a\nContent-Type: text/plain\n\n\n"
                           "--a\nContent-Type: text/html; charset=utf-8\n\n" +
                           html.toUtf8() + "\n--a--\n";
    const ParsedMessage parsed = parseReceivedMessage(raw);
    const QString converted = htmlToText(html);

    // The directory is restored before the comparisons, since a failing QCOMPARE returns from the
    // function.
    QVERIFY(QDir::setCurrent(previousDirectory));
    QCOMPARE(textsOf(parsed.bodyParts), QStringList{QStringLiteral("text/html|本文\n\nend")});
    QCOMPARE(converted, QStringLiteral("本文\n\nend"));
    // Zero means neither parseReceivedMessage nor htmlToText opened or read any of the files.
    QCOMPARE(watch.events(), 0);
    // A zero timeout returns at once. False means no connection reached the server during the
    // conversions.
    QVERIFY(!server.waitForNewConnection(0));
}

// A GUI application: the control document of nothingIsLoaded reads images.
QTEST_MAIN(HtmlMailTest)
#include "tst_htmlmail.moc"
