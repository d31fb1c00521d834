// The download history dialog: rows, sizes and its context menu.

#include "DownloadHistoryDialog.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace quillbrook;

namespace {

// Builds a saved-download entry with fixed account, UID validity, subject, path and MIME type;
// only UID, folder and size vary between rows.
DownloadEntry entry(qint64 uid, const QString& folder, qint64 size)
{
    DownloadEntry result;
    result.account = QStringLiteral("a1");
    result.folder = folder;
    result.uidValidity = 3;
    result.uid = uid;
    result.subject = QStringLiteral("会議資料");
    result.path = QStringLiteral("/tmp/会議資料.pdf");
    result.size = size;
    result.savedAt = QDateTime::currentDateTimeUtc();
    result.mime = QStringLiteral("application/pdf");
    return result;
}

} // namespace

class DownloadHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    // registerMetaTypes must run before QSignalSpy stores a DownloadEntry argument in a QVariant,
    // which menuEntries reads back with value<DownloadEntry>().
    void initTestCase() { registerMetaTypes(); }
    void sizes_data();
    void sizes();
    void rowsAreReplaced();
    void menuEntries_data();
    void menuEntries();
};

// Sizes use decimal steps of 1000, with plain bytes below 1000 and two decimals from 1 kB on; TB
// is the largest unit, so 10^15 bytes reads 1000.00 TB.
void DownloadHistoryTest::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << QStringLiteral("0 B");
    QTest::newRow("999") << 999LL << QStringLiteral("999 B");
    QTest::newRow("1000") << 1000LL << QStringLiteral("1.00 kB");
    QTest::newRow("1.5 million") << 1500000LL << QStringLiteral("1.50 MB");
    QTest::newRow("10^15") << 1000000000000000LL << QStringLiteral("1000.00 TB");
}

void DownloadHistoryTest::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadHistoryDialog::sizeText(bytes), text);
}

// A second setEntries must replace the earlier rows, not append to them: two rows and then one
// leave exactly one.
void DownloadHistoryTest::rowsAreReplaced()
{
    DownloadHistoryDialog dialog;
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("downloadHistory"));
    // All five columns exist before any entry is set; column 2 holds the path and column 3 the
    // size text.
    QCOMPARE(view->model()->columnCount(), 5);
    QCOMPARE(view->model()->rowCount(), 0);
    dialog.setEntries(
        {entry(1, QStringLiteral("INBOX"), 10), entry(2, QStringLiteral("INBOX"), 2000)});
    dialog.setEntries({entry(3, QStringLiteral("INBOX"), 1500000)});
    QCOMPARE(view->model()->rowCount(), 1);
    QCOMPARE(view->model()->index(0, 3).data().toString(), QStringLiteral("1.50 MB"));
    QCOMPARE(view->model()->index(0, 2).data().toString(), QStringLiteral("/tmp/会議資料.pdf"));
}

// The first menu action, which asks for the source message, is enabled only with a nonzero UID and
// a non-empty folder; the second action stays enabled in all three rows.
void DownloadHistoryTest::menuEntries_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("sourceEnabled");
    QTest::newRow("known message") << 5LL << QStringLiteral("INBOX") << true;
    QTest::newRow("uid 0") << 0LL << QStringLiteral("INBOX") << false;
    QTest::newRow("no folder") << 5LL << QString() << false;
}

void DownloadHistoryTest::menuEntries()
{
    QFETCH(qint64, uid);
    QFETCH(QString, folder);
    QFETCH(bool, sourceEnabled);
    DownloadHistoryDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.setEntries({entry(uid, folder, 10)});
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("downloadHistory"));
    QSignalSpy sources(&dialog, &DownloadHistoryDialog::sourceRequested);
    bool seen = false;
    // The popup menu runs its own event loop, so the checks must run from a timer that fires while
    // it is open. A failing QVERIFY in the lambda only returns from the lambda, hence the seen
    // flag checked afterwards.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        seen = true;
        QCOMPARE(menu->actions().at(0)->isEnabled(), sourceEnabled);
        QVERIFY(menu->actions().at(1)->isEnabled());
        if (sourceEnabled) {
            menu->setActiveAction(menu->actions().at(0));
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    // Emitting the view's signal directly opens the menu at the centre of the first row's cell
    // without a real mouse event.
    emit view->customContextMenuRequested(view->visualRect(view->model()->index(0, 0)).center());
    QVERIFY(seen);
    // Choosing the first action emits sourceRequested once, carrying the row's entry.
    QCOMPARE(sources.count(), sourceEnabled ? 1 : 0);
    if (sourceEnabled)
        QCOMPARE(sources.first().at(0).value<DownloadEntry>().uid, uid);
}

QTEST_MAIN(DownloadHistoryTest)
#include "tst_downloadhistory.moc"
