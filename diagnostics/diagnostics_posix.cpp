// POSIX side of diagnostics: kill(pid, 0) for liveness, sigaction on an
// alternate stack in place of the unhandled-exception filter, an O_SYNC crash
// file, backtrace() and dladdr() for the stack listing. Everything reachable
// from a signal handler writes with write(2) from stack buffers only.

#include "DiagnosticsPlatform.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace diagnostics::platform {

namespace {

// 0x40000015 is the fatal-error exit code; POSIX keeps its low eight bits.
constexpr int fatalExitCode = 0x40000015;
constexpr int maxFrames = 40;
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t faultSignalCount = sizeof(faultSignals) / sizeof(faultSignals[0]);

int fatalFd = -1;
std::atomic<int> fatalBusy{0};
struct sigaction previousFault[faultSignalCount];
struct sigaction previousAbort;
bool handlersInstalled = false;
std::terminate_handler previousTerminate = nullptr;
alignas(16) char alternateStack[64 * 1024];

void writeBytes(const char* data, std::size_t size)
{
    while (size > 0 && fatalFd >= 0) {
        const ssize_t written = ::write(fatalFd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Appends text to a fixed buffer; returns the new length (never overflows).
std::size_t append(char* buffer, std::size_t capacity, std::size_t length, const char* text)
{
    while (*text && length < capacity)
        buffer[length++] = *text++;
    return length;
}

std::size_t appendHex(char* buffer, std::size_t capacity, std::size_t length, std::uint64_t value,
                      int digits)
{
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0 && length < capacity; shift -= 4)
        buffer[length++] = hex[(value >> shift) & 0xf];
    return length;
}

// One crash-file field: a prefix of at most 80 characters, 16 hex digits and
// CR LF, in a single write.
void writeHexLine(const char* prefix, std::uint64_t value)
{
    char line[80 + 16 + 2];
    std::size_t length = append(line, 80, 0, prefix);
    length = appendHex(line, sizeof line, length, value, 16);
    length = append(line, sizeof line, length, "\r\n");
    writeBytes(line, length);
}

const char* baseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

// "module offset=0x..." when the address lies in a loaded object.
bool writeModuleLine(const void* address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fbase)
        return false;
    const char* name = baseName(info.dli_fname);
    const std::size_t nameLength = std::strlen(name);
    if (nameLength < 1 || nameLength > 259)
        return false;
    char prefix[81];
    std::size_t length = append(prefix, 80, 0, name);
    length = append(prefix, 80, length, " offset=0x");
    prefix[length] = '\0';
    writeHexLine(prefix, reinterpret_cast<std::uintptr_t>(address) -
                             reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    return true;
}

void onFault(int signalNumber, siginfo_t* info, void* /*context*/)
{
    char line[96];
    std::size_t length = append(line, sizeof line, 0, "fatal-signal code=0x");
    length = appendHex(line, sizeof line, length, static_cast<std::uint32_t>(signalNumber), 8);
    length = append(line, sizeof line, length, " address=0x");
    const void* address = info ? info->si_addr : nullptr;
    length = appendHex(line, sizeof line, length, reinterpret_cast<std::uintptr_t>(address), 16);
    length = append(line, sizeof line, length, "\r\n");
    writeBytes(line, length);
    writeModuleLine(address);
    if (fatalFd >= 0)
        ::fdatasync(fatalFd);
    writeFatal("fatal-signal-stack");
    // Let the platform's own crash handling proceed: default action, re-raise.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void onAbort(int /*signalNumber*/)
{
    writeFatal("crt-abort");
    terminateAfterFatal();
}

void onTerminate()
{
    static const char text[] = "std-terminate (exception text deliberately omitted)\r\n";
    writeBytes(text, sizeof text - 1);
    if (fatalFd >= 0)
        ::fdatasync(fatalFd);
    writeFatal("std-terminate-stack");
    std::abort();
}

} // namespace

ProcessState processState(quint64 pid)
{
    // pid 0 and values beyond pid_t would address process groups or nothing.
    if (pid == 0 || pid > static_cast<quint64>(INT_MAX))
        return ProcessState::Gone;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return ProcessState::Running;
    return errno == ESRCH ? ProcessState::Gone : ProcessState::Unknown;
}

bool openFatalFile(const QString& path)
{
    closeFatalFile();
    const QByteArray name = QFile::encodeName(path);
    fatalFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fatalFd < 0)
        return false;
    // backtrace() loads its unwinder lazily; do it now so the crash path
    // never allocates.
    void* frames[2];
    backtrace(frames, 2);
    return true;
}

void closeFatalFile()
{
    if (fatalFd >= 0)
        ::close(fatalFd);
    fatalFd = -1;
}

void installCrashHandlers()
{
    if (handlersInstalled)
        return;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction fault
    {};
    fault.sa_sigaction = onFault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fault.sa_mask);
    for (std::size_t i = 0; i < faultSignalCount; ++i)
        sigaction(faultSignals[i], &fault, &previousFault[i]);

    struct sigaction abortAction
    {};
    abortAction.sa_handler = onAbort;
    abortAction.sa_flags = SA_ONSTACK;
    sigemptyset(&abortAction.sa_mask);
    sigaction(SIGABRT, &abortAction, &previousAbort);

    previousTerminate = std::set_terminate(onTerminate);
    handlersInstalled = true;
}

void restoreCrashHandlers()
{
    if (!handlersInstalled)
        return;
    for (std::size_t i = 0; i < faultSignalCount; ++i)
        sigaction(faultSignals[i], &previousFault[i], nullptr);
    sigaction(SIGABRT, &previousAbort, nullptr);
    if (previousTerminate)
        std::set_terminate(previousTerminate);
    handlersInstalled = false;
}

void writeFatal(const char* title)
{
    int idle = 0;
    if (!fatalBusy.compare_exchange_strong(idle, 1))
        return;
    char line[128];
    std::size_t length = append(line, sizeof line - 2, 0, title);
    length = append(line, sizeof line, length, "\r\n");
    writeBytes(line, length);
    writeHexLine("thread=0x", static_cast<std::uint64_t>(gettid()));

    void* frames[maxFrames + 1];
    const int count = backtrace(frames, maxFrames + 1);
    for (int i = 1; i < count; ++i) { // frame 0 is this writer
        if (!writeModuleLine(frames[i]))
            writeHexLine("unknown address=0x", reinterpret_cast<std::uintptr_t>(frames[i]));
    }
    if (fatalFd >= 0)
        ::fdatasync(fatalFd);
    fatalBusy.store(0);
}

void terminateAfterFatal()
{
    ::_exit(fatalExitCode);
}

} // namespace diagnostics::platform
