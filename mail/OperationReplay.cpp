/*
 * Replays queued offline changes against the IMAP server: folder creations, renames and deletions,
 * message moves, and flag changes of the selected folder. Each public function reads pending
 * records from AccountRepository in batches, sends each one, checks the outcome against what the
 * server reports afterwards (a fresh folder listing, the COPYUID of a move, the flags fetched
 * back), and records that outcome in the store. After a batch it asks the store for records with
 * later revisions, up to a cap fixed at the start, until none are left. `noRetry` is called only
 * when there is work, before the first server contact. Cancellation is checked before each record.
 */
#include "OperationReplay.h"

#include "AccountRepository.h"
#include "FolderListing.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "MessageFetching.h"

#include <KIMAP/CapabilitiesJob>
#include <KIMAP/CreateJob>
#include <KIMAP/DeleteJob>
#include <KIMAP/ImapSet>
#include <KIMAP/MoveJob>
#include <KIMAP/RenameJob>
#include <KIMAP/Session>

#include <QDeadlineTimer>

namespace quillbrook {

namespace {

// Every replay job here runs with no time limit.
const QDeadlineTimer noDeadline(QDeadlineTimer::Forever);

// Exact, case-sensitive comparison of whole names; an empty listing gives false, so an operation
// whose folder is not listed is skipped by the callers.
bool listed(const QList<MailFolder>& folders, const QString& name)
{
    for (const MailFolder& folder : folders) {
        if (folder.name == name)
            return true;
    }
    return false;
}

// The job is wrapped in OwnedJob before it is run, the same pattern the capability and move jobs
// below follow.
template <typename Job> QString runMailboxJob(Job* job, const char* traceName)
{
    OwnedJob owned(job);
    return runJob(job, traceName, noDeadline);
}

// The undo of a creation removes the folder only while it is still empty
// and childless: the user may have filed mail there meanwhile.
QString checkStillEmpty(KIMAP::Session& session, const PendingFolderOperation& operation,
                        const QList<MailFolder>& folders)
{
    // A null separator skips the child check. With source "Work" and separator "/", any listed
    // "Work/Old" matches the prefix "Work/" and stops the undo.
    if (!operation.separator.isNull()) {
        const QString prefix = operation.source + operation.separator;
        for (const MailFolder& folder : folders) {
            if (folder.name.startsWith(prefix))
                return QStringLiteral("子フォルダがあるため、作成の取り消しでは削除しません。");
        }
    }
    // Opening read-only only reads the message count, but it leaves the source selected, which is
    // why sendFolderOperation then opens INBOX before the DELETE.
    const OpenedFolder opened = openFolder(session, operation.source, true);
    if (!opened.error.isEmpty())
        return opened.error;
    if (opened.messageCount > 0)
        return QStringLiteral("フォルダが空でないため、作成の取り消しでは削除しません。");
    return {};
}

// Sends one folder operation unless the listed state shows it is not
// needed; `renamed` tells whether a RENAME succeeded.
QString sendFolderOperation(KIMAP::Session& session, const PendingFolderOperation& operation,
                            const QList<MailFolder>& folders, bool& renamed)
{
    // Reset first so that every early return reports no rename.
    renamed = false;
    if (operation.operation == FolderOperation::Create) {
        // An already listed destination counts as done, so a creation replayed twice sends
        // nothing.
        if (listed(folders, operation.destination))
            return {};
        auto* job = new KIMAP::CreateJob(&session);
        job->setMailBox(operation.destination);
        return runMailboxJob(job, "imap-create");
    }
    if (operation.operation == FolderOperation::Rename) {
        // A rename is sent only while the source exists and the destination does not; otherwise
        // nothing is sent and `renamed` stays false.
        if (!listed(folders, operation.source) || listed(folders, operation.destination))
            return {};
        auto* job = new KIMAP::RenameJob(&session);
        job->setSourceMailBox(operation.source);
        job->setDestinationMailBox(operation.destination);
        const QString error = runMailboxJob(job, "imap-rename");
        renamed = error.isEmpty();
        return error;
    }
    // DeleteEmpty is the undo of a creation and goes through checkStillEmpty; Delete does not.
    const bool undoCreate = operation.operation == FolderOperation::DeleteEmpty;
    // Any other kind of operation, or a source no longer listed, sends nothing and returns no
    // error.
    if ((operation.operation != FolderOperation::Delete && !undoCreate) ||
        !listed(folders, operation.source))
        return {};
    if (undoCreate) {
        const QString error = checkStillEmpty(session, operation, folders);
        if (!error.isEmpty())
            return error;
    }
    if (session.selectedMailBox() == operation.source) {
        // Dovecot answers the DELETE of the selected mailbox with BYE, and
        // KIMAP then never finishes the job. Opening another folder read-only
        // leaves it without an expunge (RFC 3501 §6.3.1).
        const OpenedFolder other = openFolder(session, QStringLiteral("INBOX"), true);
        if (!other.error.isEmpty())
            return other.error;
    }
    auto* job = new KIMAP::DeleteJob(&session);
    job->setMailBox(operation.source);
    return runMailboxJob(job, "imap-delete");
}

// CAPABILITY is asked once per replayMoves call, only when moves are pending; both names must
// appear as exact strings.
QString requireMoveSupport(KIMAP::Session& session)
{
    auto* job = new KIMAP::CapabilitiesJob(&session);
    OwnedJob owned(job);
    const QString error = runJob(job, "imap-capability", noDeadline);
    if (!error.isEmpty())
        return error;
    // MOVE (RFC 6851) without UIDPLUS (RFC 4315) gives no COPYUID, and the
    // new UID could not be confirmed.
    const QStringList capabilities = job->capabilities();
    if (capabilities.contains(QStringLiteral("MOVE")) &&
        capabilities.contains(QStringLiteral("UIDPLUS")))
        return {};
    return QStringLiteral("安全なメール移動にはサーバのMOVEとUIDPLUS対応が必要です。"
                          "保留操作は元に戻せます。");
}

// One move, checked on both sides before it is sent and confirmed after.
QString replayMove(AccountRepository& store, KIMAP::Session& session, const PendingMove& move,
                   bool& forceAllFolders)
{
    // A move onto its own folder is dropped without contacting the server and without forcing full
    // passes.
    if (move.source == move.destination)
        return store.abandonMove(move.revision);
    // A move sent once without a confirmed outcome is never sent again;
    // the full passes of this run take the server's word for where it is.
    if (move.attempted) {
        forceAllFolders = true;
        return store.abandonMove(move.revision);
    }
    // The destination is examined first so its UIDVALIDITY can be compared after the move.
    const OpenedFolder destination = openFolder(session, move.destination, true);
    if (!destination.error.isEmpty())
        return destination.error;
    // The source is opened read-write (SELECT), since UID MOVE removes the message from the
    // selected mailbox.
    const OpenedFolder source = openFolder(session, move.source, false);
    if (!source.error.isEmpty())
        return source.error;
    // A changed UIDVALIDITY means the stored UID no longer names the same message, so the move is
    // dropped.
    if (source.uidValidity != move.uidValidity) {
        forceAllFolders = true;
        return store.abandonMove(move.revision);
    }
    // Fetching the flags of the single UID is a presence probe: an empty answer means the message
    // was expunged or moved elsewhere.
    const MessageFlagsResult present = fetchFlags(session, {move.uid});
    if (!present.error.isEmpty())
        return present.error;
    if (!present.flags.contains(move.uid)) {
        forceAllFolders = true;
        return store.abandonMove(move.revision);
    }
    // From here on the move counts as sent and is never sent again.
    QString error = store.markMove(move.revision);
    if (!error.isEmpty())
        return error;
    auto* job = new KIMAP::MoveJob(&session);
    OwnedJob owned(job);
    job->setUidBased(true);
    job->setSequenceSet(KIMAP::ImapSet(move.uid));
    job->setMailBox(move.destination);
    error = runJob(job, "imap-move", noDeadline);
    if (!error.isEmpty())
        return error;
    // COPYUID (RFC 4315 §3) names the message's UID in the destination.
    const auto intervals = job->resultingUids().intervals();
    // Exactly one interval holding one UID of at least 1 is accepted, e.g. the set 57:57 gives
    // destination UID 57.
    if (intervals.size() != 1 || intervals.first().size() != 1 || intervals.first().begin() < 1)
        return QStringLiteral("移動後のUIDを確認できません。次回取得でサーバ状態を確認します。"
                              "移動は盲目的に再送しません。");
    // The destination is reopened to check that the UIDVALIDITY the new UID belongs to is the one
    // seen before the move.
    const OpenedFolder after = openFolder(session, move.destination, true);
    if (!after.error.isEmpty())
        return after.error;
    if (after.uidValidity != destination.uidValidity)
        return QStringLiteral("移動先のUIDVALIDITYが変化しました。再取得してください。");
    // Both folders changed, so the caller's passes cover all folders.
    forceAllFolders = true;
    return store.finishMove(move, after.uidValidity, intervals.first().begin());
}

} // namespace

// Batches start after revision 0 and are capped at `revision`, so operations queued during the run
// wait for the next one.
QString replayFolderOperations(AccountRepository& store, KIMAP::Session& session,
                               const QString& accountId, qint64 revision,
                               QList<MailFolder>& folders, const std::function<void()>& noRetry)
{
    QList<PendingFolderOperation> operations;
    QString error = store.pendingFolders(accountId, 0, revision, operations);
    if (!error.isEmpty() || operations.isEmpty())
        return error;
    // Called once, only when at least one operation is pending.
    noRetry();
    while (!operations.isEmpty()) {
        for (const PendingFolderOperation& operation : operations) {
            if (isCancelled())
                return texts::cancelled;
            bool renamed = false;
            // Each operation is followed by a fresh listing, even when nothing was sent, so the
            // next operation's checks and the stored result see current server state; `folders` is
            // the caller's list, updated in place.
            error = sendFolderOperation(session, operation, folders, renamed);
            if (error.isEmpty())
                error = listFolders(session, folders);
            if (!error.isEmpty())
                return error;
            // A rename counts as confirmed only when it ran and the new listing shows the source
            // gone and the destination present.
            const bool confirmed = renamed && !listed(folders, operation.source) &&
                                   listed(folders, operation.destination);
            error = store.finishFolder(operation, confirmed, folders);
            if (!error.isEmpty())
                return error;
        }
        // The next batch holds revisions after the last one handled, still capped by `revision`;
        // the loop ends when the store returns none.
        const qint64 after = operations.last().revision;
        operations.clear();
        error = store.pendingFolders(accountId, after, revision, operations);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QString replayMoves(AccountRepository& store, KIMAP::Session& session, const QString& accountId,
                    bool& forceAllFolders, const std::function<void()>& noRetry)
{
    // The current move revision caps this run, like `revision` for folder operations.
    qint64 revision = 0;
    QList<PendingMove> moves;
    QString error = store.moveRevision(accountId, revision);
    if (error.isEmpty())
        error = store.pendingMoves(accountId, 0, revision, moves);
    if (!error.isEmpty() || moves.isEmpty())
        return error;
    noRetry();
    // Checked after `noRetry`, so a server without MOVE and UIDPLUS fails the run rather than
    // being retried.
    error = requireMoveSupport(session);
    if (!error.isEmpty())
        return error;
    while (!moves.isEmpty()) {
        for (const PendingMove& move : moves) {
            if (isCancelled())
                return texts::cancelled;
            error = replayMove(store, session, move, forceAllFolders);
            if (!error.isEmpty())
                return error;
        }
        const qint64 after = moves.last().revision;
        moves.clear();
        error = store.pendingMoves(accountId, after, revision, moves);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QString replayFlagChanges(AccountRepository& store, KIMAP::Session& session,
                          const QString& accountId, const QString& folder, qint64 uidValidity,
                          qint64 revision, QList<PendingFlagChange> batch)
{
    // One STORE direction: the preference bit it serves, whether the flag is added, and the IMAP
    // flag name.
    struct Kind
    {
        int mask;
        bool enabled;
        QByteArray flag;
    };
    // Clearing before setting, \Seen before \Flagged.
    const Kind kinds[] = {{FlagSeen, false, QByteArrayLiteral("\\Seen")},
                          {FlagSeen, true, QByteArrayLiteral("\\Seen")},
                          {FlagImportant, false, QByteArrayLiteral("\\Flagged")},
                          {FlagImportant, true, QByteArrayLiteral("\\Flagged")}};
    // Within a batch, each change with mask FlagSeen or FlagImportant and the current UIDVALIDITY
    // falls into exactly one kind; changes under another UIDVALIDITY match none and are neither
    // sent nor acknowledged here.
    while (!batch.isEmpty()) {
        for (const Kind& kind : kinds) {
            QList<PendingFlagChange> changes;
            QList<qint64> uids;
            for (const PendingFlagChange& change : batch) {
                if (change.mask == kind.mask && change.enabled == kind.enabled &&
                    change.uidValidity == uidValidity) {
                    changes << change;
                    uids << change.uid;
                }
            }
            if (changes.isEmpty())
                continue;
            // One UID STORE carries every matching UID of this kind in the batch.
            QString error = storeFlag(session, uids, kind.flag, kind.enabled);
            if (!error.isEmpty())
                return error;
            // The flags read back, not the STORE's own echo, are what the
            // server now holds (another client may have changed them too).
            const MessageFlagsResult now = fetchFlags(session, uids);
            if (!now.error.isEmpty())
                return now.error;
            for (const PendingFlagChange& change : changes) {
                // A UID missing from the fetch means the message is gone; it is acknowledged as
                // absent with both flags false.
                const auto found = now.flags.constFind(change.uid);
                const bool exists = found != now.flags.constEnd();
                error =
                    store.acknowledgeFlag(change, exists, exists && hasAttribute(*found, "\\Seen"),
                                          exists && hasAttribute(*found, "\\Flagged"));
                if (!error.isEmpty())
                    return error;
            }
        }
        // Later changes for this folder up to `revision` are read after the last revision of the
        // batch just handled.
        const qint64 after = batch.last().revision;
        batch.clear();
        const QString error = store.pendingFlags(accountId, folder, after, revision, batch);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

} // namespace quillbrook
