/*
 * Runs the IMAP steps of a folder pass on a session that is already logged in: opening a folder,
 * UID searches, flag and header fetches, rebuilding whole messages and changing flags. Each call
 * makes its job a child of the session, holds it in an OwnedJob, and blocks in runJob without a
 * deadline. Only cancellation, the progress window and KIMAP's own timeout end such a job. Results
 * come back together with an error text that is empty on success.
 */
#include "MessageFetching.h"

#include "MailSessions.h"

#include <KIMAP/CapabilitiesJob>
#include <KIMAP/FetchJob>
#include <KIMAP/ImapSet>
#include <KIMAP/SelectJob>
#include <KIMAP/Session>
#include <KIMAP/StoreJob>
#include <KMime/Message>

#include <QDeadlineTimer>
#include <QVector>

#include <algorithm>

namespace quillbrook {

namespace {

// Passed to every runJob here; a Forever timer never expires, so runJob's deadline branch never
// fires for these jobs.
const QDeadlineTimer noDeadline(QDeadlineTimer::Forever);

KIMAP::Term notDeleted()
{
    KIMAP::Term term(KIMAP::Term::Deleted);
    term.setNegated(true);
    return term;
}

KIMAP::Term inWindow(const QDate& since, const KIMAP::Term& extra)
{
    // AND of NOT DELETED, the optional extra term and SENTSINCE `since`. A null extra is left out,
    // so windowTerm gives two terms and unseenWindowTerm gives three: NOT DELETED, NOT SEEN and
    // SENTSINCE.
    QVector<KIMAP::Term> terms{notDeleted()};
    if (!extra.isNull())
        terms << extra;
    terms << KIMAP::Term(KIMAP::Term::SentSince, since);
    return KIMAP::Term(KIMAP::Term::And, terms);
}

// Runs a UID FETCH with `scope`, handing every arriving message to `handle`
// until it reports an error.
QString runFetch(KIMAP::Session& session, const QList<qint64>& uids,
                 const KIMAP::FetchJob::FetchScope& scope, const char* traceName,
                 const std::function<QString(const KIMAP::Message&)>& handle)
{
    // Parented to the session; OwnedJob deletes it on return unless the session already did, which
    // its QPointer notices.
    auto* job = new KIMAP::FetchJob(&session);
    OwnedJob owned(job);
    job->setUidBased(true);
    job->setSequenceSet(uidSet(uids));
    job->setScope(scope);
    QString handlerError;
    // Connected with the job as context, so the handler goes away with the job. After the first
    // handler error, the remaining messages of that batch and of later batches are skipped, though
    // the fetch itself runs to its end.
    QObject::connect(job, &KIMAP::FetchJob::messagesAvailable, job,
                     [&](const QMap<qint64, KIMAP::Message>& messages) {
                         for (const KIMAP::Message& message : messages) {
                             if (!handlerError.isEmpty())
                                 return;
                             handlerError = handle(message);
                         }
                     });
    const QString error = runJob(job, traceName, noDeadline);
    // KIMAP hands messages over every 100 ms and drops what it still holds
    // when the connection breaks; take those too, they arrived complete.
    if (!error.isEmpty())
        QMetaObject::invokeMethod(job, "emitPendings", Qt::DirectConnection);
    // A handler error is reported in place of the job's own error.
    return handlerError.isEmpty() ? error : handlerError;
}

} // namespace

KIMAP::ImapSet uidSet(const QList<qint64>& uids)
{
    KIMAP::ImapSet set;
    set.add(QVector<qint64>(uids.cbegin(), uids.cend()));
    return set;
}

// Returns the matching UIDs sorted ascending, which uidsWellFormed relies on to find duplicates
// among neighbours; on a job error the list stays empty.
UidSearchResult searchUids(KIMAP::Session& session, const KIMAP::Term& term)
{
    auto* job = new KIMAP::SearchJob(&session);
    OwnedJob owned(job);
    job->setUidBased(true);
    job->setTerm(term);
    UidSearchResult result;
    result.error = runJob(job, "imap-search", noDeadline);
    if (!result.error.isEmpty())
        return result;
    // Set when the search finished without a job error yet KIMAP left an error string, so the
    // caller can treat the answer as suspect.
    result.oddAnswer = !job->errorString().isEmpty();
    const QVector<qint64> found = job->results();
    result.uids = QList<qint64>(found.cbegin(), found.cend());
    std::sort(result.uids.begin(), result.uids.end());
    return result;
}

KIMAP::Term undeletedTerm()
{
    return notDeleted();
}

KIMAP::Term windowTerm(const QDate& since)
{
    return inWindow(since, KIMAP::Term());
}

KIMAP::Term unseenWindowTerm(const QDate& since)
{
    KIMAP::Term unseen(KIMAP::Term::Seen);
    unseen.setNegated(true);
    return inWindow(since, unseen);
}

KIMAP::Term flaggedWindowTerm(const QDate& since)
{
    return inWindow(since, KIMAP::Term(KIMAP::Term::Flagged));
}

// Expects sorted input and rejects any UID below 1 and any repeat of its neighbour: {1,3,3} fails
// at the third entry and {0,2} at the first, while an empty list passes.
bool uidsWellFormed(const QList<qint64>& uids)
{
    for (int i = 0; i < uids.size(); ++i) {
        if (uids.at(i) < 1 || (i > 0 && uids.at(i) == uids.at(i - 1)))
            return false;
    }
    return true;
}

// Keeps the input order; with uids {5,9,12} and uidNext 10 the result is {5,9}.
QList<qint64> belowUidNext(const QList<qint64>& uids, qint64 uidNext)
{
    QList<qint64> kept;
    kept.reserve(uids.size());
    for (qint64 uid : uids) {
        if (uid < uidNext)
            kept << uid;
    }
    return kept;
}

MessageFlagsResult fetchFlags(KIMAP::Session& session, const QList<qint64>& uids)
{
    MessageFlagsResult result;
    KIMAP::FetchJob::FetchScope scope;
    scope.mode = KIMAP::FetchJob::FetchScope::Flags;
    result.error = runFetch(session, uids, scope, "imap-fetch", [&](const KIMAP::Message& message) {
        // QMap insert means a UID reported twice keeps its last flags.
        result.flags.insert(message.uid, message.flags);
        return QString();
    });
    return result;
}

MessageFlagsResult fetchChangedFlags(KIMAP::Session& session, qint64 last, quint64 modSeq)
{
    MessageFlagsResult result;
    // A `last` below 1 returns an empty result with no error and sends nothing.
    if (last < 1)
        return result;
    KIMAP::FetchJob::FetchScope scope;
    scope.mode = KIMAP::FetchJob::FetchScope::Flags;
    // CHANGEDSINCE (CONDSTORE) asks only for messages in 1:last whose mod-sequence exceeds modSeq.
    scope.changedSince = modSeq;
    auto* job = new KIMAP::FetchJob(&session);
    OwnedJob owned(job);
    job->setUidBased(true);
    job->setSequenceSet(KIMAP::ImapSet(1, last));
    job->setScope(scope);
    QObject::connect(job, &KIMAP::FetchJob::messagesAvailable, job,
                     [&](const QMap<qint64, KIMAP::Message>& messages) {
                         for (const KIMAP::Message& message : messages)
                             result.flags.insert(message.uid, message.flags);
                     });
    // Runs the job directly rather than through runFetch, so messages KIMAP still holds when the
    // job fails are not taken.
    result.error = runJob(job, "imap-fetch-changed", noDeadline);
    return result;
}

QString serverSupports(KIMAP::Session& session, const QString& capability, bool& supported)
{
    // The answer is kept on the session: every folder pass of a connection
    // asks, and the capabilities do not change while it is authenticated.
    static const char* const property = "quillbrookCapabilities";
    // Cached as a dynamic property of the session object; a failed query caches nothing and leaves
    // `supported` untouched, so the next call asks again.
    QVariant known = session.property(property);
    if (!known.isValid()) {
        auto* job = new KIMAP::CapabilitiesJob(&session);
        OwnedJob owned(job);
        const QString error = runJob(job, "imap-capability", noDeadline);
        if (!error.isEmpty())
            return error;
        known = job->capabilities();
        session.setProperty(property, known);
    }
    // Matched case-insensitively, so "condstore" matches "CONDSTORE".
    supported = known.toStringList().contains(capability, Qt::CaseInsensitive);
    return {};
}

namespace {

// UID FETCH of size, flags and header (`mode` Headers: the envelope fields;
// FullHeaders: the whole header, kept in `head`).
HeaderFetchResult
fetchHeaderRecords(KIMAP::Session& session, const QList<qint64>& uids,
                   KIMAP::FetchJob::FetchScope::Mode mode,
                   const std::function<QString(qint64, const HeaderRecord&)>& onMessage)
{
    HeaderFetchResult result;
    KIMAP::FetchJob::FetchScope scope;
    scope.mode = mode;
    const bool whole = mode == KIMAP::FetchJob::FetchScope::FullHeaders;
    result.error =
        runFetch(session, uids, scope, "imap-fetch-headers", [&](const KIMAP::Message& message) {
            HeaderRecord record;
            record.size = message.size;
            record.flags = message.flags;
            // Only the message's own Date header counts: INTERNALDATE is the
            // delivery time and says nothing about when it was written.
            if (message.message) {
                if (const auto* date = message.message->date(false))
                    record.date = date->dateTime();
                if (whole)
                    record.head = message.message->head();
            }
            // The record is stored before onMessage runs, so a message the callback rejects is
            // still in records; date stays unset when the header has no Date.
            result.records.insert(message.uid, record);
            return onMessage ? onMessage(message.uid, record) : QString();
        });
    return result;
}

} // namespace

HeaderFetchResult fetchHeaders(KIMAP::Session& session, const QList<qint64>& uids,
                               const std::function<QString(qint64, const HeaderRecord&)>& onMessage)
{
    return fetchHeaderRecords(session, uids, KIMAP::FetchJob::FetchScope::Headers, onMessage);
}

HeaderFetchResult
fetchWholeHeaders(KIMAP::Session& session, const QList<qint64>& uids,
                  const std::function<QString(qint64, const HeaderRecord&)>& onMessage)
{
    return fetchHeaderRecords(session, uids, KIMAP::FetchJob::FetchScope::FullHeaders, onMessage);
}

// `heads` is taken by copy, so the heads fetched here stay local. Example: uids {4,7} with a head
// for 4 only fetch the header of 7, then TEXT of both.
QString fetchBodies(KIMAP::Session& session, const QList<qint64>& uids,
                    QMap<qint64, QByteArray> heads,
                    const std::function<QString(qint64, QByteArray)>& onMessage)
{
    // KIMAP parses BODY[] into a KMime tree with its line ends converted,
    // which does not give the bytes back exactly. BODY[HEADER] and
    // BODY[TEXT] arrive untouched, and together they are BODY[] (RFC 3501
    // §6.4.5: HEADER includes the blank line that ends the header).
    QList<qint64> headless;
    for (qint64 uid : uids) {
        if (!heads.contains(uid))
            headless << uid;
    }
    if (!headless.isEmpty()) {
        KIMAP::FetchJob::FetchScope headScope;
        headScope.mode = KIMAP::FetchJob::FetchScope::FullHeaders;
        const QString error = runFetch(session, headless, headScope, "imap-fetch-body",
                                       [&](const KIMAP::Message& message) {
                                           if (message.message)
                                               heads.insert(message.uid, message.message->head());
                                           return QString();
                                       });
        if (!error.isEmpty())
            return error;
    }
    KIMAP::FetchJob::FetchScope textScope;
    textScope.mode = KIMAP::FetchJob::FetchScope::Content;
    textScope.parts = {QByteArrayLiteral("TEXT")};
    return runFetch(session, uids, textScope, "imap-fetch-body",
                    [&](const KIMAP::Message& message) {
                        const auto head = heads.constFind(message.uid);
                        const auto text = message.parts.constFind(QByteArrayLiteral("TEXT"));
                        // A message lacking its head or its TEXT part is skipped without error, so
                        // onMessage is not called for it.
                        if (head == heads.constEnd() || text == message.parts.constEnd() || !*text)
                            return QString();
                        // Header bytes followed by the raw TEXT body make up the full message.
                        return onMessage(message.uid, *head + (*text)->body());
                    });
}

OpenedFolder openFolder(KIMAP::Session& session, const QString& folder, bool readOnly,
                        bool condstore)
{
    auto* job = new KIMAP::SelectJob(&session);
    OwnedJob owned(job);
    job->setMailBox(folder);
    job->setOpenReadOnly(readOnly);
    job->setCondstoreEnabled(condstore);
    OpenedFolder opened;
    opened.error = runJob(job, "imap-select", noDeadline);
    if (opened.error.isEmpty()) {
        opened.uidValidity = job->uidValidity();
        opened.uidNext = job->nextUid();
        opened.messageCount = job->messageCount();
        // HIGHESTMODSEQ is read only when CONDSTORE was asked for, else 0; on error every field
        // keeps its default.
        opened.highestModSeq = condstore ? job->highestModSequence() : 0;
    }
    return opened;
}

QString storeFlag(KIMAP::Session& session, const QList<qint64>& uids, const QByteArray& flag,
                  bool add)
{
    auto* job = new KIMAP::StoreJob(&session);
    OwnedJob owned(job);
    job->setUidBased(true);
    job->setSequenceSet(uidSet(uids));
    // +FLAGS or -FLAGS with the one flag, leaving the messages' other flags as they are.
    job->setMode(add ? KIMAP::StoreJob::AppendFlags : KIMAP::StoreJob::RemoveFlags);
    job->setFlags({flag});
    return runJob(job, "imap-store", noDeadline);
}

} // namespace quillbrook
