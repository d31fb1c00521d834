#pragma once

#include "Records.h"

#include <KIMAP/SessionUiProxy>
#include <KSMTP/SessionUiProxy>

#include <KJob>

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <utility>

namespace KIMAP {
class Session;
}
namespace KSmtp {
class Session;
}

namespace quillbrook {

// Answers every certificate problem with "no", so the library aborts the
// handshake, and remembers that it did so the user can be told why.
template <typename Proxy> class RejectCertificateErrors : public Proxy
{
public:
    bool ignoreSslError(const KSslErrorUiData& /*errorData*/) override
    {
        rejected = true;
        return false;
    }

    std::atomic<bool> rejected{false};
};

// Deletes a job its caller owns, unless its session already took it along
// (KIMAP jobs are children of their session).
class OwnedJob
{
public:
    explicit OwnedJob(KJob* job) : job(job) {}
    ~OwnedJob() { delete job.data(); }
    OwnedJob(const OwnedJob&) = delete;
    OwnedJob& operator=(const OwnedJob&) = delete;

private:
    QPointer<KJob> job;
};

// Makes `flag` the cancellation flag of the calling thread while it lives.
class CancellationScope
{
public:
    explicit CancellationScope(const std::atomic<int>* flag);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    const std::atomic<int>* previous;
};

// True when the thread was asked to stop or its cancellation flag is set.
bool isCancelled();

// Runs one protocol job to its end, blocking the calling (non-GUI) thread in
// a local event loop that wakes every 100 ms for the deadline and
// cancellation. The caller keeps ownership of the job.
QString runJob(KJob* job, const char* traceName, QDeadlineTimer deadline);

// The SASL mechanism for the settings, or the reason there is none.
std::pair<QString, QString> selectMechanism(Encryption encryption, Authentication authentication,
                                            const QStringList& offered);

// Registers the SASL plug-in directory once per process.
QString ensureSaslPluginPath(const QString& directory);

using ImapBody = std::function<QString(KIMAP::Session&)>;
using SmtpBody = std::function<QString(KSmtp::Session&)>;

// Open, secure, log in, run `body` (may be empty), close. connectionTest
// gives the whole call a 30 s deadline.
QString withImapSession(const ServerSettings& server, const QString& secret, const ImapBody& body,
                        bool connectionTest);
QString withSmtpSession(const ServerSettings& server, const QString& secret, const SmtpBody& body,
                        bool connectionTest);

} // namespace quillbrook
