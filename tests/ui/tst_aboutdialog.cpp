// The about dialog and its licence browser over the compiled-in catalogue.

#include "AboutDialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>

using namespace quillbrook;

// Stands in for the system browser: setUrlHandler calls the method by its name "open", so it must
// stay a slot, and it only records each URL in arrival order.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// Matches on the UserRole data, the document's path inside the resource tree, not the visible
// text. Returns -1 when absent, which the caller checks before selecting.
int rowOf(QListWidget* list, const QString& file)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toString() == file)
            return row;
    }
    return -1;
}

} // namespace

class AboutDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void catalogueListedAndShown();
    void everyDocumentOpens();
    void linksNavigate();
};

void AboutDialogTest::catalogueListedAndShown()
{
    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("このソフトウェアについて"));
    auto* identity = dialog.findChild<QLabel*>(QStringLiteral("buildIdentity"));
    // The build identity must be a date in YYYY-MM-DD form and either a full 40-character
    // lowercase hexadecimal commit or the word "unknown", with nothing before or after.
    QVERIFY(QRegularExpression(
                QStringLiteral("^ビルド日 \\d{4}-\\d{2}-\\d{2} / コミット ([0-9a-f]{40}|unknown)$"))
                .match(identity->text())
                .hasMatch());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("licenseItems"));
    QFile catalog(QStringLiteral(":/licenses/catalog.json"));
    QVERIFY(catalog.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(catalog.readAll()).array();
    // Requiring more than ten entries keeps the next comparison meaningful: an unreadable or empty
    // catalogue would give 0 entries and a list of 0 rows, which would compare equal.
    QVERIFY(entries.size() > 10);
    QCOMPARE(list->count(), entries.size());
    // The first document is selected and shown as soon as the dialog exists, so the browser has
    // text without any click.
    QCOMPARE(list->currentRow(), 0);
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("licenseText"));
    QVERIFY(!browser->toPlainText().isEmpty());
    // The browser shows this message in place of a document that cannot be loaded, so its absence
    // proves the first document was read.
    QVERIFY(!browser->toPlainText().contains(QStringLiteral("ライセンス資料を読み込めません")));
}

void AboutDialogTest::everyDocumentOpens()
{
    AboutDialog dialog;
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("licenseItems"));
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("licenseText"));
    for (int row = 0; row < list->count(); ++row) {
        // The text is read right after the row changes, so the document must load during
        // setCurrentRow. The failing file's path is printed to name the broken entry.
        list->setCurrentRow(row);
        QVERIFY2(!browser->toPlainText().contains(QStringLiteral("ライセンス資料を読み込めません")),
                 qPrintable(list->item(row)->data(Qt::UserRole).toString()));
    }
}

void AboutDialogTest::linksNavigate()
{
    UrlCatcher catcher;
    // Registered before the dialog is built so that any https link goes to the catcher instead of
    // a real browser; it is removed at the end of the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    AboutDialog dialog;
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("licenseItems"));
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("licenseText"));
    const int notice = rowOf(list, QStringLiteral("documents/notices/kimap.en.md"));
    QVERIFY(notice >= 0);
    list->setCurrentRow(notice);
    // A link that climbs out of notices/ selects the licence text.
    emit browser->anchorClicked(QUrl(QStringLiteral("../licenses/LGPL-2.1.txt")));
    // The link is resolved against the current document's directory documents/notices/, so
    // ../licenses/LGPL-2.1.txt becomes documents/licenses/LGPL-2.1.txt, which must then be
    // selected and loaded.
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(),
             QStringLiteral("documents/licenses/LGPL-2.1.txt"));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
    // A web link goes to the system browser and changes nothing here.
    const int before = list->currentRow();
    emit browser->anchorClicked(QUrl(QStringLiteral("https://invent.kde.org/pim/kimap")));
    // Exactly one URL, unchanged, reached the handler; the list selection is checked next to show
    // the link was not also treated as a document.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://invent.kde.org/pim/kimap"))});
    QCOMPARE(list->currentRow(), before);
    // Unknown documents and other schemes do nothing.
    emit browser->anchorClicked(QUrl(QStringLiteral("../licenses/none.txt")));
    // Only https has a handler here, so a file URL must neither open anything nor select a row;
    // the handler count stays at one.
    emit browser->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    QCOMPARE(list->currentRow(), before);
    QCOMPARE(catcher.opened.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QTEST_MAIN(AboutDialogTest)
#include "tst_aboutdialog.moc"
