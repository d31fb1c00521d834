/*
 * Exercises the diagnostics module against real files in a temporary directory. For each test,
 * init starts a fresh session in a new numbered subdirectory and finds its single .log file, and
 * cleanup calls cleanExit, so every slot runs with one session open. Tests that need start to run
 * again call cleanExit first. The checks read the session files back: the log header and event
 * lines, the .active marker holding the pid, the .fatal.txt report, rotation to one .previous
 * file, and renaming of stale markers to .abnormal. Crash paths run this same executable again
 * with --crash-child, and the parent parses the report the child leaves.
 */
#include "Diagnostics.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Three categories let the message handler's classification be checked: a qt.network sub-category,
// the KIMAP one, and one that fits neither.
Q_LOGGING_CATEGORY(networkSslCategory, "qt.network.ssl")
Q_LOGGING_CATEGORY(kimapCategory, "org.kde.pim.kimap")
Q_LOGGING_CATEGORY(otherCategory, "quillbrook.test")

QString onlyFile(const QString& directory, const QString& pattern)
{
    // Returns the path only when exactly one file matches, so a test expecting one session file
    // fails if there are none or several.
    const QStringList names = QDir(directory).entryList({pattern}, QDir::Files);
    return names.size() == 1 ? QDir(directory).filePath(names.first()) : QString();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty instead of failing here; the callers' content
    // checks then fail.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void appendJunk(const QString& path, char fill, qint64 bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    // Writes whole chunks of 1048576 bytes, so the file grows by at least the requested size
    // rounded up to a chunk multiple; for 4194304 that is exactly four chunks.
    const QByteArray chunk(1 << 20, fill);
    for (qint64 written = 0; written < bytes; written += chunk.size())
        file.write(chunk);
}

// A pid that certainly names no process: a child that has already been reaped.
qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    process.waitForFinished();
    // After waitForFinished the child has been reaped; when processId reports 0, the fixed number
    // 999999 is returned instead.
    return process.processId() ? process.processId() : 999999;
}

// Excluded from the undefined-behaviour sanitizer and from inlining, so the null write actually
// executes and the crash handler sees a real fault.
__attribute__((no_sanitize("undefined"), noinline)) void dereferenceNull()
{
    // The pointer itself is volatile so the compiler cannot see it is null.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

// Child modes: start diagnostics in the given directory, then die.
int crashChild(int argc, char** argv)
{
    // argv[2] is the crash mode and argv[3] the session directory, as main passes them; 99 means
    // diagnostics could not start.
    QCoreApplication application(argc, argv);
    if (!diagnostics::start(QString::fromLocal8Bit(argv[3])))
        return 99;
    const char* mode = argv[2];
    if (std::strcmp(mode, "null") == 0)
        dereferenceNull();
    else if (std::strcmp(mode, "abort") == 0)
        std::abort();
    else if (std::strcmp(mode, "terminate") == 0)
        throw std::runtime_error("secret exception text");
    else if (std::strcmp(mode, "qfatal") == 0)
        qFatal("secret fatal text");
    // Reached only for an unknown mode; 98 lets the parent tell that apart from the expected
    // exits.
    return 98;
}

} // namespace

class DiagnosticsTest : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole run; each init uses a new numbered subdirectory so
    // sessions don't see each other's files.
    QTemporaryDir temporary;
    QString directory;
    QString logPath;
    int sessionCount = 0;

    QByteArray log() const { return readAll(logPath); }

private slots:
    void init()
    {
        QVERIFY(temporary.isValid());
        diagnostics::cleanExit(); // in case an earlier init failed half-way
        directory = temporary.filePath(QString::number(++sessionCount));
        QVERIFY(diagnostics::start(directory));
        logPath = onlyFile(directory, QStringLiteral("*.log"));
        QVERIFY(!logPath.isEmpty());
    }

    void cleanup() { diagnostics::cleanExit(); }

    void sessionFiles()
    {
        // A second start while a session is running must fail.
        QVERIFY(!diagnostics::start(directory)); // already started
        // Strips the four-character ".log" to get the base name shared by the session's sibling
        // files. The pattern expects eight digits, six digits, then a lower-case hex group shaped
        // like a UUID.
        const QString base = logPath.chopped(4);
        QVERIFY(
            QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                              "[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(QFileInfo(base).fileName())
                .hasMatch());
        // The .active marker holds the pid as bare decimal text, and the report file exists from
        // the start with size 0.
        QCOMPARE(readAll(base + QStringLiteral(".active")),
                 QByteArray::number(QCoreApplication::applicationPid()));
        QVERIFY(QFileInfo::exists(base + QStringLiteral(".fatal.txt")));
        QCOMPARE(QFileInfo(base + QStringLiteral(".fatal.txt")).size(), 0);

        // The header order is fixed: session-start with a UTC "Z" stamp, the build kind, the
        // detailed-diagnostics state, the version line, and the executable's SHA-256, computed
        // here from the same file.
        const QList<QByteArray> lines = log().split('\n');
        QVERIFY(lines.size() >= 6);
        QVERIFY(lines.at(0).endsWith("Z session-start"));
        QVERIFY(lines.at(1).endsWith(" build-release"));
        QVERIFY(lines.at(2).endsWith(" detailed-diagnostics-disabled"));
        QVERIFY(
            lines.at(3).startsWith("version=" + QCoreApplication::applicationVersion().toUtf8() +
                                   " qt=" QT_VERSION_STR " build="));
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        QCOMPARE(lines.at(4),
                 "exe-sha256=" +
                     QCryptographicHash::hash(self.readAll(), QCryptographicHash::Sha256).toHex());

        // A clean exit removes the marker and appends session-clean-exit; a marker that survives
        // is what a later start treats as an abnormal end.
        diagnostics::cleanExit();
        QVERIFY(!QFileInfo::exists(base + QStringLiteral(".active")));
        QVERIFY(log().endsWith(" session-clean-exit\n"));
    }

    void eventsAndOperationScopes()
    {
        diagnostics::record("plain");
        diagnostics::record("counted", 0);
        // A negative count is dropped from the line, while 0 is written.
        diagnostics::record("negative-is-omitted", -5);
        const qint64 outer = diagnostics::newOperationId();
        const qint64 inner = diagnostics::newOperationId();
        // Ids come from one counter: consecutive, starting at 1 or more.
        QVERIFY(outer >= 1 && inner == outer + 1);
        {
            // While a scope lives, each record gets op=<id>. A nested scope overrides the id, the
            // outer id returns when the nested scope ends, and records outside every scope carry
            // no op field.
            diagnostics::OperationScope scope(outer);
            diagnostics::record("in-outer", 3);
            {
                diagnostics::OperationScope nested(inner);
                diagnostics::record("in-inner");
            }
            diagnostics::record("back-in-outer");
        }
        diagnostics::record("after");

        const QByteArray text = log();
        const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z plain$"),
            QRegularExpression::MultilineOption);
        QVERIFY(stamp.match(QString::fromUtf8(text)).hasMatch());
        QVERIFY(text.contains("Z counted 0\n"));
        QVERIFY(text.contains("Z negative-is-omitted\n"));
        QVERIFY(text.contains("Z in-outer 3 op=" + QByteArray::number(outer) + '\n'));
        QVERIFY(text.contains("Z in-inner op=" + QByteArray::number(inner) + '\n'));
        QVERIFY(text.contains("Z back-in-outer op=" + QByteArray::number(outer) + '\n'));
        QVERIFY(text.contains("Z after\n"));
    }

    void qtMessagesLogLineNumberNeverText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("network sub-category warning") << 0 << QByteArray("qt-warning-network");
        QTest::newRow("kimap critical") << 1 << QByteArray("qt-critical-kimap");
        QTest::newRow("other warning") << 2 << QByteArray("qt-warning-other");
    }

    void qtMessagesLogLineNumberNeverText()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, event);
        // Each case sets line to __LINE__ + 1 just above its logging call, so it equals that
        // call's source line. The log must record this number instead of the message text.
        int line = 0;
        switch (kind) {
        case 0:
            line = __LINE__ + 1;
            qCWarning(networkSslCategory) << "secret certificate text";
            break;
        case 1:
            line = __LINE__ + 1;
            qCCritical(kimapCategory) << "secret certificate text";
            break;
        default:
            line = __LINE__ + 1;
            qCWarning(otherCategory) << "secret certificate text";
            break;
        }
        const QByteArray text = log();
        // The log line holds only the event name and the source line; the message body must not
        // appear anywhere in the log.
        QVERIFY2(text.contains("Z " + event + ' ' + QByteArray::number(line) + '\n'), text);
        QVERIFY(!text.contains("secret"));
    }

    void folderMetadataReport()
    {
        diagnostics::FolderMetadataCounts counts;
        counts.total = 5;
        counts.emptyCount = 1;
        counts.firstEmptyIndex = 2;
        // Source 1 is written as sync-commit and the unrecognised 7 as unknown. Fields not set in
        // counts appear with their defaults: 0 for counts, -1 for indices.
        diagnostics::reportFolderMetadata(1, counts);
        diagnostics::reportFolderMetadata(7, counts);
        const QByteArray text = log();
        QVERIFY(text.contains(
            "Z folder-metadata-invalid source=sync-commit total=5 empty_count=1 duplicate_count=0 "
            "negative_unread_count=0 first_empty_index=2 first_empty_noselect=0 "
            "first_duplicate_index=-1 duplicate_of_index=-1 first_negative_index=-1 "
            "first_negative_unread=0\n"));
        QVERIFY(text.contains("folder-metadata-invalid source=unknown total=5"));
    }

    void rotationKeepsExactlyOnePrevious()
    {
        const QString previous = logPath + QStringLiteral(".previous");
        // Appending 4194304 bytes pushes the log past the limit, so the next record rotates it.
        // The old content, including session-start, moves to .previous, and the new log holds just
        // the new event, hence under 200 bytes.
        appendJunk(logPath, '~', 4194304);
        diagnostics::record("first-after-rotation");
        QVERIFY(QFileInfo(previous).size() > 4194304);
        QVERIFY(readAll(previous).contains("session-start"));
        QVERIFY(log().endsWith(" first-after-rotation\n"));
        QVERIFY(log().size() < 200);

        // A second rotation overwrites .previous instead of adding another file, so only the most
        // recent old log is kept.
        appendJunk(logPath, '^', 4194304);
        diagnostics::record("second-after-rotation");
        const QByteArray older = readAll(previous);
        QVERIFY(older.contains("first-after-rotation"));
        QVERIFY(!older.contains("session-start")); // the file before that is gone
        QVERIFY(!older.contains('~'));
        QCOMPARE(QDir(directory).entryList({QStringLiteral("*.previous")}, QDir::Files).size(), 1);
        QVERIFY(log().endsWith(" second-after-rotation\n"));
    }

    void logAtExactlyFourMebibytesIsNotRotated()
    {
        const qint64 size = QFileInfo(logPath).size();
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        // Pads the log to exactly 4194304 bytes; a log of exactly that size must not rotate on the
        // next record.
        file.write(QByteArray(4194304 - size, 'c'));
        file.close();
        diagnostics::record("at-limit");
        QVERIFY(!QFileInfo::exists(logPath + QStringLiteral(".previous")));
    }

    void abnormalSessionsAreMarked()
    {
        // Stops the running session so the next start scans the directory for markers left by
        // other sessions.
        diagnostics::cleanExit();
        QProcess sleeper;
        sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());

        const QDir dir(directory);
        // A marker is renamed with .abnormal unless it holds the pid of a live process, and a
        // trailing CR LF is tolerated. Text that is not a number, empty, zero, negative or a 1 MiB
        // number all count as dead.
        const struct
        {
            const char* name;
            QByteArray content;
            bool abnormal;
        } cases[] = {
            {"dead.active", QByteArray::number(deadPid()), true},
            {"running.active", QByteArray::number(sleeper.processId()), false},
            {"self.active", QByteArray::number(QCoreApplication::applicationPid()) + "\r\n", false},
            {"garbage.active", "not a pid", true},
            {"empty.active", "", true},
            {"zero.active", "0", true},
            {"negative.active", "-1", true},
            {"oversized.active", QByteArray(1 << 20, '7'), true},
        };
        for (const auto& c : cases) {
            QFile file(dir.filePath(QString::fromLatin1(c.name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // A directory with the marker suffix is left in place, not renamed.
        QVERIFY(dir.mkdir(QStringLiteral("directory.active")));

        QVERIFY(diagnostics::start(directory));
        for (const auto& c : cases) {
            const QString path = dir.filePath(QString::fromLatin1(c.name));
            QVERIFY2(QFileInfo::exists(path) != c.abnormal, c.name);
            QVERIFY2(QFileInfo::exists(path + QStringLiteral(".abnormal")) == c.abnormal, c.name);
        }
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("directory.active"))).isDir());
        // The sleeper keeps running.active's pid alive until start has scanned, so it is killed
        // only afterwards.
        sleeper.kill();
        sleeper.waitForFinished();
    }

    void crashLeavesReport_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<QByteArray>("stackTitle");
        QTest::addColumn<bool>("killedBySignal");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("null dereference")
            << QStringLiteral("null") << QByteArray("fatal-signal code=0x0000000b address=0x")
            << QByteArray("fatal-signal-stack") << true << 0;
        QTest::newRow("abort") << QStringLiteral("abort") << QByteArray("crt-abort")
                               << QByteArray("crt-abort") << false << 0x15;
        QTest::newRow("uncaught exception")
            << QStringLiteral("terminate")
            << QByteArray("std-terminate (exception text deliberately omitted)")
            << QByteArray("std-terminate-stack") << false << 0x15;
        QTest::newRow("qFatal") << QStringLiteral("qfatal") << QByteArray("qt-fatal")
                                << QByteArray("qt-fatal") << false << 0x15;
    }

    void crashLeavesReport()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, firstLine);
        QFETCH(QByteArray, stackTitle);
        QFETCH(bool, killedBySignal);
        QFETCH(int, exitCode);

        const QString crashDirectory = directory + QStringLiteral("/crash");
        QProcess child;
        // The child's stderr goes to this test's stderr, so crash output is visible when a case
        // fails.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this executable again; main sees the four arguments and calls crashChild instead of
        // running the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash-child"), mode, crashDirectory});
        QVERIFY(child.waitForFinished(30000));
        // Only the null dereference ends by a signal; the other modes exit normally with the given
        // exitCode.
        QCOMPARE(child.exitStatus() == QProcess::CrashExit, killedBySignal);
        if (!killedBySignal)
            QCOMPARE(child.exitCode(), exitCode);

        const QByteArray report = readAll(onlyFile(crashDirectory, QStringLiteral("*.fatal.txt")));
        QVERIFY2(report.startsWith(firstLine), report);
        QVERIFY(!report.contains("secret"));
        const QList<QByteArray> lines = report.split('\n');
        // Report lines end in CR LF, so after splitting on LF each line keeps a trailing \r.
        const int title = lines.indexOf(stackTitle + '\r');
        QVERIFY2(title >= 0, report);
        QVERIFY(QRegularExpression(QStringLiteral("^thread=0x[0-9a-f]{16}\r$"))
                    .match(QString::fromLatin1(lines.value(title + 1)))
                    .hasMatch());
        // A frame is a module name without a slash, or "unknown address", followed by an offset of
        // 16 hex digits.
        const QRegularExpression frame(
            QStringLiteral("^([^/\r\n]+ offset|unknown address)=0x[0-9a-f]{16}\r$"));
        int frames = 0;
        for (int i = title + 2; i < lines.size(); ++i) {
            if (!frame.match(QString::fromLatin1(lines.at(i))).hasMatch())
                break; // the next section, e.g. the abort that follows terminate
            ++frames;
        }
        // Between 3 and 40 frames must follow the thread line, and some frame must name this
        // executable's file.
        QVERIFY(frames >= 3 && frames <= 40);
        QVERIFY(report.contains(
            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLatin1() +
            " offset=0x"));

        // The crashed session's marker is renamed by the next start.
        const QString active = onlyFile(crashDirectory, QStringLiteral("*.active"));
        QVERIFY(!active.isEmpty());
        // Closing this process's session and starting in the crash directory must rename the
        // child's leftover marker to .abnormal, because that pid is no longer alive.
        diagnostics::cleanExit();
        QVERIFY(diagnostics::start(crashDirectory));
        QVERIFY(!QFileInfo::exists(active));
        QVERIFY(QFileInfo::exists(active + QStringLiteral(".abnormal")));
    }
};

int main(int argc, char** argv)
{
    // This check runs before QCoreApplication and QTest, so the crash child never enters the test
    // runner.
    if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0)
        return crashChild(argc, argv);
    QCoreApplication application(argc, argv);
    DiagnosticsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnostics.moc"
