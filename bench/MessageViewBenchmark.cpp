// Cost of the message list and the viewer on the GUI thread:
//  1. a page of 100 and of 1,000 rows built and painted after the store's
//     answer, each replacing a page of other messages (targets 50 ms each);
//     the same pages applied again unchanged, as after every sync (target
//     5 ms for 1,000 rows), and a page of 100 that differs in one flag or in
//     one new message on top (target 1 ms), with the rows removed;
//  2. showing a 10 MB body and a body of one 5 MB line, with an event-loop
//     latency probe that prints the longest stall (target 100 ms).
// Usage: message-view-benchmark

#include "MainWindow.h"
#include "MessageViewer.h"
#include "SafeBodyView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

using namespace quillbrook;

namespace {

MailRecord row(qint64 uid)
{
    MailRecord record;
    record.accountId = QStringLiteral("bench");
    record.folder = QStringLiteral("INBOX");
    record.storageFolder = record.folder;
    record.uidValidity = 1;
    record.uid = uid;
    record.seen = uid % 3 != 0;
    record.important = uid % 17 == 0;
    record.subject =
        QStringLiteral("【お知らせ】定例会議の議事録 第%1回 (Re: meeting notes)").arg(uid);
    record.fromName = QStringLiteral("鈴木 一郎");
    record.fromAddress = QStringLiteral("suzuki%1@example.jp").arg(uid % 50);
    record.date = QDateTime::fromSecsSinceEpoch(1700000000 - uid * 600, Qt::UTC);
    if (uid % 5 == 0)
        record.attachments.append({QStringLiteral("2"), QStringLiteral("資料.pdf"), QString()});
    return record;
}

// Runs `work` from the event loop and returns the longest gap between ticks
// of a 5 ms probe timer, until `done` holds and half a second more.
double longestStall(const std::function<void()>& work, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    bool started = false;
    QTimer::singleShot(20, [&] {
        work();
        started = true;
    });
    qint64 finished = -1;
    while (finished < 0 || clock.nsecsElapsed() < finished + 500000000LL) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (finished < 0 && started && done())
            finished = clock.nsecsElapsed();
    }
    return std::max(longest, clock.nsecsElapsed() - last) / 1e6;
}

QList<MailRecord> rowsFrom(qint64 first, int count)
{
    QList<MailRecord> rows;
    for (int i = 0; i < count; ++i)
        rows.append(row(first + i));
    return rows;
}

double paintPage(MainWindow& window, const QList<MailRecord>& rows, quint64 serial)
{
    MailPage page;
    page.query.accountId = QStringLiteral("bench");
    page.query.folder = QStringLiteral("INBOX");
    page.query.requestId = qint64(serial);
    page.query.pageSize = rows.size();
    page.query.page = 1;
    page.total = 100000;
    page.messages = rows;
    auto* list = window.findChild<QTreeView*>(QStringLiteral("messageList"));
    QElapsedTimer clock;
    clock.start();
    window.showPage(page);
    list->viewport()->repaint();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    registerMetaTypes();
    MainWindow window(false);
    Account account;
    account.id = QStringLiteral("bench");
    account.email = QStringLiteral("bench@example.jp");
    window.setAccounts({account});
    MailFolder inbox;
    inbox.name = QStringLiteral("INBOX");
    inbox.separator = QLatin1Char('/');
    quint64 serial = 0;
    QObject::connect(&window, &MainWindow::pageRequested,
                     [&](const MailQuery& query) { serial = quint64(query.requestId); });
    window.applySnapshot(account.id, inbox.name, {inbox}, {}, QString(), false);
    window.show();
    auto* list = window.findChild<QTreeView*>(QStringLiteral("messageList"));
    int removed = 0;
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    const auto median = [](QList<double> times) {
        std::sort(times.begin(), times.end());
        return times.at(times.size() / 2);
    };
    for (int rows : {100, 1000}) {
        QList<double> fresh, unchanged;
        for (int round = 0; round < 9; ++round) {
            // Every other round shows other messages, so that each first
            // application builds every row.
            const QList<MailRecord> page = rowsFrom(round % 2 == 0 ? 1 : 1000001, rows);
            window.requestPage(false);
            fresh.append(paintPage(window, page, serial));
            window.requestPage(false);
            unchanged.append(paintPage(window, page, serial));
        }
        std::printf("page of %d rows built and painted: median %.1f ms (target 50 ms, %.2fx)\n",
                    rows, median(fresh), median(fresh) / 50.0);
        const double target = rows == 1000 ? 5.0 : 1.0;
        std::printf("page of %d rows applied again unchanged: median %.2f ms (target %.0f ms, "
                    "%.2fx)\n",
                    rows, median(unchanged), target, median(unchanged) / target);
    }
    for (const char* change : {"one flag", "one new message on top"}) {
        const QList<MailRecord> before = rowsFrom(1, 100);
        QList<double> times;
        int removals = 0;
        for (int round = 0; round < 9; ++round) {
            window.requestPage(false);
            paintPage(window, before, serial);
            QList<MailRecord> after = before;
            if (QByteArray(change) == "one flag") {
                after[50].seen = !after[50].seen;
            } else {
                // The last row moves on to the next page.
                after.prepend(row(0));
                after.removeLast();
            }
            removed = 0;
            window.requestPage(false);
            times.append(paintPage(window, after, serial));
            removals = removed;
        }
        std::printf("page of 100 rows with %s: median %.2f ms (target 1 ms, %.2fx), %d row(s) "
                    "removed\n",
                    change, median(times), median(times) / 1.0, removals);
    }

    MessageViewer viewer;
    viewer.resize(800, 600);
    viewer.show();
    QString lines;
    while (lines.size() < 10 * 1024 * 1024)
        lines += QStringLiteral("本文の行です。This is a line of the body with a link "
                                "https://example.jp/path?q=%1 and some more text.\n")
                     .arg(lines.size());
    QString oneLine(5 * 1024 * 1024, QLatin1Char('x'));
    for (int i = 0; i < oneLine.size(); i += 997)
        oneLine[i] = QLatin1Char(' ');
    for (const auto& [name, text] :
         {std::pair<const char*, QString>{"10 MB body", lines}, {"5 MB single line", oneLine}}) {
        MailRecord message = row(1);
        message.bodyParts.append({QStringLiteral("text/plain"), text});
        auto* body = viewer.findChild<SafeBodyView*>(QStringLiteral("messageBody"));
        QElapsedTimer total;
        total.start();
        const double stall =
            longestStall([&] { viewer.showMessage(message); }, [&] { return !body->isLoading(); });
        std::printf("%s: longest GUI stall %.0f ms (target 100 ms, %.2fx); whole body in %.1f s\n",
                    name, stall, stall / 100.0, (total.elapsed() - 500) / 1000.0);
    }
    return 0;
}
