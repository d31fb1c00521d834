// The paged message list of the main window: page labels, sorting, paging
// keys, threads, automatic read and stale answers.

#include "MessageThreads.h"
#include "PageNumberBox.h"
#include "UiTestSupport.h"

#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QValidator>

using namespace quillbrook;
using namespace uitest;

namespace {

const QString accountId = QStringLiteral("a1");
const QString inbox = QStringLiteral("INBOX");

MailRecord row(qint64 uid, bool seen = true, const QByteArray& messageId = QByteArray(),
               QList<QByteArray> inReplyTo = {}, QList<QByteArray> references = {})
{
    MailRecord record;
    record.accountId = accountId;
    record.folder = inbox;
    record.storageFolder = inbox;
    record.uidValidity = 9;
    record.uid = uid;
    record.seen = seen;
    record.subject = QStringLiteral("件名 %1").arg(uid);
    record.messageId = messageId;
    record.inReplyTo = inReplyTo;
    record.references = references;
    record.date = QDateTime::fromSecsSinceEpoch(1700000000 + uid * 60, Qt::UTC);
    return record;
}

// A window showing INBOX of one account, with its pages answered by hand.
struct PagedWindow
{
    MainWindow window{false};
    QSignalSpy pages{&window, &MainWindow::pageRequested};
    QSignalSpy messages{&window, &MainWindow::messageRequested};

    PagedWindow()
    {
        window.setPagedListing(true);
        window.setAccounts({account(accountId, QStringLiteral("u@example.jp"))});
        window.applySnapshot(accountId, inbox, {folder(inbox, 3)}, {}, QString(), false);
    }

    MailQuery lastQuery() const { return pages.last().at(0).value<MailQuery>(); }

    void answer(qint64 total, const QList<MailRecord>& rows, const QString& error = QString())
    {
        MailPage page;
        page.query = lastQuery();
        page.total = total;
        page.messages = rows;
        page.error = error;
        window.showPage(page);
    }

    QTreeView* list() { return window.findChild<QTreeView*>(QStringLiteral("messageList")); }
    QString label(const char* name)
    {
        return window.findChild<QLabel*>(QLatin1String(name))->text();
    }
    PageNumberBox* pageBox()
    {
        return window.findChild<PageNumberBox*>(QStringLiteral("mailPage"));
    }
};

QList<MailRecord> rows(qint64 first, int count)
{
    QList<MailRecord> result;
    for (int i = 0; i < count; ++i)
        result.append(row(first + i));
    return result;
}

} // namespace

class MessageListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }
    void pageLabels_data();
    void pageLabels();
    void pageErrorKeepsRows();
    void staleAnswersDropped();
    void sortToggling();
    void pageBoxInput_data();
    void pageBoxInput();
    void pageKeysAtEdges();
    void threads_data();
    void threads();
    void automaticReadOnce();
    void nextUnreadCrossesPage();
    void shortcutsAreUnique();
    void singleKeysLeaveTextFieldsAlone();
};

void MessageListTest::pageLabels_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<bool>("boxEnabled");
    QTest::newRow("empty") << 0LL << 1 << 0 << QStringLiteral("0 - 0 / 0件")
                           << QStringLiteral("/ 1") << false;
    QTest::newRow("one page") << 100LL << 1 << 100 << QStringLiteral("1 - 100 / 100件")
                              << QStringLiteral("/ 1") << false;
    QTest::newRow("last of three")
        << 250LL << 3 << 50 << QStringLiteral("201 - 250 / 250件") << QStringLiteral("/ 3") << true;
    QTest::newRow("one more than a page")
        << 101LL << 2 << 1 << QStringLiteral("101 - 101 / 101件") << QStringLiteral("/ 2") << true;
}

void MessageListTest::pageLabels()
{
    QFETCH(qint64, total);
    QFETCH(int, page);
    QFETCH(int, count);
    QFETCH(QString, range);
    QFETCH(QString, pages);
    QFETCH(bool, boxEnabled);
    PagedWindow paged;
    MailPage answer;
    answer.query = paged.lastQuery();
    answer.query.page = page;
    answer.total = total;
    answer.messages = rows(1, count);
    paged.window.showPage(answer);
    QCOMPARE(paged.label("pageRange"), range);
    QCOMPARE(paged.label("pageCount"), pages);
    QCOMPARE(paged.pageBox()->isEnabled(), boxEnabled);
    QCOMPARE(paged.pageBox()->value(), page);
    QCOMPARE(paged.list()->model()->rowCount(), count);
}

void MessageListTest::pageErrorKeepsRows()
{
    PagedWindow paged;
    paged.answer(3, rows(1, 3));
    paged.window.requestPage(false);
    paged.answer(0, {}, QStringLiteral("ディスクI/Oエラー"));
    QCOMPARE(paged.list()->model()->rowCount(), 3);
    QCOMPARE(paged.window.statusBar()->currentMessage(),
             QStringLiteral("検索に失敗しました: ディスクI/Oエラー"));
}

void MessageListTest::staleAnswersDropped()
{
    PagedWindow paged;
    const MailQuery first = paged.lastQuery();
    paged.window.requestPage(false);
    // The answer to the older request arrives late.
    MailPage late;
    late.query = first;
    late.total = 5;
    late.messages = rows(1, 5);
    paged.window.showPage(late);
    QCOMPARE(paged.list()->model()->rowCount(), 0);
    // An answer for another folder is dropped too.
    MailPage other;
    other.query = paged.lastQuery();
    other.query.folder = QStringLiteral("Sent");
    other.total = 2;
    other.messages = rows(1, 2);
    paged.window.showPage(other);
    QCOMPARE(paged.list()->model()->rowCount(), 0);
    paged.answer(1, rows(7, 1));
    QCOMPARE(paged.list()->model()->rowCount(), 1);
}

void MessageListTest::sortToggling()
{
    PagedWindow paged;
    paged.answer(2, rows(1, 2));
    QHeaderView* header = paged.list()->header();
    QSignalSpy columns(&paged.window, &MainWindow::messageColumnsChanged);
    struct Click
    {
        int section;
        int column;
        Qt::SortOrder order;
    };
    // Starts at the date, descending.
    const Click clicks[] = {
        {6, 6, Qt::AscendingOrder}, {6, 6, Qt::DescendingOrder}, {0, 6, Qt::DescendingOrder},
        {3, 3, Qt::AscendingOrder}, {3, 3, Qt::DescendingOrder}, {5, 5, Qt::AscendingOrder},
    };
    for (const Click& click : clicks) {
        const int before = paged.pages.count();
        emit header->sectionClicked(click.section);
        QCOMPARE(header->sortIndicatorSection(), click.column);
        QCOMPARE(header->sortIndicatorOrder(), click.order);
        // Badge columns reload nothing; the others ask for the first page.
        QCOMPARE(paged.pages.count(), before + (click.section > 2 ? 1 : 0));
        if (click.section > 2) {
            QCOMPARE(columnForSortKey(paged.lastQuery().sortKey), click.column);
            QCOMPARE(paged.lastQuery().sortOrder, click.order);
            QCOMPARE(paged.lastQuery().page, 1);
        }
    }
    QCOMPARE(columns.count(), 6);
}

void MessageListTest::pageBoxInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("fixed");
    QTest::newRow("in range") << QStringLiteral("3") << int(QValidator::Acceptable)
                              << QStringLiteral("3");
    QTest::newRow("zero") << QStringLiteral("0") << int(QValidator::Intermediate)
                          << QStringLiteral("1");
    QTest::newRow("above") << QStringLiteral("9") << int(QValidator::Intermediate)
                           << QStringLiteral("5");
    QTest::newRow("letters") << QStringLiteral("12a") << int(QValidator::Invalid) << QString();
    QTest::newRow("minus") << QStringLiteral("-1") << int(QValidator::Invalid) << QString();
    QTest::newRow("full-width digit")
        << QStringLiteral("３") << int(QValidator::Invalid) << QString();
    QTest::newRow("empty") << QString() << int(QValidator::Intermediate) << QStringLiteral("1");
    QTest::newRow("too long for 64 bits") << QStringLiteral("123456789012345678901234567890")
                                          << int(QValidator::Intermediate) << QStringLiteral("5");
}

void MessageListTest::pageBoxInput()
{
    QFETCH(QString, input);
    QFETCH(int, state);
    QFETCH(QString, fixed);
    PageNumberBox box;
    box.setRange(1, 5);
    QString text = input;
    int position = text.size();
    QCOMPARE(int(box.validate(text, position)), state);
    if (state != int(QValidator::Invalid)) {
        box.fixup(text);
        QCOMPARE(text, fixed);
    }
}

void MessageListTest::pageKeysAtEdges()
{
    PagedWindow paged;
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    paged.answer(250, rows(1, 100));
    QTreeView* list = paged.list();
    list->setFocus();
    // Down on the last row of page 1 of 3 loads page 2 and selects its first row.
    list->setCurrentIndex(list->model()->index(99, 3));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(paged.lastQuery().page, 2);
    // Keys are swallowed while the page loads.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(paged.lastQuery().page, 2);
    MailPage second;
    second.query = paged.lastQuery();
    second.total = 250;
    second.messages = rows(101, 100);
    paged.window.showPage(second);
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(paged.window.currentMessage()->uid, 101);
    // Up on the first row of page 2 loads page 1 and selects its last row.
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(paged.lastQuery().page, 1);
    paged.answer(250, rows(1, 100));
    QCOMPARE(paged.window.currentMessage()->uid, 100);
    // Alt+Left on page 1 goes nowhere.
    const int before = paged.pages.count();
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(paged.pages.count(), before);
    // Alt+Right keeps the row position on the next page.
    list->setCurrentIndex(list->model()->index(4, 3));
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(paged.lastQuery().page, 2);
    MailPage again = second;
    again.query = paged.lastQuery();
    paged.window.showPage(again);
    QCOMPARE(list->currentIndex().row(), 4);
}

void MessageListTest::threads_data()
{
    QTest::addColumn<QList<MailRecord>>("records");
    QTest::addColumn<QVector<int>>("shown");
    const QByteArray a("a@x.jp"), b("b@x.jp"), c("c@x.jp"), d("d@x.jp");
    QTest::newRow("chain hangs flat under its first message")
        << QList<MailRecord>{row(1, true, a), row(2, true, b, {a}), row(3, true, c, {b})}
        << QVector<int>{-1, 0, 0};
    QTest::newRow("a message with two replies starts branches")
        << QList<MailRecord>{row(1, true, a), row(2, true, b, {a}), row(3, true, c, {b}),
                             row(4, true, d, {a})}
        << QVector<int>{-1, 0, 1, 0};
    QTest::newRow("ambiguous In-Reply-To falls back to References")
        << QList<MailRecord>{row(1, true, a), row(2, true, a), row(3, true, c),
                             row(4, true, d, {a}, {c, a})}
        << QVector<int>{-1, -1, -1, 2};
    QTest::newRow("self reference stays top-level")
        << QList<MailRecord>{row(1, true, a, {a}, {a})} << QVector<int>{-1};
    QTest::newRow("cycle is broken")
        << QList<MailRecord>{row(1, true, a, {b}), row(2, true, b, {a})} << QVector<int>{1, -1};
    QTest::newRow("invalid ids are ignored")
        << QList<MailRecord>{row(1, true, QByteArray("not an id")),
                             row(2, true, b, {QByteArray("not an id")})}
        << QVector<int>{-1, -1};
}

void MessageListTest::threads()
{
    QFETCH(QList<MailRecord>, records);
    QFETCH(QVector<int>, shown);
    QCOMPARE(displayParents(threadParents(records, records.size())), shown);
}

void MessageListTest::automaticReadOnce()
{
    PagedWindow paged;
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    action(paged.window, "autoReadAction")->setChecked(true);
    paged.answer(2, {row(1, false), row(2, false)});
    QSignalSpy automatic(&paged.window, &MainWindow::automaticFlagRequested);
    QSignalSpy manual(&paged.window, &MainWindow::messageFlagRequested);
    QTreeView* list = paged.list();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 3));
    QCOMPARE(automatic.count(), 1);
    QCOMPARE(automatic.first().at(1).toBool(), false);
    QCOMPARE(automatic.first().at(2).toBool(), true);
    // The row is now read: moving away and back marks nothing again.
    list->setCurrentIndex(list->model()->index(1, 3));
    list->setCurrentIndex(list->model()->index(0, 3));
    QCOMPARE(automatic.count(), 2);
    QCOMPARE(manual.count(), 0);
    // The folder's unread count followed.
    QStandardItem* inboxItem = findItem(folderModel(paged.window), accountId, inbox);
    QCOMPARE(inboxItem->text(), QStringLiteral("INBOX (1)"));
}

void MessageListTest::nextUnreadCrossesPage()
{
    PagedWindow paged;
    SystemSettings settings;
    settings.pageSize = 2;
    paged.window.applySettings(settings);
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    paged.answer(4, {row(1, true), row(2, false)});
    QTreeView* list = paged.list();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 3));
    action(paged.window, "nextUnreadAction")->trigger();
    QCOMPARE(paged.window.currentMessage()->uid, 2);
    // Nothing unread below on this page: the next page is loaded and its
    // first unread message selected.
    action(paged.window, "nextUnreadAction")->trigger();
    QCOMPARE(paged.lastQuery().page, 2);
    paged.answer(4, {row(3, true), row(4, false)});
    QCOMPARE(paged.window.currentMessage()->uid, 4);
    // And back again.
    action(paged.window, "previousUnreadAction")->trigger();
    QCOMPARE(paged.lastQuery().page, 1);
    paged.answer(4, {row(1, true), row(2, false)});
    QCOMPARE(paged.window.currentMessage()->uid, 2);
}

void MessageListTest::shortcutsAreUnique()
{
    MainWindow window(false);
    QHash<QString, QString> seen;
    const QList<QAction*> actions = window.findChildren<QAction*>();
    QVERIFY(actions.size() > 15);
    for (QAction* entry : actions) {
        for (const QKeySequence& key : entry->shortcuts()) {
            const QString text = key.toString(QKeySequence::PortableText);
            QVERIFY2(!seen.contains(text),
                     qPrintable(text + QStringLiteral(": ") + seen.value(text) +
                                QStringLiteral(" and ") + entry->objectName()));
            seen.insert(text, entry->objectName());
        }
    }
}

void MessageListTest::singleKeysLeaveTextFieldsAlone()
{
    PagedWindow paged;
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    paged.answer(3, {row(1, true), row(2, false), row(3, false)});
    QTreeView* list = paged.list();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 3));
    // In the list, N selects the next unread message.
    QTest::keyClick(list, Qt::Key_N);
    QCOMPARE(paged.window.currentMessage()->uid, 2);
    // Typed into the viewer's find field, the same keys are text.
    action(paged.window, "bodySearchAction")->trigger();
    auto* find = paged.window.findChild<QLineEdit*>(QStringLiteral("bodySearchText"));
    QTRY_VERIFY(find->hasFocus());
    QTest::keyClicks(find, QStringLiteral("n p"));
    QCOMPARE(find->text(), QStringLiteral("n p"));
    QCOMPARE(paged.window.currentMessage()->uid, 2);
    // An input method composing in the field: nothing fires either.
    QInputMethodEvent composing(QStringLiteral("かいぎ"), {});
    QCoreApplication::sendEvent(find, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("会議"));
    QCoreApplication::sendEvent(find, &commit);
    QTest::keyClick(find, Qt::Key_Space);
    QCOMPARE(find->text(), QStringLiteral("n p会議 "));
    QCOMPARE(paged.window.currentMessage()->uid, 2);
}

QTEST_MAIN(MessageListTest)
#include "tst_messagelist.moc"
