// Start-up and folder-tree cost of the user interface with many folders.
//  1. One tree rebuild of 5,000 folders (a snapshot of other folders applied
//     to the window), median of 15; target 50 ms. Beside it the same
//     snapshot applied again unchanged.
//  2. One folder's unread count changing in a tree of 20 accounts x 500
//     folders (a snapshot of that account), median of 15; target 1 ms.
//  3. 20 messages read with the arrow keys, each resting long enough to be
//     read and its flag echoed back by a snapshot, in an account of 2,000
//     folders: the longest GUI stall; target 16 ms.
//  4. Start-up of the window and the controller on a database of 20 accounts
//     with 500 cached folders each, until the tree holding every folder has
//     been painted; beside it the store alone answering the same 20 folder
//     loads. The difference is the interface's share; target 300 ms.
//
// Usage: folder-tree-benchmark [--rebuild-only] [work directory, default: a
// temporary one; a database left there is reused]

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace quillbrook;

namespace {

// Builds `count` folders by cycling through four top-level names. Each folder sits under a middle
// level shared by 40 consecutive indices. For example i = 41 gives `project + "/1/案件-41"` with
// unread 41 % 7 = 6. Unread counts therefore run 0 to 6, and a `count` of zero or less yields an
// empty list.
QList<MailFolder> manyFolders(int count, const QString& project = QStringLiteral("プロジェクト"))
{
    QList<MailFolder> folders;
    const QStringList tops{QStringLiteral("INBOX"), project, QStringLiteral("Lists"),
                           QStringLiteral("Archive")};
    for (int i = 0; folders.size() < count; ++i) {
        MailFolder folder;
        folder.separator = QLatin1Char('/');
        folder.name = tops.at(i % tops.size()) + QStringLiteral("/%1/案件-%2").arg(i / 40).arg(i);
        folder.unread = i % 7;
        folders.append(folder);
    }
    return folders;
}

// Sorts a copy and takes the element at size / 2. For the 15 samples used here that is index 7,
// the true middle; an even count would give the upper of the two middle values.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Watches the folder tree's viewport for paints and sets `painted` once a paint happens while the
// model has `wantedRows` top-level rows and every one of them has more than one child row. After
// that the flag stays set, because the check is skipped.
class PaintWatch : public QObject
{
public:
    QTreeView* tree = nullptr;
    int wantedRows = 0;
    bool painted = false;

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Comparing the top-level row count first avoids walking the children while accounts are
        // still missing. A top-level row with at most one child does not count as filled.
        if (event->type() == QEvent::Paint && tree->model()->rowCount() == wantedRows && !painted) {
            int withFolders = 0;
            for (int row = 0; row < wantedRows; ++row)
                withFolders += tree->model()->rowCount(tree->model()->index(row, 0)) > 1;
            painted = withFolders == wantedRows;
        }
        // Returning false lets the viewport go on and paint normally.
        return false;
    }
};

// Runs `work` from the event loop and returns the longest gap between ticks
// of a 2 ms probe timer until `done` holds.
double longestStall(const std::function<void()>& work, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // The first gap is measured from the start, so a stall before the first tick still counts.
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    work();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Work that is still queued once `done` holds is drained here and measured, such as snapshots
    // echoed 20 ms after the last key.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    // The gap since the last tick is included, so a stall still running at the end is not lost;
    // nanoseconds are divided into milliseconds.
    return std::max(longest, clock.nsecsElapsed() - last) / 1e6;
}

// Returns false once more than `timeoutMs` has passed (two minutes by default). The timeout is
// only checked between rounds, so a single long `done` call can overrun it.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    registerMetaTypes();
    QTemporaryDir temporary;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // `removeAll` returns how many copies of the flag it dropped, so the flag may stand anywhere;
    // whatever argument is left first is taken as the work directory.
    const bool rebuildOnly = arguments.removeAll(QStringLiteral("--rebuild-only")) > 0;
    const QString work = arguments.isEmpty() ? temporary.path() : arguments.first();

    // 1. Rebuild of 5,000 folders.
    {
        MainWindow window(false);
        Account account;
        account.id = QStringLiteral("bench");
        account.email = QStringLiteral("bench@example.jp");
        window.setAccounts({account});
        // The two lists differ in one top-level name, so alternating them makes each round's first
        // `applySnapshot` change the tree, while the second applies the very same list again: for
        // example round 0 shows folders[0] twice, and round 1 switches to folders[1].
        const QList<MailFolder> folders[2] = {manyFolders(5000),
                                              manyFolders(5000, QStringLiteral("案件"))};
        QList<double> fresh, unchanged;
        for (int round = 0; round < 15; ++round) {
            const QList<MailFolder>& shown = folders[round % 2];
            QElapsedTimer clock;
            clock.start();
            window.applySnapshot(account.id, QString(), shown, {}, QString(), false);
            fresh.append(clock.nsecsElapsed() / 1e6);
            clock.restart();
            window.applySnapshot(account.id, QString(), shown, {}, QString(), false);
            unchanged.append(clock.nsecsElapsed() / 1e6);
        }
        std::printf("tree rebuild, 5000 folders: median %.1f ms (target 50 ms, %.2fx of target)\n",
                    median(fresh), median(fresh) / 50.0);
        std::printf("same snapshot again, 5000 folders: median %.1f ms\n", median(unchanged));
    }

    // 2. One unread count in 20 accounts x 500 folders.
    {
        MainWindow window(false);
        QList<Account> accounts;
        for (int i = 0; i < 20; ++i) {
            Account account;
            account.id = QStringLiteral("bench%1").arg(i);
            account.email = QStringLiteral("user%1@example.jp").arg(i);
            accounts.append(account);
        }
        window.setAccounts(accounts);
        QList<MailFolder> folders = manyFolders(500);
        // Every account gets the same 500 folders before timing, and the window is shown and
        // painted once, so the rounds measure only the change.
        for (const Account& account : qAsConst(accounts))
            window.applySnapshot(account.id, QString(), folders, {}, QString(), false);
        window.show();
        QCoreApplication::processEvents();
        QList<double> times;
        for (int round = 0; round < 15; ++round) {
            // Folder 250 starts with 250 % 7 = 5 unread. Alternating 100 and 5 makes each round
            // differ from the previous snapshot of account 7 by that one count: round 0 goes from
            // 5 to 100, round 1 back to 5.
            folders[250].unread = round % 2 == 0 ? 100 : 5;
            QElapsedTimer clock;
            clock.start();
            window.applySnapshot(accounts.at(7).id, QString(), folders, {}, QString(), false);
            times.append(clock.nsecsElapsed() / 1e6);
        }
        std::printf("one unread count changed, 20 accounts x 500 folders: median %.2f ms "
                    "(target 1 ms, %.2fx of target)\n",
                    median(times), median(times) / 1.0);
    }

    // 3. Reading by arrow keys in an account of 2,000 folders.
    {
        MainWindow window(false);
        Account account;
        account.id = QStringLiteral("bench");
        account.email = QStringLiteral("bench@example.jp");
        window.setAccounts({account});
        QList<MailFolder> folders = manyFolders(2000);
        MailFolder inbox;
        inbox.name = QStringLiteral("INBOX");
        inbox.separator = QLatin1Char('/');
        inbox.unread = 20;
        // The INBOX with 20 unread is put first, so it is row 0 of `folders` and the folder the
        // echo below decrements.
        folders.prepend(inbox);
        quint64 serial = 0;
        // Records the id of the window's latest page request, so the page built below carries it.
        QObject::connect(&window, &MainWindow::pageRequested,
                         [&](const MailQuery& query) { serial = quint64(query.requestId); });
        window.applySnapshot(account.id, inbox.name, folders, {}, QString(), false);
        window.findChild<QAction*>(QStringLiteral("autoReadAction"))->setChecked(true);
        QList<MailRecord> rows;
        // 21 rows let 20 Down presses from row 0 reach the last row. UIDs run 100 down to 80 and
        // dates go back 600 s per row; for example i = 20 gives uid 80 and 1700000000 − 12000.
        for (int i = 0; i < 21; ++i) {
            MailRecord record;
            record.accountId = account.id;
            record.folder = inbox.name;
            record.storageFolder = inbox.name;
            record.uidValidity = 1;
            record.uid = 100 - i;
            record.subject = QStringLiteral("未読のお知らせ %1").arg(i);
            record.date = QDateTime::fromSecsSinceEpoch(1700000000 - i * 600, Qt::UTC);
            rows.append(record);
        }
        MailPage page;
        page.query.accountId = account.id;
        page.query.folder = inbox.name;
        page.query.requestId = qint64(serial);
        page.query.pageSize = 100;
        page.query.page = 1;
        page.total = rows.size();
        page.messages = rows;
        window.showPage(page);
        // The store echoes each read flag back as a snapshot, as it does.
        QObject::connect(&window, &MainWindow::automaticFlagRequested, [&](const MailRecord&) {
            QTimer::singleShot(20, [&] {
                // The unread count is clamped at zero; 20 reads take it from 20 to 0.
                folders[0].unread = qMax<qint64>(0, folders[0].unread - 1);
                window.applySnapshot(account.id, inbox.name, folders, {}, QString(), false);
            });
        });
        window.show();
        auto* list = window.findChild<QTreeView*>(QStringLiteral("messageList"));
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 3));
        QCoreApplication::processEvents();
        int pressed = 0;
        QTimer keys;
        // 200 ms between keys gives each message time to be read and its 20 ms echo time to arrive
        // before the next press.
        keys.setInterval(200);
        QObject::connect(&keys, &QTimer::timeout, [&] {
            // Only 20 presses are sent. The 21st tick just raises `pressed` to 21, which ends the
            // measurement one interval after the last key.
            if (pressed++ < 20) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                QCoreApplication::sendEvent(list, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
                QCoreApplication::sendEvent(list, &release);
            }
        });
        const double stall = longestStall([&] { keys.start(); }, [&] { return pressed > 20; });
        std::printf("20 messages read by arrow keys, 2000 folders: longest GUI stall %.1f ms "
                    "(target 16 ms, %.2fx of target)\n",
                    stall, stall / 16.0);
    }

    // `--rebuild-only` stops here, before any database is touched.
    if (rebuildOnly)
        return 0;

    // 2. Start-up with 20 accounts x 500 folders.
    const QString path = work + QStringLiteral("/tree-bench.sqlite");
    QList<seeding::SeedAccount> accounts;
    for (int i = 0; i < 20; ++i) {
        Account account;
        // Ids are random for each run, but they only reach the file when it is seeded; a reused
        // database keeps the accounts it already has.
        account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        account.email = QStringLiteral("user%1@example.jp").arg(i);
        for (ServerSettings* side : {&account.imap, &account.smtp}) {
            side->host = QStringLiteral("127.0.0.1");
            side->port = 9;
            side->user = account.email;
        }
        seeding::SeedAccount seed{account, {}};
        // Every commit lists the account's whole folder list.
        for (const MailFolder& folder : manyFolders(500))
            seed.folders.append({folder, 1, {}});
        accounts.append(seed);
    }
    // Seeding happens only when the file is missing, so a database left in the work directory is
    // reused as it is.
    if (!QFileInfo::exists(path)) {
        const QString error = seeding::seedDatabase(path, accounts);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "seeding failed: %s\n", qPrintable(error));
            return 1;
        }
    }

    double storeMs = 0;
    {
        // The clock starts before the repository is built, so opening the file counts toward the
        // store's time.
        QElapsedTimer clock;
        clock.start();
        AccountRepository repository(path);
        int loaded = 0;
        // Each account that is loaded gets one folder-cache request, and each `cacheLoaded` signal
        // counts as one of the 20 loads being waited for.
        QObject::connect(&repository, &AccountRepository::loaded, [&](const QList<Account>& list) {
            for (const Account& account : list)
                repository.loadFolderCache(account.id, true);
        });
        QObject::connect(&repository, &AccountRepository::cacheLoaded, [&] { ++loaded; });
        // A timeout of two minutes ends the benchmark with status 1.
        if (!waitUntil([&] { return loaded == 20; }))
            return 1;
        storeMs = clock.nsecsElapsed() / 1e6;
    }
    double totalMs = 0;
    {
        QElapsedTimer clock;
        clock.start();
        // The total runs from building the window, through the controller, until the watch sees
        // all 20 accounts with their folders painted.
        MainWindow window(false);
        ApplicationController controller(&window, path, QString());
        auto* tree = window.findChild<QTreeView*>(QStringLiteral("folderTree"));
        PaintWatch watch;
        watch.tree = tree;
        watch.wantedRows = 20;
        // The filter is installed before `show`, so no paint of the finished tree is missed.
        tree->viewport()->installEventFilter(&watch);
        window.show();
        if (!waitUntil([&] { return watch.painted; }))
            return 1;
        totalMs = clock.nsecsElapsed() / 1e6;
    }
    std::printf("start-up, 20 accounts x 500 folders: %.0f ms to the painted tree; "
                "the store alone %.0f ms; interface share %.0f ms (target 300 ms, %.2fx)\n",
                totalMs, storeMs, totalMs - storeMs, (totalMs - storeMs) / 300.0);
    return 0;
}
