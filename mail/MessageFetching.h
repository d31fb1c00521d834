#pragma once

#include <KIMAP/ImapSet>
#include <KIMAP/SearchJob>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace KIMAP {
class Session;
}

// Thin blocking wrappers over the KIMAP jobs a folder pass needs. Each runs
// one job through runJob and returns what the server said; judging the
// answer is left to the caller, whose error texts differ by context.
namespace quillbrook {

struct UidSearchResult
{
    QString error;          // the job's own failure
    bool oddAnswer = false; // the job succeeded but left an error text
    QList<qint64> uids;     // ascending, as received (duplicates kept)
};

// The UIDs as an IMAP sequence set.
KIMAP::ImapSet uidSet(const QList<qint64>& uids);

// UID SEARCH with `term` (RFC 3501 §6.4.4).
UidSearchResult searchUids(KIMAP::Session& session, const KIMAP::Term& term);

// Search terms of the passes: NOT DELETED, optionally with SENTSINCE `since`
// and one more flag condition.
KIMAP::Term undeletedTerm();
KIMAP::Term windowTerm(const QDate& since);
KIMAP::Term unseenWindowTerm(const QDate& since);
KIMAP::Term flaggedWindowTerm(const QDate& since);

// True when every UID is at least 1 and none repeats; `uids` must be sorted.
bool uidsWellFormed(const QList<qint64>& uids);

// Keeps the UIDs below `uidNext` (messages that arrived after the pass
// began wait for the next run).
QList<qint64> belowUidNext(const QList<qint64>& uids, qint64 uidNext);

struct MessageFlagsResult
{
    QString error;
    QMap<qint64, QList<QByteArray>> flags; // by UID
};

// UID FETCH (FLAGS UID) of `uids`.
MessageFlagsResult fetchFlags(KIMAP::Session& session, const QList<qint64>& uids);

// UID FETCH 1:`last` (FLAGS UID) (CHANGEDSINCE `modSeq`): the messages whose
// flags changed after that mod-sequence (RFC 7162 §3.1.4).
MessageFlagsResult fetchChangedFlags(KIMAP::Session& session, qint64 last, quint64 modSeq);

// Whether the server announces `capability`; asked once per session.
QString serverSupports(KIMAP::Session& session, const QString& capability, bool& supported);

struct HeaderRecord
{
    qint64 size = 0;
    QList<QByteArray> flags;
    QDateTime date;  // invalid when the message has no usable Date header
    QByteArray head; // the whole header as sent, from fetchWholeHeaders only
};

struct HeaderFetchResult
{
    QString error;
    QMap<qint64, HeaderRecord> records; // by UID
};

// UID FETCH of size, flags and the envelope header fields of `uids`.
// `onMessage` (may be empty) sees each message as it arrives and may return
// an error text, which stops further handling and becomes the result.
HeaderFetchResult
fetchHeaders(KIMAP::Session& session, const QList<qint64>& uids,
             const std::function<QString(qint64 uid, const HeaderRecord&)>& onMessage = {});

// Like fetchHeaders, but with the whole header of each message kept in
// `head`, so that fetchBodies needs only the text afterwards.
HeaderFetchResult
fetchWholeHeaders(KIMAP::Session& session, const QList<qint64>& uids,
                  const std::function<QString(qint64 uid, const HeaderRecord&)>& onMessage = {});

// UID FETCH of whole messages. `heads` may hold the headers of some of them
// already (from fetchWholeHeaders); the others are fetched first. `onMessage`
// receives each message's raw bytes exactly as the server sent them and may
// return an error text, which stops further handling; the job's own error
// comes back otherwise.
QString fetchBodies(KIMAP::Session& session, const QList<qint64>& uids,
                    QMap<qint64, QByteArray> heads,
                    const std::function<QString(qint64 uid, QByteArray raw)>& onMessage);

struct OpenedFolder
{
    QString error;
    qint64 uidValidity = 0;
    qint64 uidNext = 0;
    qint64 messageCount = 0;
    quint64 highestModSeq = 0; // 0: not asked for, or NOMODSEQ
};

// SELECT, or EXAMINE when `readOnly` (RFC 3501 §6.3.2: nothing changes, not
// even \Recent); with `condstore` the CONDSTORE parameter asks for the
// folder's HIGHESTMODSEQ (RFC 7162 §3.1.8).
OpenedFolder openFolder(KIMAP::Session& session, const QString& folder, bool readOnly,
                        bool condstore = false);

// UID STORE of one flag on `uids`, added or removed.
QString storeFlag(KIMAP::Session& session, const QList<qint64>& uids, const QByteArray& flag,
                  bool add);

} // namespace quillbrook
