/*
 * Writes the process-wide trace log. start opens a per-session log, a ".active" marker holding the
 * process id and a crash file, then hooks Qt's message handler and the platform crash handlers;
 * cleanExit undoes this and deletes the marker. A later start renames any marker whose process is
 * gone to ".abnormal". Events from record and Trace all go through writeEvent, which serializes
 * writers on logMutex, rotates the file and stamps each line with the UTC time and the thread's
 * operation id.
 */
#include "Diagnostics.h"
#include "DiagnosticsPlatform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <atomic>

namespace diagnostics {

namespace {

constexpr qint64 rotationSize = 4194304; // 4 MiB
// Shorter stages are not worth a line: a synchronization runs thousands.
constexpr qint64 slowStageMilliseconds = 1000;
// At most this many bytes of a marker are read as its process id.
constexpr qint64 activeFileReadLimit = 32;

QFile logFile;
QMutex logMutex;
QString activePath;
bool started = false;
QtMessageHandler previousMessageHandler = nullptr;
// The counter starts at 0, so the first id handed out is 1 and 0 stays free to mean no operation.
std::atomic<qint64> operationCounter{0};
thread_local qint64 currentOperation = 0;
thread_local bool writing = false;

// Sets the thread's writer flag for a scope; events raised while it is set
// (for instance a Qt warning emitted by QFile inside the writer) are dropped.
class WritingGuard
{
public:
    WritingGuard() { writing = true; }
    ~WritingGuard() { writing = false; }
    WritingGuard(const WritingGuard&) = delete;
    WritingGuard& operator=(const WritingGuard&) = delete;
};

// Caller holds logMutex.
bool rotateIfFull()
{
    // The size is checked before each write, so the file may pass the limit by one line before
    // rotating. At 4194400 bytes, "s.log" becomes "s.log.previous", replacing any older one, and a
    // fresh "s.log" is opened; if the rename fails, the same file is reopened truncated.
    if (logFile.size() <= rotationSize)
        return true;
    const QString name = logFile.fileName();
    const QString previous = name + QStringLiteral(".previous");
    logFile.close();
    QFile::remove(previous);
    const bool renamed = QFile::rename(name, previous);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (renamed ? QIODevice::Append : QIODevice::Truncate);
    // If the reopen fails the file stays closed, and writeEvent then drops this line and every
    // later one.
    return logFile.open(mode);
}

void writeEvent(const QByteArray& text)
{
    // Without this check, a warning raised by QFile below would re-enter and lock the
    // non-recursive logMutex a second time.
    if (writing)
        return;
    WritingGuard guard;
    QMutexLocker locker(&logMutex);
    if (!logFile.isOpen() || !rotateIfFull())
        return;
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    line += ' ';
    line += text;
    // For example, record("sync", 3) inside OperationScope(7) writes "<time> sync 3 op=7".
    if (currentOperation != 0) {
        line += " op=";
        line += QByteArray::number(currentOperation);
    }
    line += '\n';
    logFile.write(line);
    logFile.flush();
}

// Writes a line without time stamp (the build and executable facts).
void writeRawLine(const QByteArray& line)
{
    WritingGuard guard;
    QMutexLocker locker(&logMutex);
    if (!logFile.isOpen())
        return;
    logFile.write(line + '\n');
    logFile.flush();
}

const char* messageEventName(QtMsgType type, const char* category)
{
    struct Route
    {
        const char* prefix;
        const char* warning;
        const char* critical;
    };
    static const Route routes[] = {
        {"org.kde.pim.kimap", "qt-warning-kimap", "qt-critical-kimap"},
        {"org.kde.pim.ksmtp", "qt-warning-ksmtp", "qt-critical-ksmtp"},
        {"qt.sql", "qt-warning-sql", "qt-critical-sql"},
        {"qt.network", "qt-warning-network", "qt-critical-network"},
    };
    const bool warning = type == QtWarningMsg;
    if (category) {
        const QByteArray name(category);
        for (const Route& route : routes) {
            // The first matching prefix wins; for example, category "qt.network.ssl" gives
            // "qt-warning-network" for a warning.
            if (name.startsWith(route.prefix))
                return warning ? route.warning : route.critical;
        }
    }
    return warning ? "qt-warning-other" : "qt-critical-other";
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only the event name is logged, with the source line as its value, never the message text;
    // while writing is set, the message still goes to the previous handler.
    if (!writing && (type == QtWarningMsg || type == QtCriticalMsg))
        record(messageEventName(type, context.category), context.line);
    // A fatal message writes a crash report and ends the process here, so the previous handler
    // never sees it.
    if (type == QtFatalMsg) {
        platform::writeFatal("qt-fatal");
        platform::terminateAfterFatal();
    }
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}

void markAbnormalSessions(const QDir& directory)
{
    const QStringList names =
        directory.entryList({QStringLiteral("*.active")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = directory.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool parsed = false;
        // An unparsable marker is taken as pid 0, which processState reports as Gone, so that
        // session is marked abnormal.
        quint64 pid = file.read(activeFileReadLimit).trimmed().toULongLong(&parsed);
        file.close();
        if (!parsed)
            pid = 0;
        // Running and Unknown both leave the marker alone, so a session that may still be alive is
        // not marked.
        if (platform::processState(pid) == platform::ProcessState::Gone)
            QFile::rename(path, path + QStringLiteral(".abnormal"));
    }
}

QByteArray executableDigest()
{
    QFile executable(QCoreApplication::applicationFilePath());
    if (!executable.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An unreadable executable gives an empty digest, and start then writes no exe-sha256 line.
    if (!hash.addData(&executable))
        return {};
    return hash.result().toHex();
}

} // namespace

bool start(const QString& directory)
{
    // A second start while the log is open returns false without touching any file.
    if (logFile.isOpen())
        return false;
    QDir dir(directory);
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    markAbnormalSessions(dir);

    // Session names begin with the UTC time to the second and end with a random UUID.
    const QString session =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
        QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QMutexLocker locker(&logMutex);
        activePath = dir.filePath(session + QStringLiteral(".active"));
        logFile.setFileName(dir.filePath(session + QStringLiteral(".log")));
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
    }
    QFile active(activePath);
    // Each later failure closes the log again; files already created stay on disk.
    if (!active.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMutexLocker locker(&logMutex);
        logFile.close();
        return false;
    }
    active.write(QByteArray::number(QCoreApplication::applicationPid()));
    active.close();
    const QString fatalPath = dir.filePath(session + QStringLiteral(".fatal.txt"));
    if (!platform::openFatalFile(QDir::toNativeSeparators(fatalPath))) {
        QMutexLocker locker(&logMutex);
        logFile.close();
        return false;
    }

    // Handlers are installed only after all three files are open, so a failed start leaves the
    // process's handlers as they were.
    platform::installCrashHandlers();
    previousMessageHandler = qInstallMessageHandler(messageHandler);
    started = true;

    record("session-start");
    record("build-release");
    record("detailed-diagnostics-disabled");
    writeRawLine("version=" + QCoreApplication::applicationVersion().toUtf8() +
                 " qt=" QT_VERSION_STR " build=" __DATE__ " " __TIME__);
    const QByteArray digest = executableDigest();
    if (!digest.isEmpty())
        writeRawLine("exe-sha256=" + digest);
    return true;
}

void cleanExit()
{
    if (!started)
        return;
    // This is recorded before the guard below is set, because the guard would make writeEvent drop
    // it.
    record("session-clean-exit");
    WritingGuard guard;
    QMutexLocker locker(&logMutex);
    logFile.close();
    // Removing the marker is what tells the next start that this session ended normally.
    if (!activePath.isEmpty())
        QFile::remove(activePath);
    platform::restoreCrashHandlers();
    platform::closeFatalFile();
    qInstallMessageHandler(previousMessageHandler);
    previousMessageHandler = nullptr;
    started = false;
}

void record(const char* name, qint64 value)
{
    QByteArray text(name);
    if (value >= 0) {
        text += ' ';
        text += QByteArray::number(value);
    }
    writeEvent(text);
}

qint64 newOperationId()
{
    // The atomic increment keeps ids unique across threads: 1, 2, 3 in call order.
    return operationCounter.fetch_add(1) + 1;
}

qint64 currentOperationId()
{
    return currentOperation;
}

OperationScope::OperationScope(qint64 id) : previous(currentOperation)
{
    // Scopes nest: the destructor restores the id that was current before, so an inner scope ends
    // back in the outer scope's operation.
    currentOperation = id;
}

OperationScope::~OperationScope()
{
    currentOperation = previous;
}

Trace::Trace(const char* stage, qint64 count) : stage(stage), count(count)
{
    elapsed.start();
}

Trace::~Trace()
{
    const qint64 milliseconds = elapsed.elapsed();
    // At 999 ms nothing is written; at 1000 ms the line is written.
    if (milliseconds < slowStageMilliseconds)
        return;
    QByteArray text = "slow-stage " + QByteArray(stage) + " ms=" + QByteArray::number(milliseconds);
    if (count >= 0)
        text += " count=" + QByteArray::number(count);
    writeEvent(text);
}

void reportFolderMetadata(int source, const FolderMetadataCounts& counts)
{
    // A source number outside the enum is written as "unknown" rather than rejected.
    const char* sourceName = source == int(FolderMetadataSource::Snapshot)     ? "snapshot"
                             : source == int(FolderMetadataSource::SyncCommit) ? "sync-commit"
                                                                               : "unknown";
    const auto field = [](const char* key, qint64 value) -> QByteArray {
        return QByteArray(key) + QByteArray::number(value);
    };
    // Every field is written, including the -1 of an index that has no instance, so the lines keep
    // the same keys in the same order.
    writeEvent(QByteArray("folder-metadata-invalid source=") + sourceName +
               field(" total=", counts.total) + field(" empty_count=", counts.emptyCount) +
               field(" duplicate_count=", counts.duplicateCount) +
               field(" negative_unread_count=", counts.negativeUnreadCount) +
               field(" first_empty_index=", counts.firstEmptyIndex) +
               field(" first_empty_noselect=", counts.firstEmptyNoselect) +
               field(" first_duplicate_index=", counts.firstDuplicateIndex) +
               field(" duplicate_of_index=", counts.duplicateOfIndex) +
               field(" first_negative_index=", counts.firstNegativeIndex) +
               field(" first_negative_unread=", counts.firstNegativeUnread));
}

} // namespace diagnostics
