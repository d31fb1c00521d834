#pragma once

// The operating-system side of diagnostics: process liveness, crash handlers
// and the allocation-free crash-report writer. One implementation file per
// platform (diagnostics_posix.cpp here).

#include <QString>
#include <QtGlobal>

namespace diagnostics::platform {

enum class ProcessState { Running, Gone, Unknown };

// Whether the process with this id still runs. Unknown (e.g. it belongs to
// another user) means the caller must leave its session alone.
ProcessState processState(quint64 pid);

// Opens the crash file for unbuffered write-through writing, truncating it.
bool openFatalFile(const QString& path);
void closeFatalFile();

// Installs the fatal-fault, abort and terminate handlers, remembering the
// previous ones; restoreCrashHandlers puts those back.
void installCrashHandlers();
void restoreCrashHandlers();

// Writes a crash report titled `title` with the thread and up to 40 stack
// frames. Allocation-free; a second concurrent report writes nothing.
void writeFatal(const char* title);

// Ends the process at once with the exit code used after a fatal error.
[[noreturn]] void terminateAfterFatal();

} // namespace diagnostics::platform
