// Responsiveness of the window while an account's first synchronization
// runs (bench/gui-sync starts Dovecot with the corpus and runs this inside a
// throw-away Secret Service session).
//
// The window and the controller start on an empty database with one
// account; its first refresh fetches the whole mailbox. A 5 ms probe timer on
// the GUI thread records how late each tick comes; the same probe runs for
// two seconds with the window idle first, as the peer. Printed: the longest
// stall and the 99th percentile of the tick gaps, idle and during the sync
// (target: no stall over 50 ms), and the longest gap between two progress
// texts in the status line (target 3 s).
//
// Usage: gui-sync-benchmark --port PORT --ca-file PEM --user NAME --messages N
// The IMAP password comes from QUILLBROOK_SECRET.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "CredentialStore.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace quillbrook;

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Gaps between the ticks of a 5 ms timer on the GUI thread, in ms, and the
// CPU time the GUI thread itself used within each gap: a long gap with
// little CPU time is a thread that was not scheduled or waited, one with
// much is work of the program on the GUI thread.
class Probe : public QObject
{
public:
    Probe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            gaps.push_back((now - last) / 1e6);
            busy.push_back(cpu - lastCpu);
            if (trace && gaps.back() > 30)
                std::fprintf(stderr, "%8.3f s  stall %.1f ms, GUI thread busy %.1f ms\n", now / 1e9,
                             gaps.back(), busy.back());
            last = now;
            lastCpu = cpu;
        });
    }
    void start()
    {
        gaps.clear();
        busy.clear();
        clock.start();
        last = clock.nsecsElapsed();
        lastCpu = threadCpuMs();
        timer.start();
    }
    void stop() { timer.stop(); }
    double longest() const
    {
        return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    }
    // The GUI thread's CPU time within the longest gap.
    double busyInLongest() const
    {
        return gaps.empty()
                   ? 0
                   : busy.at(size_t(std::max_element(gaps.begin(), gaps.end()) - gaps.begin()));
    }
    double longestBusy() const
    {
        return busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
    }
    double percentile(double share) const
    {
        if (gaps.empty())
            return 0;
        std::vector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted.at(std::min(sorted.size() - 1, size_t(share * double(sorted.size()))));
    }
    size_t ticks() const { return gaps.size(); }
    bool trace = false;

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double lastCpu = 0;
    std::vector<double> gaps;
    std::vector<double> busy;
};

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    registerMetaTypes();
    QCommandLineParser parser;
    parser.addOptions(
        {{QStringLiteral("port"), QStringLiteral("IMAPS port"), QStringLiteral("port")},
         {QStringLiteral("ca-file"), QStringLiteral("CA"), QStringLiteral("pem")},
         {QStringLiteral("user"), QStringLiteral("IMAP user"), QStringLiteral("name")},
         {QStringLiteral("messages"), QStringLiteral("expected"), QStringLiteral("n")},
         {QStringLiteral("trace"), QStringLiteral("stalls and status texts on stderr")}});
    parser.process(application);
    const QString secret = qEnvironmentVariable("QUILLBROOK_SECRET");
    const int expected = parser.value(QStringLiteral("messages")).toInt();

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() +
                          QSslCertificate::fromPath(parser.value(QStringLiteral("ca-file"))));
    QSslConfiguration::setDefaultConfiguration(tls);

    QTemporaryDir directory;
    Account account;
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = parser.value(QStringLiteral("user")) + QStringLiteral("@example.jp");
    account.imap.host = QStringLiteral("127.0.0.1");
    account.imap.port = parser.value(QStringLiteral("port")).toInt();
    account.imap.user = parser.value(QStringLiteral("user"));
    account.imap.encryption = Encryption::Tls;
    account.smtp = account.imap;
    account.smtp.port = 465;
    const QString path = directory.filePath(QStringLiteral("gui-sync.sqlite"));
    QString error = seeding::seedDatabase(path, {{account, {}}});
    {
        CredentialStore credentials(QStringLiteral("Quillbrook"));
        bool written = false;
        credentials.write(secretKey(account.id, ServerSide::Imap, Authentication::Plain), secret,
                          [&](const QString&, const QString& writeError) {
                              error += writeError;
                              written = true;
                          });
        while (!written)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(error));
        return 1;
    }

    MainWindow window(false);
    window.resize(1280, 800);
    window.show();
    Probe probe;
    // The peer: the same probe with the window idle.
    probe.start();
    runFor(2000);
    probe.stop();
    const double idleLongest = probe.longest();
    const double idleP99 = probe.percentile(0.99);

    QElapsedTimer clock;
    qint64 lastProgress = -1;
    qint64 longestProgressGap = 0;
    qint64 firstProgress = -1;
    int progressTexts = 0;
    bool finished = false;
    QString failure;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) {
        // From "… のデータを取得中..." through the folders' progress to the end.
        const qint64 now = clock.elapsed();
        if (parser.isSet(QStringLiteral("trace")))
            std::fprintf(stderr, "%8.3f s  %s\n", now / 1e3, qPrintable(text));
        if (text.contains(QStringLiteral("取得中"))) {
            if (lastProgress >= 0)
                longestProgressGap = std::max(longestProgressGap, now - lastProgress);
            else
                firstProgress = now;
            lastProgress = now;
            ++progressTexts;
        } else if (text == QStringLiteral("更新しました。")) {
            if (lastProgress >= 0)
                longestProgressGap = std::max(longestProgressGap, now - lastProgress);
            finished = true;
        } else if (text.startsWith(QStringLiteral("更新に失敗しました"))) {
            failure = text;
        }
    });

    // The account was never fetched: the controller starts its first
    // refresh by itself.
    clock.start();
    probe.trace = parser.isSet(QStringLiteral("trace"));
    probe.start();
    ApplicationController controller(
        &window, path, QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"));
    while (!finished && failure.isEmpty() && clock.elapsed() < 1800000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 elapsed = clock.elapsed();
    // The first page of the filled folder is part of the work.
    runFor(1000);
    probe.stop();
    if (!finished) {
        std::fprintf(stderr, "synchronization did not finish: %s\n", qPrintable(failure));
        return 1;
    }
    const QString range = window.findChild<QLabel*>(QStringLiteral("pageRange"))->text();
    std::printf("first sync of %d messages with the window open: %.1f s (%.0f messages/s), "
                "list shows \"%s\", load %.2f\n",
                expected, elapsed / 1000.0, expected * 1000.0 / std::max<qint64>(elapsed, 1),
                qPrintable(range), loadAverage());
    std::printf("GUI event-loop probe (5 ms timer, %zu ticks): longest stall %.1f ms "
                "(target 50 ms, %.2fx; the GUI thread ran %.1f ms of it), 99th percentile %.1f ms "
                "(%.2fx); longest GUI-thread work between two ticks %.1f ms (%.2fx); idle peer: "
                "longest %.1f ms, 99th percentile %.1f ms\n",
                probe.ticks(), probe.longest(), probe.longest() / 50.0, probe.busyInLongest(),
                probe.percentile(0.99), probe.percentile(0.99) / 50.0, probe.longestBusy(),
                probe.longestBusy() / 50.0, idleLongest, idleP99);
    std::printf("progress texts: %d, first after %.1f s, longest gap %.2f s (target 3 s, "
                "%.2fx)\n",
                progressTexts, firstProgress / 1000.0, longestProgressGap / 1000.0,
                longestProgressGap / 3000.0);
    return 0;
}
