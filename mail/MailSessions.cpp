#include "MailSessions.h"

#include "Diagnostics.h"
#include "MailTexts.h"

#include <KIMAP/AppendJob>
#include <KIMAP/CapabilitiesJob>
#include <KIMAP/FetchJob>
#include <KIMAP/ListJob>
#include <KIMAP/LoginJob>
#include <KIMAP/Session>
#include <KSMTP/LoginJob>
#include <KSMTP/SendJob>
#include <KSMTP/Session>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <sasl/sasl.h>

#include <memory>
#include <optional>

namespace quillbrook {

namespace {

constexpr int connectionTestMilliseconds = 30000;
// Greeting, capabilities, STARTTLS and login of a product session. KIMAP
// starts its own time-out only once it sent a command; when it never sends
// the first one queued during the greeting, only this deadline ends the wait.
constexpr int sessionSetupMilliseconds = 20000;
constexpr int closeWaitMilliseconds = 15000;
constexpr int pollMilliseconds = 100;
constexpr int errorTextLimit = 1024;
constexpr int imapTimeoutSeconds = 15;
constexpr int smtpSocketTimeoutMilliseconds = 15000;
// A job's answer must show progress (one of the results the library reports
// one by one, or its end) within this long, besides the libraries' silence
// timers: a server sending a byte now and then never falls silent.
constexpr int progressMilliseconds = 30000;
// How long a session left in the middle of an answer gets to end once closed.
constexpr int abandonedCloseMilliseconds = 2000;

// Set when runJob left a job unanswered, so that its session is ended with
// care (see endSession).
thread_local bool jobAbandoned = false;

thread_local const std::atomic<int>* threadCancelFlag = nullptr;

QMutex saslMutex;
QString registeredSaslDirectory;

const QString certificateRejected = QStringLiteral("TLS証明書の検証に失敗しました。");

// The connection test's deadline covers the whole call; a product
// session's covers its set-up only.
QDeadlineTimer setupDeadline(bool connectionTest)
{
    return QDeadlineTimer(connectionTest ? connectionTestMilliseconds : sessionSetupMilliseconds);
}

// A set-up that failed because its deadline passed reports that, whichever
// step was waiting; the connection test keeps its own message.
QString setupError(const QString& error, QDeadlineTimer deadline, bool connectionTest)
{
    if (error.isEmpty() || connectionTest || !deadline.hasExpired() || isCancelled())
        return error;
    diagnostics::record("session-setup-timeout");
    return texts::sessionSetupTimedOut;
}

KIMAP::LoginJob::EncryptionMode imapEncryption(Encryption encryption)
{
    switch (encryption) {
    case Encryption::Tls:
        return KIMAP::LoginJob::SSLorTLS;
    case Encryption::StartTls:
        return KIMAP::LoginJob::STARTTLS;
    case Encryption::None:
        break;
    }
    return KIMAP::LoginJob::Unencrypted;
}

KIMAP::LoginJob::AuthenticationMode imapAuthentication(Authentication authentication)
{
    switch (authentication) {
    case Authentication::Login:
        return KIMAP::LoginJob::Login;
    case Authentication::OAuth2:
        return KIMAP::LoginJob::XOAuth2;
    case Authentication::Plain:
        break;
    }
    return KIMAP::LoginJob::Plain;
}

KSmtp::Session::EncryptionMode smtpEncryption(Encryption encryption)
{
    switch (encryption) {
    case Encryption::Tls:
        return KSmtp::Session::TLS;
    case Encryption::StartTls:
        return KSmtp::Session::STARTTLS;
    case Encryption::None:
        break;
    }
    return KSmtp::Session::Unencrypted;
}

KSmtp::LoginJob::AuthMode smtpAuthentication(Authentication authentication)
{
    switch (authentication) {
    case Authentication::Login:
        return KSmtp::LoginJob::Login;
    case Authentication::OAuth2:
        return KSmtp::LoginJob::XOAuth2;
    case Authentication::Plain:
        break;
    }
    return KSmtp::LoginJob::Plain;
}

// The SASL mechanism name of each kind (RFC 4616 PLAIN, the LOGIN draft,
// and Google's and Microsoft's XOAUTH2).
QString mechanismName(Authentication authentication)
{
    switch (authentication) {
    case Authentication::Login:
        return QStringLiteral("LOGIN");
    case Authentication::OAuth2:
        return QStringLiteral("XOAUTH2");
    case Authentication::Plain:
        break;
    }
    return QStringLiteral("PLAIN");
}

// Capabilities advertised as "AUTH=<mechanism>" (RFC 3501 §6.2.2).
QStringList offeredImapMechanisms(const QStringList& capabilities)
{
    QStringList mechanisms;
    for (const QString& capability : capabilities) {
        if (capability.startsWith(QLatin1String("AUTH=")))
            mechanisms << capability.mid(5);
    }
    return mechanisms;
}

// KSMTP never consults the certificate proxy for implicit TLS: it just drops
// the connection. Repeat the handshake ourselves to learn whether the
// certificate was the reason, so the user gets the certificate message.
bool certificateFailsVerification(const QString& host, quint16 port, QDeadlineTimer deadline)
{
    QSslSocket socket;
    socket.connectToHostEncrypted(host, port);
    const int wait = int(qMin<qint64>(deadline.remainingTime() < 0 ? smtpSocketTimeoutMilliseconds
                                                                   : deadline.remainingTime(),
                                      smtpSocketTimeoutMilliseconds));
    socket.waitForEncrypted(wait);
    return !socket.sslHandshakeErrors().isEmpty();
}

// Whether a job's answer can be held to the progress window. KIMAP and KSMTP
// tell nothing of the bytes inside an answer: uploads, and message bodies on
// the main connection, legitimately take longer than the window on a slow
// line, so they keep only the silence timers.
bool watchesProgress(KJob* job)
{
    if (qobject_cast<KIMAP::AppendJob*>(job) || qobject_cast<KSmtp::SendJob*>(job))
        return false;
    if (auto* fetch = qobject_cast<KIMAP::FetchJob*>(job)) {
        switch (fetch->scope().mode) {
        case KIMAP::FetchJob::FetchScope::Content:
        case KIMAP::FetchJob::FetchScope::Full:
        case KIMAP::FetchJob::FetchScope::HeaderAndContent:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Renews `progress` with every result a job reports before its end.
void followProgress(KJob* job, QDeadlineTimer& progress)
{
    const auto renew = [&progress] {
        progress.setRemainingTime(progressMilliseconds);
    };
    if (auto* fetch = qobject_cast<KIMAP::FetchJob*>(job))
        QObject::connect(fetch, &KIMAP::FetchJob::messagesAvailable, fetch, renew);
    else if (auto* list = qobject_cast<KIMAP::ListJob*>(job))
        QObject::connect(list, &KIMAP::ListJob::mailBoxesReceived, list, renew);
}

// KIMAP's session thread blocks inside its parser while a response line is
// incomplete, until its own read time-out (about 30 s after the last byte)
// ends the connection. Destroying the session before that makes KIMAP wait
// 10 s and then kill its thread, which ends the whole program, so after a
// deadline the session is closed and given the time to end on its own. A
// session cut off inside its greeting is still "disconnected" by its state,
// so the end is taken from the connection signals instead.
void waitForEnd(KIMAP::Session& session, int milliseconds, const bool& ended)
{
    QEventLoop loop;
    QObject::connect(&session, &KIMAP::Session::connectionLost, &loop, &QEventLoop::quit);
    QObject::connect(&session, &KIMAP::Session::connectionFailed, &loop, &QEventLoop::quit);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    session.close();
    if (!ended)
        loop.exec();
}

// Ends a session. One whose thread is still held inside a server's answer
// (a job was given up while it came, and closing did not end it) cannot be
// destroyed without ending the program, so it is set aside and deleted when
// its connection ends on its own.
void endSession(std::unique_ptr<KIMAP::Session> session, const bool& ended)
{
    if (!jobAbandoned || ended) {
        session->close();
        return;
    }
    waitForEnd(*session, abandonedCloseMilliseconds, ended);
    if (ended)
        return;
    diagnostics::record("imap-session-set-aside");
    KIMAP::Session* aside = session.release();
    QObject::connect(aside, &KIMAP::Session::connectionLost, aside, &QObject::deleteLater);
    QObject::connect(aside, &KIMAP::Session::connectionFailed, aside, &QObject::deleteLater);
}

void closeAfterTimeout(KIMAP::Session& session, QDeadlineTimer deadline, const bool& ended)
{
    if (!deadline.hasExpired() || ended)
        return;
    waitForEnd(session, closeWaitMilliseconds, ended);
}

// KIMAP starts its queued jobs only once it has seen its socket connect, and
// that notice can be lost when the connection is made before the session
// listens for it: the first command is never sent, and only KIMAP's socket
// timer ends the session ("Connection to server lost."). Until that first
// command reaches the server, opening a new session is always safe, so a
// session that shows the stall is closed and reported as stalled:
// - in plaintext (and before STARTTLS) the first job is CAPABILITY, which any
//   server answers at once: stalled when unanswered a while after the greeting;
// - with implicit TLS the first job starts the handshake, and the server
//   greets only after it: stalled when no greeting comes for several seconds.
class StallWatch
{
public:
    StallWatch(KIMAP::Session& session, bool implicitTls, bool& stalled)
    {
        constexpr int afterGreetingMilliseconds = 2000;
        constexpr int withoutGreetingMilliseconds = 5000;
        started.start();
        timer.setInterval(pollMilliseconds);
        QObject::connect(&timer, &QTimer::timeout, [&session, &stalled, implicitTls, this] {
            const bool greeted = session.state() != KIMAP::Session::Disconnected;
            if (greeted && !greetedAt.isValid())
                greetedAt.start();
            const bool stuck =
                implicitTls
                    ? !greeted && started.elapsed() >= withoutGreetingMilliseconds
                    : greetedAt.isValid() && greetedAt.elapsed() >= afterGreetingMilliseconds;
            if (stuck) {
                diagnostics::record("imap-session-stalled");
                stalled = true;
                timer.stop();
                session.close();
            }
        });
        timer.start();
    }

private:
    QElapsedTimer started;
    QElapsedTimer greetedAt;
    QTimer timer;
};

// A stalled session is closed and `stalled` set, so that the caller opens
// another. A silent TLS handshake may also be a slow network, so the last
// attempt waits for it as long as the deadline allows.
QString runImapLogin(KIMAP::Session& session, const ServerSettings& server, const QString& secret,
                     QDeadlineTimer deadline,
                     const RejectCertificateErrors<KIMAP::SessionUiProxy>& proxy, bool lastAttempt,
                     bool& stalled)
{
    if (server.encryption != Encryption::Tls) {
        auto* capabilities = new KIMAP::CapabilitiesJob(&session);
        OwnedJob owned(capabilities);
        QString error;
        {
            const StallWatch watch(session, false, stalled);
            error = runJob(capabilities, "imap-capability", deadline);
        }
        if (!error.isEmpty())
            return error;
        // Only a plaintext session checks the mechanism up front; the list
        // sent before STARTTLS is not to be trusted.
        if (server.encryption == Encryption::None) {
            const auto choice =
                selectMechanism(Encryption::None, server.authentication,
                                offeredImapMechanisms(capabilities->capabilities()));
            if (!choice.second.isEmpty())
                return choice.second;
        }
    }

    auto* login = new KIMAP::LoginJob(&session);
    OwnedJob owned(login);
    login->setEncryptionMode(imapEncryption(server.encryption));
    login->setAuthenticationMode(imapAuthentication(server.authentication));
    login->setUserName(server.user);
    login->setPassword(secret);
    QString error;
    {
        std::optional<StallWatch> watch;
        if (!lastAttempt && server.encryption == Encryption::Tls)
            watch.emplace(session, true, stalled);
        error = runJob(login, "imap-login-tls-auth", deadline);
    }
    if (proxy.rejected)
        return certificateRejected;
    if (!error.isEmpty())
        return error;
    if (server.encryption != Encryption::None &&
        login->encryptionMode() == KIMAP::LoginJob::Unencrypted)
        return QStringLiteral("指定したTLS接続が確立されていません。");
    if (session.state() != KIMAP::Session::Authenticated)
        return QStringLiteral("IMAP4認証済み状態になりませんでした。");
    return {};
}

} // namespace

CancellationScope::CancellationScope(const std::atomic<int>* flag) : previous(threadCancelFlag)
{
    threadCancelFlag = flag;
}

CancellationScope::~CancellationScope()
{
    threadCancelFlag = previous;
}

bool isCancelled()
{
    if (QThread::currentThread()->isInterruptionRequested())
        return true;
    return threadCancelFlag && threadCancelFlag->load() != 0;
}

QString runJob(KJob* job, const char* traceName, QDeadlineTimer deadline)
{
    diagnostics::Trace trace(traceName);
    if (isCancelled())
        return texts::cancelled;
    if (deadline.hasExpired()) {
        diagnostics::record("connection-test-deadline-expired");
        return texts::connectionTestTimedOut;
    }

    job->setAutoDelete(false);
    bool finished = false;
    const bool watched = watchesProgress(job);
    QDeadlineTimer progress(progressMilliseconds);
    if (watched)
        followProgress(job, progress);
    QEventLoop loop;
    QObject::connect(job, &KJob::result, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer poll;
    poll.setInterval(pollMilliseconds);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || isCancelled() || (watched && progress.hasExpired()))
            loop.quit();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    poll.start();
    job->start();
    if (!finished)
        loop.exec();
    poll.stop();

    if (!finished)
        jobAbandoned = true;
    // A job that finished after its deadline still counts as timed out.
    if (!finished || deadline.hasExpired()) {
        if (isCancelled()) {
            diagnostics::record("job-interrupted", elapsed.elapsed());
            return QStringLiteral("接続処理が中断されました。");
        }
        if (!deadline.hasExpired()) {
            diagnostics::record("job-no-progress", elapsed.elapsed());
            return texts::noProgress;
        }
        diagnostics::record("job-deadline-timeout", elapsed.elapsed());
        return QStringLiteral("接続処理がタイムアウトしました。");
    }
    if (job->error() != 0) {
        diagnostics::record("job-error", job->error());
        const QString text = job->errorText();
        return text.isEmpty() ? QStringLiteral("認証に失敗しました。") : text.left(errorTextLimit);
    }
    return {};
}

std::pair<QString, QString> selectMechanism(Encryption encryption, Authentication authentication,
                                            const QStringList& offered)
{
    if (!isKnown(encryption))
        return {QString(), QStringLiteral("不明な暗号化方式です。")};
    if (!isKnown(authentication))
        return {QString(), texts::unknownAuthentication};
    const QString mechanism = mechanismName(authentication);
    if (offered.contains(mechanism, Qt::CaseSensitive))
        return {mechanism, QString()};
    return {QString(),
            QStringLiteral("サーバは指定された認証方式 %1 を提供していません。").arg(mechanism)};
}

QString ensureSaslPluginPath(const QString& directory)
{
    QMutexLocker locker(&saslMutex);
    const QDir dir(directory);
    const QString absolute = dir.absolutePath();
    // libsasl accepts any path, even a missing one, and only fails later
    // with "No worthy mechs found"; check before handing it over.
    if (directory.isEmpty() || !dir.exists())
        return QStringLiteral("SASLプラグインの配置先がありません。");
    if (registeredSaslDirectory.isEmpty()) {
        QByteArray path = QDir::toNativeSeparators(absolute).toUtf8();
        if (sasl_set_path(SASL_PATH_TYPE_PLUGIN, path.data()) != SASL_OK)
            return QStringLiteral("SASLプラグインを初期化できません。");
        registeredSaslDirectory = absolute;
        return {};
    }
    // libsasl loads its plug-ins once; the path cannot change afterwards.
    if (registeredSaslDirectory == absolute)
        return {};
    return QStringLiteral("実行中にSASL配置先を変更することはできません。");
}

QString withImapSession(const ServerSettings& server, const QString& secret, const ImapBody& body,
                        bool connectionTest)
{
    const QDeadlineTimer deadline = setupDeadline(connectionTest);
    constexpr int stalledSessionAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        jobAbandoned = false;
        auto session = std::make_unique<KIMAP::Session>(server.host, quint16(server.port));
        // The connections below end with this iteration, even when the
        // session outlives it (endSession).
        const QObject iteration;
        bool ended = false;
        QObject::connect(session.get(), &KIMAP::Session::connectionLost, &iteration, [&ended] {
            ended = true;
            diagnostics::record("imap-connection-lost");
        });
        QObject::connect(session.get(), &KIMAP::Session::connectionFailed, &iteration, [&ended] {
            ended = true;
            diagnostics::record("imap-connection-failed");
        });
        auto proxy = QSharedPointer<RejectCertificateErrors<KIMAP::SessionUiProxy>>::create();
        session->setUiProxy(proxy);
        session->setTimeout(imapTimeoutSeconds);

        bool stalled = false;
        const QString loginError =
            setupError(runImapLogin(*session, server, secret, deadline, *proxy,
                                    attempt == stalledSessionAttempts, stalled),
                       deadline, connectionTest);
        if (stalled && attempt < stalledSessionAttempts && !deadline.hasExpired() &&
            !isCancelled()) {
            closeAfterTimeout(*session, deadline, ended);
            endSession(std::move(session), ended);
            continue;
        }
        if (!loginError.isEmpty()) {
            closeAfterTimeout(*session, deadline, ended);
            endSession(std::move(session), ended);
            return loginError;
        }
        const QString result = body ? body(*session) : QString();
        endSession(std::move(session), ended);
        return result;
    }
}

QString withSmtpSession(const ServerSettings& server, const QString& secret, const SmtpBody& body,
                        bool connectionTest)
{
    const QDeadlineTimer deadline = setupDeadline(connectionTest);
    KSmtp::Session session(server.host, quint16(server.port));
    diagnostics::Trace trace("smtp-connect-tls");
    auto proxy = QSharedPointer<RejectCertificateErrors<KSmtp::SessionUiProxy>>::create();
    session.setUiProxy(proxy);
    session.setSocketTimeout(smtpSocketTimeoutMilliseconds);
    session.setEncryptionMode(smtpEncryption(server.encryption));

    QString connectionError;
    QEventLoop loop;
    QObject::connect(
        &session, &KSmtp::Session::stateChanged, &loop, [&](KSmtp::Session::State state) {
            if (state == KSmtp::Session::NotAuthenticated || state == KSmtp::Session::Disconnected)
                loop.quit();
        });
    QObject::connect(&session, &KSmtp::Session::connectionError, &loop, [&](const QString& text) {
        diagnostics::record("smtp-connection-error");
        connectionError = text.left(errorTextLimit);
        loop.quit();
    });
    QTimer poll;
    poll.setInterval(pollMilliseconds);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || isCancelled())
            loop.quit();
    });
    poll.start();
    session.open();
    loop.exec();
    poll.stop();

    if (proxy->rejected)
        return certificateRejected;
    if (deadline.hasExpired() && (connectionTest || !isCancelled())) {
        diagnostics::record(connectionTest ? "connection-test-deadline-expired"
                                           : "session-setup-timeout");
        return connectionTest ? texts::connectionTestTimedOut : texts::sessionSetupTimedOut;
    }
    if (session.state() == KSmtp::Session::NotAuthenticated) {
        const auto choice =
            selectMechanism(server.encryption, server.authentication, session.availableAuthModes());
        if (!choice.second.isEmpty())
            return choice.second;
        auto* login = new KSmtp::LoginJob(&session);
        OwnedJob owned(login);
        login->setPreferedAuthMode(smtpAuthentication(server.authentication));
        login->setUserName(server.user);
        login->setPassword(secret);
        const QString error =
            setupError(runJob(login, "smtp-login", deadline), deadline, connectionTest);
        if (!error.isEmpty())
            return error;
        if (session.state() != KSmtp::Session::Authenticated)
            return QStringLiteral("SMTP認証済み状態になりませんでした。");
        const QString result = body ? body(session) : QString();
        session.quit();
        return result;
    }
    if (server.encryption == Encryption::Tls && !isCancelled() &&
        certificateFailsVerification(server.host, quint16(server.port), deadline))
        return certificateRejected;
    if (!connectionError.isEmpty())
        return connectionError;
    return QStringLiteral("指定された暗号化方式で接続できませんでした。");
}

} // namespace quillbrook
