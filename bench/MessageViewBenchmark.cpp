// Cost of the message list and the viewer on the GUI thread:
//  1. a page of 100 and of 1,000 rows built and painted after the store's
//     answer (targets 50 ms each);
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

double paintPage(MainWindow& window, int rows, quint64 serial)
{
    MailPage page;
    page.query.accountId = QStringLiteral("bench");
    page.query.folder = QStringLiteral("INBOX");
    page.query.requestId = qint64(serial);
    page.query.pageSize = rows;
    page.query.page = 1;
    page.total = 100000;
    for (int i = 0; i < rows; ++i)
        page.messages.append(row(i + 1));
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
    window.setPagedListing(true);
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
    for (int rows : {100, 1000}) {
        QList<double> times;
        for (int round = 0; round < 9; ++round) {
            window.requestPage(false);
            times.append(paintPage(window, rows, serial));
        }
        std::sort(times.begin(), times.end());
        std::printf("page of %d rows built and painted: median %.1f ms (target 50 ms, %.2fx)\n",
                    rows, times.at(times.size() / 2), times.at(times.size() / 2) / 50.0);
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
