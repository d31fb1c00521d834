// The paged message list of the main window: page labels, sorting, paging
// keys, threads, automatic read and stale answers; and the keyboard shortcuts
// of every window the program opens.

#include "AboutDialog.h"
#include "AccountDialog.h"
#include "ComposeDialog.h"
#include "DownloadHistoryDialog.h"
#include "FolderChooserDialog.h"
#include "MessageThreads.h"
#include "PageNumberBox.h"
#include "SystemSettingsDialog.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QValidator>

using namespace quillbrook;
using namespace uitest;

namespace {

// Tests the main window's paged message list against page answers built by hand, along with the
// key bindings of each window. Helpers build MailRecord rows with predictable uids and dates.
// PagedWindow wraps a MainWindow whose pageRequested emissions are recorded, so each test can
// answer the newest query through showPage. The shortcut tests walk every live widget, gather keys
// per top-level window and compare them with the windowKeys table. Tests that send keys or move
// focus first show the window and wait for it to be exposed.
const QString accountId = QStringLiteral("a1");
const QString inbox = QStringLiteral("INBOX");

// Builds one INBOX record of the test account, with fields driven by the uid: the subject carries
// the uid, and the date is a fixed base plus one minute per uid, so row(3) is two minutes newer
// than row(1). uidValidity is 9 for every row. The defaults give a read message with no Message-ID
// and no thread headers.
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
    // Must stay declared before the spies: members are built in declaration order, so the window
    // exists when the spies connect to it, and the spies are destroyed before it.
    MainWindow window{false};
    QSignalSpy pages{&window, &MainWindow::pageRequested};
    QSignalSpy messages{&window, &MainWindow::messageRequested};

    // The spies are already connected when this body runs, so the request that setup triggers is
    // recorded. pageLabels calls lastQuery straight after construction, so construction must emit
    // at least one pageRequested.
    PagedWindow()
    {
        window.setAccounts({account(accountId, QStringLiteral("u@example.jp"))});
        window.applySnapshot(accountId, inbox, {folder(inbox, 3)}, {}, QString(), false);
    }

    // Argument 0 of the newest pageRequested emission; at least one request must have been
    // recorded, since last() on an empty spy is undefined.
    MailQuery lastQuery() const { return pages.last().at(0).value<MailQuery>(); }

    // Answers the newest request by copying its query, which is what lets showPage accept the
    // page. Answers that carry an older query or another folder are dropped, as
    // staleAnswersDropped checks.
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
    // Dereferences the lookup directly, so a wrong object name crashes the test instead of failing
    // it.
    QString label(const char* name)
    {
        return window.findChild<QLabel*>(QLatin1String(name))->text();
    }
    PageNumberBox* pageBox()
    {
        return window.findChild<PageNumberBox*>(QStringLiteral("mailPage"));
    }
};

// Read messages with consecutive uids from first to first + count - 1: rows(101, 100) gives uids
// 101 to 200, and a count of 0 gives an empty list.
QList<MailRecord> rows(qint64 first, int count)
{
    QList<MailRecord> result;
    for (int i = 0; i < count; ++i)
        result.append(row(first + i));
    return result;
}

// The windows where an action's shortcut can act: those of the widgets it
// was added to, a menu standing for the menu bar or menu that holds it.
QSet<QWidget*> windowsOf(QAction* action)
{
    QSet<QWidget*> windows;
    // An action with no associated widget adds no window, so its shortcut is counted nowhere.
    for (QWidget* widget : action->associatedWidgets()) {
        // The walk climbs through the menu's own action to the bar or parent menu that shows it.
        // Nested menus recurse until a non-menu widget is reached.
        if (auto* menu = qobject_cast<QMenu*>(widget))
            windows.unite(windowsOf(menu->menuAction()));
        else
            windows.insert(widget->window());
    }
    return windows;
}

// What a key acts on, for the failure message: class and object name, or
// the text where there is no name.
QString ownerName(const QObject* object, const QString& text = QString())
{
    // The class name includes the namespace. For example, an unnamed QPushButton with the text
    // "&Save" gives "QPushButton &Save"; a non-empty object name replaces the text.
    QString name = QString::fromLatin1(object->metaObject()->className());
    name.append(QLatin1Char(' '));
    name.append(object->objectName().isEmpty() ? text : object->objectName());
    return name;
}

// Every key that acts in each window, with what it acts on: actions,
// QShortcut objects, and the Alt mnemonics of menu bars, buttons, group boxes
// and labels with a buddy. A shortcut for the whole program counts in every
// window.
QHash<QWidget*, QMultiHash<QString, QString>> shortcutsByWindow()
{
    QHash<QWidget*, QMultiHash<QString, QString>> byWindow;
    QList<QPair<QKeySequence, QString>> everywhere;
    // Keys are stored as portable text such as "Ctrl+Shift+Up", the same spelling windowKeys uses.
    // Empty sequences are skipped, including the mnemonic of a text that has no ampersand.
    auto add = [&](QWidget* window, const QKeySequence& key, const QString& owner) {
        if (!key.isEmpty())
            byWindow[window].insert(key.toString(QKeySequence::PortableText), owner);
    };
    // Actions are collected in a set because one action can sit in the action lists of several
    // widgets. Visiting it once per widget would insert its key twice into the same window and
    // report a false duplicate.
    QSet<QAction*> actions;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        for (QAction* action : widget->actions())
            actions.insert(action);
        // Only direct children are searched, so each QShortcut is found once, through its parent,
        // even though allWidgets also visits every ancestor.
        for (QShortcut* shortcut :
             widget->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Program-wide shortcuts are held back and spread over all windows at the end, once
            // every window is known.
            if (shortcut->context() == Qt::ApplicationShortcut)
                everywhere.append({shortcut->key(), ownerName(shortcut)});
            else
                add(widget->window(), shortcut->key(), ownerName(shortcut));
        }
        // The else-if chain gives each widget at most one mnemonic source; only a menu bar
        // contributes one key per entry.
        if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            for (QAction* entry : bar->actions())
                add(bar->window(), QKeySequence::mnemonic(entry->text()),
                    ownerName(bar, entry->text()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            add(button->window(), QKeySequence::mnemonic(button->text()),
                ownerName(button, button->text()));
        } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            add(box->window(), QKeySequence::mnemonic(box->title()), ownerName(box, box->title()));
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()) {
            add(label->window(), QKeySequence::mnemonic(label->text()),
                ownerName(label, label->text()));
        }
    }
    // An action with several shortcuts contributes each of them.
    for (QAction* action : qAsConst(actions)) {
        for (const QKeySequence& key : action->shortcuts()) {
            if (action->shortcutContext() == Qt::ApplicationShortcut) {
                everywhere.append({key, ownerName(action, action->text())});
                continue;
            }
            for (QWidget* window : windowsOf(action))
                add(window, key, ownerName(action, action->text()));
        }
    }
    for (const auto& shortcut : qAsConst(everywhere)) {
        // Only top-level widgets count as windows. Popups such as menus are excluded, so they get
        // no row of their own.
        for (QWidget* window : widgets) {
            if (window->isWindow() && window->windowType() != Qt::Popup)
                add(window, shortcut.first, shortcut.second);
        }
    }
    return byWindow;
}

// Each window of the program and keys it must offer: a key not found means
// the walk missed where that window keeps its shortcuts, and a window with
// shortcuts but no row here fails the test.
struct WindowKeys
{
    // Name of the data row in shortcutsAreUnique.
    const char* row;
    // Compared with metaObject()->className(), so it includes the namespace.
    const char* className;
    // Written in portable text. An empty string requires no key, which leaves only the uniqueness
    // check.
    const char* keys; // separated by spaces
};

// Dialogs listed with no keys still need their row: any program-wide shortcut alone gives every
// window an entry, and an entry whose class is absent here fails.
const WindowKeys windowKeys[] = {
    {"main window", "quillbrook::MainWindow",
     "Ctrl+Z Ctrl+Y Alt+F Ctrl+F Ctrl+T N P Space F5 Ctrl+N Ctrl+R Del Ctrl+D Ctrl+E Esc "
     "R U I Shift+I Ctrl+Shift+V Ctrl+Shift+M Ctrl+Shift+Up Ctrl+Shift+Down "
     "Alt+E Alt+V Alt+M Alt+O Alt+T Alt+S Alt+H"},
    {"composer", "quillbrook::ComposeDialog", "Ctrl+E Ctrl+S Esc Ctrl+I Alt+F Alt+A"},
    {"account dialog", "quillbrook::AccountDialog", ""},
    {"system settings", "quillbrook::SystemSettingsDialog", ""},
    {"download history", "quillbrook::DownloadHistoryDialog", ""},
    {"about", "quillbrook::AboutDialog", ""},
    {"folder chooser", "quillbrook::FolderChooserDialog", ""},
};

} // namespace

class MessageListTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test function.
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
    void shortcutsAreUnique_data();
    void shortcutsAreUnique();
    void singleKeysLeaveTextFieldsAlone();
    void accessibleNames();
    void columnLayoutReportedOnceSettled();
};

// The expected labels imply 100 messages per page. For 250 messages on page 3, the range starts at
// (3 - 1) × 100 + 1 = 201 and ends at 201 + 50 - 1 = 250, over three pages. With one page, or
// none, the page box is disabled, and an empty folder still reports one page.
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
    // The answer is built by hand rather than with answer() so that its page can differ from the
    // requested one; the window is expected to show the page the answer names.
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
    // requestPage issues a newer query, and answer() copies it, so the failing answer is current
    // rather than stale. The failure is expected to keep the three earlier rows and put the error
    // text in the status bar.
    paged.window.requestPage(false);
    paged.answer(0, {}, QStringLiteral("ディスクI/Oエラー"));
    QCOMPARE(paged.list()->model()->rowCount(), 3);
    QCOMPARE(paged.window.statusBar()->currentMessage(),
             QStringLiteral("検索に失敗しました: ディスクI/Oエラー"));
}

void MessageListTest::staleAnswersDropped()
{
    PagedWindow paged;
    // Captured before requestPage, so it names the request that the next call supersedes.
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
    // After both drops, the window still accepts an answer to its current query.
    paged.answer(1, rows(7, 1));
    QCOMPARE(paged.list()->model()->rowCount(), 1);
}

void MessageListTest::sortToggling()
{
    PagedWindow paged;
    paged.answer(2, rows(1, 2));
    QHeaderView* header = paged.list()->header();
    // Created after the first answer, so only the clicks below are counted.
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
            // columnForSortKey maps the requested sort key back to a column, so the query sent
            // must agree with the indicator shown; each sort change restarts at page 1.
            QCOMPARE(columnForSortKey(paged.lastQuery().sortKey), click.column);
            QCOMPARE(paged.lastQuery().sortOrder, click.order);
            QCOMPARE(paged.lastQuery().page, 1);
        }
    }
    // One column report per click, including the badge click that requested no page.
    QCOMPARE(columns.count(), 6);
}

// With the range 1 to 5 set in pageBoxInput, out-of-range numbers and empty text are intermediate,
// and fixup clamps them: 0 and empty become 1, 9 becomes 5, and a number too long for 64 bits
// becomes 5. Anything but ASCII digits, including a minus sign or a full-width digit, is invalid
// and gets no fixup.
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
    // The cursor sits at the end of the text, as it would after typing.
    int position = text.size();
    QCOMPARE(int(box.validate(text, position)), state);
    // fixup is only expected to run on text the validator did not reject.
    if (state != int(QValidator::Invalid)) {
        box.fixup(text);
        QCOMPARE(text, fixed);
    }
}

void MessageListTest::pageKeysAtEdges()
{
    PagedWindow paged;
    // Key clicks and focus only take effect once the window is shown and exposed.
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
    // Kept in a variable so that its rows can be reused for the Alt+Right answer below.
    MailPage second;
    second.query = paged.lastQuery();
    second.total = 250;
    second.messages = rows(101, 100);
    paged.window.showPage(second);
    QCOMPARE(list->currentIndex().row(), 0);
    // The current message follows the selected row: row 0 of page 2 is uid 101.
    QCOMPARE(paged.window.currentMessage()->uid, 101);
    // Up on the first row of page 2 loads page 1 and selects its last row.
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(paged.lastQuery().page, 1);
    paged.answer(250, rows(1, 100));
    // The last of rows 1 to 100 is uid 100.
    QCOMPARE(paged.window.currentMessage()->uid, 100);
    // Alt+Left on page 1 goes nowhere.
    const int before = paged.pages.count();
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(paged.pages.count(), before);
    // Alt+Right keeps the row position on the next page.
    list->setCurrentIndex(list->model()->index(4, 3));
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(paged.lastQuery().page, 2);
    // Reuses the rows of page 2 under the newest query, so only the query decides whether the
    // answer is accepted.
    MailPage again = second;
    again.query = paged.lastQuery();
    paged.window.showPage(again);
    QCOMPARE(list->currentIndex().row(), 4);
}

// Each expected vector gives, per record, the index of the row it is shown under, or -1 for a
// top-level row. A single chain shows every reply under its first message. When a message has two
// replies, each reply heads a branch: in the second case, record 3 stays under record 2, which has
// index 1.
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
    // Records 0 and 1 share the id a, so a reply to a cannot be placed by In-Reply-To. References
    // is tried instead, and c, record 2, becomes the parent.
    QTest::newRow("ambiguous In-Reply-To falls back to References")
        << QList<MailRecord>{row(1, true, a), row(2, true, a), row(3, true, c),
                             row(4, true, d, {a}, {c, a})}
        << QVector<int>{-1, -1, -1, 2};
    QTest::newRow("self reference stays top-level")
        << QList<MailRecord>{row(1, true, a, {a}, {a})} << QVector<int>{-1};
    // Here a replies to b and b replies to a; record 1 is made top-level and record 0 hangs under
    // it.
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
    // The expectations describe the result after both calls, so flattening a chain is part of what
    // is checked.
    QCOMPARE(displayParents(threadParents(records, records.size())), shown);
}

void MessageListTest::automaticReadOnce()
{
    PagedWindow paged;
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    // Automatic reading is switched on before the page arrives.
    action(paged.window, "autoReadAction")->setChecked(true);
    paged.answer(2, {row(1, false), row(2, false)});
    // Both spies start after the answer, so only selection changes are counted.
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
    // Two messages per page over four messages gives two pages, with the unread message at the
    // bottom of each page.
    settings.pageSize = 2;
    paged.window.applySettings(settings);
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    paged.answer(4, {row(1, true), row(2, false)});
    QTreeView* list = paged.list();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 3));
    // From read uid 1, the next unread message on the same page is uid 2.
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
    // Previous unread finds only read uid 3 above uid 4 on page 2, so page 1 is loaded and uid 2
    // is selected there.
    QCOMPARE(paged.lastQuery().page, 1);
    paged.answer(4, {row(1, true), row(2, false)});
    QCOMPARE(paged.window.currentMessage()->uid, 2);
}

// Turns each windowKeys entry into a data row: the class name and its required keys split on
// spaces, where SkipEmptyParts turns an empty key string into an empty list.
void MessageListTest::shortcutsAreUnique_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("keys");
    for (const WindowKeys& row : windowKeys)
        QTest::newRow(row.row) << QString::fromLatin1(row.className)
                               << QString::fromLatin1(row.keys).split(QLatin1Char(' '),
                                                                      Qt::SkipEmptyParts);
}

void MessageListTest::shortcutsAreUnique()
{
    QFETCH(QString, window);
    QFETCH(QStringList, keys);
    // Every window at once, as the controller parents them: the composer and
    // the dialogs are windows of their own inside the main window's tree.
    MainWindow main(false);
    // Parented to main, these dialogs are deleted with it at the end of each row. They are never
    // shown, because the walk only needs them to exist.
    new ComposeDialog(ComposeData(), &main, true, true);
    new AccountDialog(&main);
    new SystemSettingsDialog(SystemSettings(), QString(), &main);
    new DownloadHistoryDialog(&main);
    new AboutDialog(&main);
    new FolderChooserDialog(QStringLiteral("フォルダへ移動"), {}, &main);

    const QHash<QWidget*, QMultiHash<QString, QString>> byWindow = shortcutsByWindow();
    QStringList known;
    for (const WindowKeys& row : windowKeys)
        known.append(QString::fromLatin1(row.className));
    QMultiHash<QString, QString> shortcuts;
    for (auto entry = byWindow.cbegin(); entry != byWindow.cend(); ++entry) {
        // Only this program's windows, not leftovers of earlier test functions.
        const QObject* owner = entry.key();
        // Climbs the QObject parents; a window that never reaches main ends at null and is
        // skipped.
        while (owner && owner != &main)
            owner = owner->parent();
        if (!owner)
            continue;
        const QString className = QLatin1String(entry.key()->metaObject()->className());
        // Any window under main that holds at least one key must have a row in windowKeys; the
        // class name is the failure message.
        QVERIFY2(known.contains(className), qPrintable(className));
        // If two windows of the same class were found, the last one visited would replace the
        // earlier one.
        if (className == window)
            shortcuts = entry.value();
    }
    for (const QString& key : shortcuts.uniqueKeys()) {
        const QStringList owners = shortcuts.values(key);
        // Within a window each key may have one owner; the failure message lists the key with all
        // its owners.
        QVERIFY2(owners.size() == 1,
                 qPrintable(key + QStringLiteral(": ") + owners.join(QStringLiteral(", "))));
    }
    // A required key that is absent fails with the key named. So does a window class that was
    // never found, which leaves shortcuts empty.
    for (const QString& key : qAsConst(keys))
        QVERIFY2(shortcuts.contains(key), qPrintable(window + QStringLiteral(" lacks ") + key));
}

void MessageListTest::singleKeysLeaveTextFieldsAlone()
{
    PagedWindow paged;
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    // Rows 2 and 3 are unread, so N has a target, and a wrongly fired N would move on to uid 3.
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
    // N, P and Space are also single-key shortcuts of the main window. Typed here, they must land
    // as text while the selection stays on uid 2.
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

// A screen reader names every part of the window that shows no text of its
// own, and reads a badge's meaning instead of its glyph.
void MessageListTest::accessibleNames()
{
    PagedWindow paged;
    paged.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paged.window));
    MailRecord flagged = row(1, false);
    flagged.important = true;
    paged.answer(2, {flagged, row(2)});

    // Object names paired with the accessible names those widgets must report; each name must be
    // found in the window.
    const QList<QPair<const char*, QString>> named = {
        {"folderTree", QStringLiteral("フォルダ一覧")},
        {"messageList", QStringLiteral("メール一覧")},
        {"mailFilter", QStringLiteral("フィルタ文字列")},
        {"mailPage", QStringLiteral("ページ番号")},
        {"previousPage", QStringLiteral("前のページ")},
        {"nextPage", QStringLiteral("次のページ")},
        {"bodySearchText", QStringLiteral("本文内を検索")},
    };
    for (const auto& [objectName, name] : named) {
        QWidget* widget = paged.window.findChild<QWidget*>(QLatin1String(objectName));
        QVERIFY2(widget, objectName);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(accessible, objectName);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    // The view lays its rows out lazily; the accessible table reads them.
    paged.list()->doItemsLayout();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(paged.list());
    QVERIFY(list && list->tableInterface());
    // Returns an empty string for a cell the table does not provide, so a missing cell fails the
    // comparison rather than crashing.
    const auto cellText = [&](int row, int column) {
        QAccessibleInterface* cell = list->tableInterface()->cellAt(row, column);
        return cell ? cell->text(QAccessible::Name) : QString();
    };
    // Columns 0 to 2 are badges read out as words: row 0 is the important, unread record and row 1
    // the plain read one. Column 3 is the subject text.
    QCOMPARE(cellText(0, 0), QStringLiteral("重要"));
    QCOMPARE(cellText(0, 1), QStringLiteral("未読"));
    QCOMPARE(cellText(1, 0), QStringLiteral("重要ではない"));
    QCOMPARE(cellText(1, 1), QStringLiteral("既読"));
    QCOMPARE(cellText(1, 2), QStringLiteral("添付なし"));
    QCOMPARE(cellText(0, 3), QStringLiteral("件名 1"));
}

// Dragging a column edge resizes it once per pixel; the layout is reported
// (and written to the settings) once, when the columns have settled.
void MessageListTest::columnLayoutReportedOnceSettled()
{
    PagedWindow paged;
    paged.answer(2, rows(1, 2));
    QHeaderView* header = paged.list()->header();
    QSignalSpy columns(&paged.window, &MainWindow::messageColumnsChanged);
    // Section 3 starts at its current width; sixty one-pixel steps follow without the event loop
    // running.
    const int width = header->sectionSize(3);
    for (int step = 1; step <= 60; ++step)
        header->resizeSection(3, width + step);
    // Nothing may be reported while resizing goes on without the event loop running.
    QCOMPARE(columns.count(), 0);
    // QTRY_COMPARE runs the event loop until the single delayed report arrives.
    QTRY_COMPARE(columns.count(), 1);
    // Waiting a further 700 ms shows that no second report follows the settled one.
    QTest::qWait(700);
    QCOMPARE(columns.count(), 1);
    QCOMPARE(header->sectionSize(3), width + 60);
}

// Creates the application object and runs each private slot as a test function. The moc include
// supplies the meta-object for the Q_OBJECT class defined in this source file.
QTEST_MAIN(MessageListTest)
#include "tst_messagelist.moc"
