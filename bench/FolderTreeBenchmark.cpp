// Start-up and folder-tree cost of the user interface with many folders.
//  1. One tree rebuild of 5,000 folders (a snapshot applied to the window),
//     median of 15; target 50 ms.
//  2. Start-up of the window and the controller on a database of 20 accounts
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

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace quillbrook;

namespace {

QList<MailFolder> manyFolders(int count)
{
    QList<MailFolder> folders;
    const QStringList tops{QStringLiteral("INBOX"), QStringLiteral("プロジェクト"),
                           QStringLiteral("Lists"), QStringLiteral("Archive")};
    for (int i = 0; folders.size() < count; ++i) {
        MailFolder folder;
        folder.separator = QLatin1Char('/');
        folder.name = tops.at(i % tops.size()) + QStringLiteral("/%1/案件-%2").arg(i / 40).arg(i);
        folder.unread = i % 7;
        folders.append(folder);
    }
    return folders;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

class PaintWatch : public QObject
{
public:
    QTreeView* tree = nullptr;
    int wantedRows = 0;
    bool painted = false;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && tree->model()->rowCount() == wantedRows && !painted) {
            int withFolders = 0;
            for (int row = 0; row < wantedRows; ++row)
                withFolders += tree->model()->rowCount(tree->model()->index(row, 0)) > 1;
            painted = withFolders == wantedRows;
        }
        return false;
    }
};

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
    const bool rebuildOnly = arguments.removeAll(QStringLiteral("--rebuild-only")) > 0;
    const QString work = arguments.isEmpty() ? temporary.path() : arguments.first();

    // 1. Rebuild of 5,000 folders.
    {
        MainWindow window(false);
        Account account;
        account.id = QStringLiteral("bench");
        account.email = QStringLiteral("bench@example.jp");
        window.setAccounts({account});
        const QList<MailFolder> folders = manyFolders(5000);
        QList<double> times;
        for (int round = 0; round < 15; ++round) {
            QElapsedTimer clock;
            clock.start();
            window.applySnapshot(account.id, QString(), folders, {}, QString(), false);
            times.append(clock.nsecsElapsed() / 1e6);
        }
        std::printf("tree rebuild, 5000 folders: median %.1f ms (target 50 ms, %.2fx of target)\n",
                    median(times), median(times) / 50.0);
    }

    if (rebuildOnly)
        return 0;

    // 2. Start-up with 20 accounts x 500 folders.
    const QString path = work + QStringLiteral("/tree-bench.sqlite");
    QList<seeding::SeedAccount> accounts;
    for (int i = 0; i < 20; ++i) {
        Account account;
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
    if (!QFileInfo::exists(path)) {
        const QString error = seeding::seedDatabase(path, accounts);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "seeding failed: %s\n", qPrintable(error));
            return 1;
        }
    }

    double storeMs = 0;
    {
        QElapsedTimer clock;
        clock.start();
        AccountRepository repository(path);
        int loaded = 0;
        QObject::connect(&repository, &AccountRepository::loaded, [&](const QList<Account>& list) {
            for (const Account& account : list)
                repository.loadFolderCache(account.id, true);
        });
        QObject::connect(&repository, &AccountRepository::cacheLoaded, [&] { ++loaded; });
        if (!waitUntil([&] { return loaded == 20; }))
            return 1;
        storeMs = clock.nsecsElapsed() / 1e6;
    }
    double totalMs = 0;
    {
        QElapsedTimer clock;
        clock.start();
        MainWindow window(false);
        ApplicationController controller(&window, path, QString());
        auto* tree = window.findChild<QTreeView*>(QStringLiteral("folderTree"));
        PaintWatch watch;
        watch.tree = tree;
        watch.wantedRows = 20;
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
