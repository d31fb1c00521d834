// Starts the real program with a throw-away HOME and data location.

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Sibling executables are looked up beside the test binary, so the program and its dismissing
// variant must be built into the same directory.
QString binary(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// Each test gets its own data location under one shared temporary HOME, so the lock, marker and
// log files of one test never meet another's.
class ProgramTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QString dataHome;
    QString dataDirectory;

    // Points HOME and the XDG data and config locations into the temporary directory, and uses the
    // offscreen platform, so the program runs without a display and leaves the real profile alone.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Starts without waiting for an exit; callers end the process with stop. A failed QVERIFY here
    // returns only from this helper.
    void startProgram(QProcess& process)
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(binary("quillbrook"), {});
        QVERIFY(process.waitForStarted());
    }

    // Runs the program with the box watcher; returns its exit code and output.
    int runDismissing(QByteArray& output, bool closeWindow = false)
    {
        QProcess process;
        QProcessEnvironment env = environment();
        if (closeWindow)
            env.insert(QStringLiteral("AUTODISMISS_CLOSE_WINDOW"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(binary("quillbrook-autodismiss"), {});
        // Example: 30 s without an exit kills the process and gives -1, and a crash gives -2, so
        // neither can pass for a real exit code of 0 or 2.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QStringList diagnosticsFiles(const QString& pattern) const
    {
        return QDir(dataDirectory + QStringLiteral("/diagnostics"))
            .entryList({pattern}, QDir::Files);
    }

    void stop(QProcess& process)
    {
        // kill ends the process without its normal shutdown, which the first test relies on to
        // leave a stale lock behind.
        process.kill();
        process.waitForFinished();
    }

private slots:
    void init()
    {
        QVERIFY(home.isValid());
        // Named after the running test function, so every test starts with a data location that
        // does not exist yet.
        dataHome = home.filePath(QStringLiteral("data-") +
                                 QString::fromLatin1(QTest::currentTestFunction()));
        dataDirectory = dataHome + QStringLiteral("/Quillbrook/Quillbrook");
    }

    void firstInstanceRunsSecondIsTurnedAway()
    {
        QProcess first;
        startProgram(first);
        // The .active marker appears once start-up is done. By then the lock, one log and one
        // .fatal.txt exist, and the marker holds the process id as text.
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticsFiles(QStringLiteral("*.active")).size() == 1, 15000);
        QVERIFY(QFileInfo::exists(dataDirectory + QStringLiteral("/quillbrook.lock")));
        QCOMPARE(diagnosticsFiles(QStringLiteral("*.log")).size(), 1);
        QCOMPARE(diagnosticsFiles(QStringLiteral("*.fatal.txt")).size(), 1);
        QFile active(dataDirectory + QStringLiteral("/diagnostics/") +
                     diagnosticsFiles(QStringLiteral("*.active")).first());
        QVERIFY(active.open(QIODevice::ReadOnly));
        QCOMPARE(active.readAll(), QByteArray::number(first.processId()));

        QByteArray output;
        // A second instance shows one Information box and exits with 0, while the first keeps
        // running and no second log is written.
        QCOMPARE(runDismissing(output), 0);
        const QString text = QString::fromUtf8(output);
        QVERIFY2(text.contains(QStringLiteral("title=Quillbrook\n")), output);
        QVERIFY(text.contains(QStringLiteral("text=Quillbrookはすでに起動しています。\n")));
        QVERIFY(text.contains(QStringLiteral("icon=%1\n").arg(int(QMessageBox::Information))));
        QVERIFY(text.contains(QStringLiteral("buttons=1\n")));
        QCOMPARE(first.state(), QProcess::Running); // the first instance is untouched
        QCOMPARE(diagnosticsFiles(QStringLiteral("*.log")).size(), 1);

        // A lock left by a process that died does not block the next start,
        // and that session is marked as having ended abnormally.
        stop(first);
        QProcess next;
        startProgram(next);
        // The restart after the kill leaves an .active.abnormal marker for the dead session beside
        // its own new .active marker.
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticsFiles(QStringLiteral("*.active.abnormal")).size() == 1,
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticsFiles(QStringLiteral("*.active")).size() == 1, 15000);
        QCOMPARE(next.state(), QProcess::Running);
        stop(next);
    }

    void closingTheWindowEndsTheSessionCleanly()
    {
        QByteArray output;
        // Closing the main window must end with no box, no marker and no lock, and the single
        // log's last line must read session-clean-exit.
        QCOMPARE(runDismissing(output, true), 0);
        QVERIFY2(output.isEmpty(), output); // no message box
        QCOMPARE(diagnosticsFiles(QStringLiteral("*.active")).size(), 0);
        QVERIFY(!QFileInfo::exists(dataDirectory + QStringLiteral("/quillbrook.lock")));
        const QStringList logs = diagnosticsFiles(QStringLiteral("*.log"));
        QCOMPARE(logs.size(), 1);
        QFile log(dataDirectory + QStringLiteral("/diagnostics/") + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith(" session-clean-exit\n"));
    }

    void unwritableDataLocationExitsWithTwo()
    {
        // A regular file where the data directory's parent should be: mkpath
        // fails even for root.
        QFile blocker(dataHome);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QByteArray output;
        // Exit code 2 with a Critical box when the start-up lock cannot be created.
        QCOMPARE(runDismissing(output), 2);
        const QString text = QString::fromUtf8(output);
        QVERIFY2(text.contains(QStringLiteral("title=起動できません\n")), output);
        QVERIFY(text.contains(QStringLiteral(
            "text=起動ロックを作成できません。保存先のアクセス権を確認してください。\n")));
        QVERIFY(text.contains(QStringLiteral("icon=%1\n").arg(int(QMessageBox::Critical))));
    }

    void diagnosticsFailureExitsWithTwoAndReleasesTheLock()
    {
        // Here the data directory exists, but a regular file takes the diagnostics directory's
        // place. The lock can be taken while diagnostics fail, and the lock must be gone
        // afterwards.
        QVERIFY(QDir().mkpath(dataDirectory));
        QFile blocker(dataDirectory + QStringLiteral("/diagnostics"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QByteArray output;
        QCOMPARE(runDismissing(output), 2);
        const QString text = QString::fromUtf8(output);
        QVERIFY2(text.contains(QStringLiteral("title=診断ログを作成できません\n")), output);
        // The box text ends with the data directory path on its own line.
        QVERIFY(text.contains(
            QStringLiteral("text=保存先のアクセス権と空き容量を確認してください。\n") +
            dataDirectory + QLatin1Char('\n')));
        QVERIFY(!QFileInfo::exists(dataDirectory + QStringLiteral("/quillbrook.lock")));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
