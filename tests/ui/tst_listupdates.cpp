// The message list updates in place: a new page, a flag echo or new mail
// changes only the rows of the messages concerned, so the reader's place
// (current row, selection, scroll positions, expanded threads, the message
// shown) survives every refresh.

#include "MessageListModel.h"
#include "MessageThreads.h"
#include "UiTestSupport.h"

#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

using namespace quillbrook;
using namespace uitest;

namespace {

// Account and folder shared by every record built here; the list window shows this folder.
const QString accountId = QStringLiteral("a1");
const QString inbox = QStringLiteral("INBOX");

// Every record is seen by default. Its date is 60 seconds per UID after a fixed epoch second, so a
// higher UID is newer; UID 3 is dated 1700000180. find and shape rely on the subject pattern.
MailRecord message(qint64 uid)
{
    MailRecord record;
    record.accountId = accountId;
    record.folder = inbox;
    record.storageFolder = inbox;
    record.uidValidity = 9;
    record.uid = uid;
    record.seen = true;
    record.subject = QStringLiteral("件名 %1").arg(uid);
    record.date = QDateTime::fromSecsSinceEpoch(1700000000 + uid * 60, Qt::UTC);
    return record;
}

// A page written as "3 1* 2>1": UIDs in list order, "*" unread, "!" important,
// ">n" shown under the row of UID n.
struct Page
{
    // Records in list order.
    QList<MailRecord> records;
    // Parallel to records: the index in records of the row each record is shown under, or -1 for a
    // top-level row.
    QVector<int> parents;
};

// "3 2>1 1" gives UIDs 3, 2, 1 with parents [-1, 2, -1]; UID 1 sits at index 2. Parents are
// resolved only after all tokens are read, so a parent may come later in the list. A token without
// an arrow keeps parent 0, which matches no record as long as the spec has no UID 0. A parent UID
// missing from the spec also gives -1.
Page page(const QString& spec)
{
    Page result;
    QList<qint64> parentUids;
    for (QString token : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        qint64 parent = 0;
        const int arrow = token.indexOf(QLatin1Char('>'));
        if (arrow >= 0) {
            parent = token.mid(arrow + 1).toLongLong();
            token = token.left(arrow);
        }
        MailRecord record = message(0);
        // Flags are read from the token before the markers are stripped from it.
        record.seen = !token.contains(QLatin1Char('*'));
        record.important = token.contains(QLatin1Char('!'));
        token.remove(QLatin1Char('*')).remove(QLatin1Char('!'));
        // UID, subject and date come from the bare number; the other fields stay as message(0) set
        // them.
        const MailRecord plain = message(token.toLongLong());
        record.uid = plain.uid;
        record.subject = plain.subject;
        record.date = plain.date;
        result.records << record;
        parentUids << parent;
    }
    for (qint64 parent : parentUids) {
        int index = -1;
        // If a UID appears twice, the last match wins.
        for (int i = 0; i < result.records.size(); ++i) {
            if (result.records.at(i).uid == parent)
                index = i;
        }
        result.parents << index;
    }
    return result;
}

// The tree as "3 1(2) 4", read back from the model's cells.
QString shape(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex())
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex cell = model.index(row, MessageListModel::SubjectColumn, parent);
        // Everything after the first space of "件名 N" is the UID. The important mark is never
        // written back, so "3!" reads as "3".
        QString text = cell.data().toString().section(QLatin1Char(' '), 1);
        if (!model.index(row, MessageListModel::UnreadColumn, parent)
                 .data(MessageListModel::SeenRole)
                 .toBool())
            text += QLatin1Char('*');
        // Children hang under column 0 of their parent row and are read recursively; a thread of 1
        // with child 2 reads "1(2)".
        const QModelIndex first = model.index(row, 0, parent);
        if (model.rowCount(first) > 0)
            text += QLatin1Char('(') + shape(model, first) + QLatin1Char(')');
        rows << text;
    }
    return rows.join(QLatin1Char(' '));
}

QModelIndex find(const QAbstractItemModel& model, qint64 uid)
{
    // Exact match on the subject text at any depth, starting from the subject column of row 0.
    // value(0) gives an invalid index when nothing matches.
    const QModelIndexList found =
        model.match(model.index(0, MessageListModel::SubjectColumn), Qt::DisplayRole,
                    QStringLiteral("件名 %1").arg(uid), 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

// A window showing INBOX of one account, its pages answered by hand.
struct Window
{
    // Declared before the spies because members are built in declaration order and the spies
    // connect to this window.
    MainWindow window{false};
    QSignalSpy pages{&window, &MainWindow::pageRequested};
    QSignalSpy messages{&window, &MainWindow::messageRequested};

    Window()
    {
        window.setAccounts({account(accountId, QStringLiteral("u@example.jp"))});
        // Making INBOX current here requests the first page, so answer has a query to reply to.
        window.applySnapshot(accountId, inbox, {folder(inbox, 0)}, {}, QString(), false);
    }

    // Replies to the most recent page request with its own query and a total equal to the row
    // count; at least one request must have been recorded.
    void answer(const QList<MailRecord>& rows)
    {
        MailPage result;
        result.query = pages.last().at(0).value<MailQuery>();
        result.total = rows.size();
        result.messages = rows;
        window.showPage(result);
    }

    QTreeView* list() { return window.findChild<QTreeView*>(QStringLiteral("messageList")); }
    QTextBrowser* body() { return window.findChild<QTextBrowser*>(QStringLiteral("messageBody")); }
};

} // namespace

class ListUpdatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }

    void pagesApplyInPlace_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        // Matched through each dataChanged signal's record index, so a UID counts once however
        // many signals it gets.
        QTest::addColumn<QList<qint64>>("changed"); // UIDs whose rows report a change
        QTest::addColumn<qint64>("kept");           // a row held across the update
        QTest::addColumn<bool>("keptValid");

        QTest::newRow("nothing changed") << "3 2 1"
                                         << "3 2 1"
                                         << "3 2 1" << 0 << 0 << QList<qint64>{} << 2LL << true;
        QTest::newRow("one flag") << "3 2 1"
                                  << "3 2* 1"
                                  << "3 2* 1" << 0 << 0 << QList<qint64>{2} << 2LL << true;
        // 3 becomes important and 2 becomes read at once. Both report a change, and the shape does
        // not show the important mark.
        QTest::newRow("important and read at once")
            << "3 2* 1"
            << "3! 2 1"
            << "3 2 1" << 0 << 0 << QList<qint64>{3, 2} << 1LL << true;
        QTest::newRow("new mail on top") << "3 2 1"
                                         << "4* 3 2 1"
                                         << "4* 3 2 1" << 1 << 0 << QList<qint64>{} << 2LL << true;
        QTest::newRow("message gone") << "3 2 1"
                                      << "3 1"
                                      << "3 1" << 0 << 1 << QList<qint64>{} << 1LL << true;
        QTest::newRow("the held message gone")
            << "3 2 1"
            << "3 1"
            << "3 1" << 0 << 1 << QList<qint64>{} << 2LL << false;
        // No UID is shared, so all three rows go and three come, and the held index is lost.
        QTest::newRow("a page further on") << "3 2 1"
                                           << "6 5 4"
                                           << "6 5 4" << 3 << 3 << QList<qint64>{} << 2LL << false;
        QTest::newRow("thread unchanged") << "3 2>1 1"
                                          << "3 2>1 1"
                                          << "3 1(2)" << 0 << 0 << QList<qint64>{} << 2LL << true;
        // 2 leaves the top level and comes back as a child of 1: one row removed, one inserted.
        QTest::newRow("reply joins a thread")
            << "3 2 1"
            << "3 2>1 1"
            << "3 1(2)" << 1 << 1 << QList<qint64>{} << 1LL << true;
        QTest::newRow("new reply inside an open thread")
            << "3 2>1 1"
            << "4>1 3 2>1 1"
            << "3 1(4 2)" << 1 << 0 << QList<qint64>{} << 2LL << true;
        // With 1 gone its reply 2 returns to the top level: one row leaves and one arrives, and 3
        // keeps its item.
        QTest::newRow("thread parent gone") << "3 2>1 1"
                                            << "3 2"
                                            << "3 2" << 1 << 1 << QList<qint64>{} << 3LL << true;
        // A row that moves is taken out and put back: its old index goes, and
        // the window finds its message again by identity.
        QTest::newRow("order reversed, a row that stays")
            << "3 2 1"
            << "1 2 3"
            << "1 2 3" << 2 << 2 << QList<qint64>{} << 3LL << true;
        QTest::newRow("order reversed, a row that moves")
            << "3 2 1"
            << "1 2 3"
            << "1 2 3" << 2 << 2 << QList<qint64>{} << 1LL << false;
    }

    void pagesApplyInPlace()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, shape);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(QList<qint64>, changed);
        QFETCH(qint64, kept);
        QFETCH(bool, keptValid);

        MessageListModel model;
        const Page first = page(before);
        model.setMessages(first.records, first.parents);
        const QPersistentModelIndex held = find(model, kept);
        QVERIFY(held.isValid());

        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        int layouts = 0;
        // Counted so the test can require that no layout change is used, only row and data
        // signals.
        connect(&model, &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
        const Page second = page(after);
        model.setMessages(second.records, second.parents);

        QCOMPARE(::shape(model), shape);
        int rowsInserted = 0;
        for (const QList<QVariant>& signal : qAsConst(insertions))
            rowsInserted += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        int rowsRemoved = 0;
        for (const QList<QVariant>& signal : qAsConst(removals))
            rowsRemoved += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        QCOMPARE(rowsInserted, inserted);
        QCOMPARE(rowsRemoved, removed);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(layouts, 0);
        QSet<qint64> changedUids;
        for (const QList<QVariant>& signal : qAsConst(changes)) {
            const QModelIndex cell = signal.at(0).toModelIndex();
            // The record index maps into messages(), which already holds the second page.
            const int index = cell.data(MessageListModel::RecordIndexRole).toInt();
            changedUids.insert(model.messages().value(index).uid);
        }
        // Rows that came or moved are new items and report no change; rows
        // that stayed report one only when their message changed.
        QCOMPARE(changedUids, QSet<qint64>(changed.cbegin(), changed.cend()));
        // When it survives, the held index must still name the same message both by its text and
        // by its record index.
        QCOMPARE(held.isValid(), keptValid);
        if (keptValid) {
            QCOMPARE(held.data().toString(), QStringLiteral("件名 %1").arg(kept));
            const int index = held.data(MessageListModel::RecordIndexRole).toInt();
            QCOMPARE(model.messages().value(index).uid, kept);
        }
    }

    // Arrow keys pass over rows without loading or marking any of them; the
    // row where the cursor rests is loaded (and read) once. A click loads at
    // once.
    void keyboardLoadsWhereTheCursorRests()
    {
        Window shown;
        shown.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        // Automatic reading is on, so a loaded unread row also asks for a flag change.
        action(shown.window, "autoReadAction")->setChecked(true);
        QSignalSpy reads(&shown.window, &MainWindow::automaticFlagRequested);
        QList<MailRecord> rows;
        // Ten unread rows, UIDs 10 down to 1, so row 0 is UID 10.
        for (qint64 uid = 10; uid >= 1; --uid) {
            rows << message(uid);
            rows.last().seen = false;
        }
        shown.window.requestPage(true);
        shown.answer(rows);
        shown.list()->setFocus();
        // Setting the current row directly, as a click does, loads UID 10 at once: one message
        // request and one read.
        shown.list()->setCurrentIndex(shown.list()->model()->index(0, 3));
        QCOMPARE(shown.messages.count(), 1);
        QCOMPARE(reads.count(), 1);

        // Five presses move from UID 10 to UID 5; the rows passed over are neither loaded nor
        // marked.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(shown.list(), Qt::Key_Down);
        QCOMPARE(shown.list()->currentIndex().data().toString(), QStringLiteral("件名 5"));
        QCOMPARE(shown.messages.count(), 1);
        QCOMPARE(reads.count(), 1);
        // Only after a pause does UID 5 load and get marked, once.
        QTRY_COMPARE(shown.messages.count(), 2);
        QCOMPARE(shown.messages.last().at(0).value<MailRecord>().uid, 5);
        QCOMPARE(reads.count(), 2);
        QCOMPARE(reads.last().at(0).value<MailRecord>().uid, 5);
        // Waiting longer brings no second load of the same row.
        QTest::qWait(300);
        QCOMPARE(shown.messages.count(), 2);
    }

    // A refresh that brings the same page back (as after every sync and
    // flag echo) leaves the reader where they were: the message, the place
    // in its body, the place in the list and the open thread.
    void refreshKeepsTheReadersPlace()
    {
        Window shown;
        shown.window.resize(900, 500);
        shown.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QAction* threads = action(shown.window, "threadAction");
        threads->setChecked(true);

        QList<MailRecord> rows;
        // Sixty rows, UIDs 60 down to 1, so index i holds UID 60 - i: rows[59] is UID 1, rows[58]
        // is UID 2 and rows.at(30) is UID 30.
        for (qint64 uid = 60; uid >= 1; --uid)
            rows << message(uid);
        // UID 2 answers UID 1; the reader opens that thread below.
        rows[59].messageId = "one@example.jp";
        rows[58].messageId = "two@example.jp";
        rows[58].inReplyTo = {"one@example.jp"};
        // Asked for before the page arrives: once the page comes back, UID 30 with validity 9
        // becomes current and loads, giving the single message request.
        shown.window.revealMessage(accountId, inbox, 9, 30, inbox);
        shown.answer(rows);
        QCOMPARE(shown.messages.count(), 1);
        MailRecord loaded = rows.at(30);
        QCOMPARE(loaded.uid, 30);
        QStringList lines;
        for (int i = 0; i < 400; ++i)
            lines << QStringLiteral("本文の%1行目").arg(i);
        // Four hundred lines give the body a scroll range large enough to test a middle position.
        loaded.bodyParts = {{QStringLiteral("text/plain"), lines.join(QLatin1Char('\n'))}};
        shown.window.showLoadedMessage(loaded, QString());

        // UID 1 is the thread's root because 2 replies to it; it is expanded through column 0.
        const QModelIndex thread = find(*shown.list()->model(), 1);
        shown.list()->expand(thread.siblingAtColumn(0));
        QScrollBar* bodyBar = shown.body()->verticalScrollBar();
        QTRY_VERIFY(bodyBar->maximum() > 1000);
        bodyBar->setValue(bodyBar->maximum() / 2);
        const int bodyPosition = bodyBar->value();
        QScrollBar* listBar = shown.list()->verticalScrollBar();
        QVERIFY(listBar->maximum() > 10);
        listBar->setValue(listBar->maximum());
        const int listPosition = listBar->value();
        const QString shownText = shown.body()->toPlainText();

        QSignalSpy removals(shown.list()->model(), &QAbstractItemModel::rowsRemoved);
        // A sync finishes: the same page comes back, once with a new
        // message on top.
        shown.window.requestPage(false);
        shown.answer(rows);
        rows.prepend(message(61));
        rows.first().seen = false;
        shown.window.requestPage(false);
        shown.answer(rows);

        // No row may be removed and no message reloaded. The current row, both scroll positions
        // and the open thread, looked up again by UID, must be as the reader left them.
        QCOMPARE(removals.count(), 0);
        QCOMPARE(shown.messages.count(), 1);
        QCOMPARE(shown.list()->currentIndex().data().toString(), QStringLiteral("件名 30"));
        QCOMPARE(shown.body()->toPlainText(), shownText);
        QCOMPARE(bodyBar->value(), bodyPosition);
        QCOMPARE(listBar->value(), listPosition);
        QVERIFY(shown.list()->isExpanded(find(*shown.list()->model(), 1).siblingAtColumn(0)));
    }
};

QTEST_MAIN(ListUpdatesTest)
#include "tst_listupdates.moc"
