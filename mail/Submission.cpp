/*
 * Carries a composed message to the servers: it sends it over SMTP, and it saves, replaces or
 * deletes drafts and messages over IMAP. Each operation runs one KIMAP or KSmtp job synchronously
 * through runJob with no deadline, and an OwnedJob holds the job for the length of the call.
 * Saving a draft chains these steps: chooseDraftsFolder (list, detect, maybe create),
 * selectFolder, an optional capability check, the append, and a second select to confirm
 * UIDVALIDITY. Only after all of that is the replaced draft marked deleted. markMessageDeleted
 * acts on whatever folder the session has selected, so it must follow a selectFolder on the same
 * session.
 */
#include "Submission.h"

#include "FolderListing.h"
#include "MailSessions.h"

#include <KIMAP/AppendJob>
#include <KIMAP/CapabilitiesJob>
#include <KIMAP/CreateJob>
#include <KIMAP/ImapSet>
#include <KIMAP/SelectJob>
#include <KIMAP/Session>
#include <KIMAP/StoreJob>
#include <KSMTP/SendJob>
#include <KSMTP/Session>

#include <QDeadlineTimer>
#include <QPointer>

namespace quillbrook {

namespace {

// Shared by every runJob call in this file, so no job here is cut off by a deadline of its own.
const QDeadlineTimer noDeadline(QDeadlineTimer::Forever);
// Used both to recognise a plain drafts folder by its exact name and as the name of the folder
// created when none exists.
const QString draftsName = QStringLiteral("Drafts");

// Result of one pass over the folder list, made by detectDrafts and read only by
// chooseDraftsFolder.
struct DraftsDetection
{
    QString roleFolder;
    bool plainFolderExists = false;
    bool replacedFolderConfirmed = false;
};

// Non-selectable folders are skipped entirely. Example: [Old (\Drafts, \Noselect), Saved
// (\Drafts), Drafts] gives roleFolder Saved and plainFolderExists true.
DraftsDetection detectDrafts(const QList<MailFolder>& folders, const QString& replacedFolder)
{
    DraftsDetection detection;
    for (const MailFolder& folder : folders) {
        if (!isSelectable(folder.flags))
            continue;
        const bool draftsRole = hasAttribute(folder.flags, "\\Drafts");
        // Only the first selectable folder with the \Drafts attribute, in listing order, becomes
        // roleFolder; later ones are ignored.
        if (detection.roleFolder.isEmpty() && draftsRole)
            detection.roleFolder = folder.name;
        if (folder.name == draftsName)
            detection.plainFolderExists = true;
        // The replaced draft's folder counts only if it is still listed, still selectable, and
        // either carries the \Drafts role or is named Drafts; an empty replacedFolder never
        // confirms.
        if (!replacedFolder.isEmpty() && folder.name == replacedFolder &&
            (draftsRole || folder.name == draftsName))
            detection.replacedFolderConfirmed = true;
    }
    return detection;
}

// UIDPLUS (RFC 4315) or IMAP4rev2 (RFC 9051) is what makes APPENDUID reliable.
QString requireUidPlus(KIMAP::Session& session)
{
    auto* job = new KIMAP::CapabilitiesJob(&session);
    OwnedJob owned(job);
    const QString error = runJob(job, "imap-capability", noDeadline);
    if (!error.isEmpty())
        return error;
    // The names are matched exactly and case-sensitively against the strings the job returns.
    const QStringList capabilities = job->capabilities();
    if (capabilities.contains(QStringLiteral("UIDPLUS")) ||
        capabilities.contains(QStringLiteral("IMAP4REV2")))
        return {};
    // Without either capability, saveDraft returns this error when replacing and appends nothing.
    return QStringLiteral("安全な下書きの上書きにはサーバのUIDPLUS対応が必要です。");
}

struct AppendResult
{
    QString error;
    // Stays 0 when the server reported no UID; saveDraft treats 0 as unconfirmed.
    qint64 uid = 0;
};

AppendResult appendDraft(KIMAP::Session& session, const QString& folder, const QByteArray& content)
{
    auto* job = new KIMAP::AppendJob(&session);
    OwnedJob owned(job);
    job->setMailBox(folder);
    // The copy is stored already marked as a draft and as read.
    job->setFlags({QByteArrayLiteral("\\Draft"), QByteArrayLiteral("\\Seen")});
    job->setContent(content);
    AppendResult result;
    result.error = runJob(job, "imap-append", noDeadline);
    // Read even when the job failed; saveDraft checks error first and ignores the UID in that
    // case.
    result.uid = job->uid();
    return result;
}

// The folder a draft goes to; an empty name comes with an error or a
// missing-folder report.
QString chooseDraftsFolder(KIMAP::Session& session, const Account& account,
                           const MailRecord& replacedDraft, bool createDraftsFolder,
                           DraftSaveResult& result)
{
    // A positive UID means an existing server copy is being replaced; the new copy must then go to
    // the folder the old one lives in.
    const bool replacing = replacedDraft.uid > 0;
    // storageFolder, when set, is where the draft is stored; folder is the fallback.
    const QString replacedFolder =
        replacedDraft.storageFolder.isEmpty() ? replacedDraft.folder : replacedDraft.storageFolder;
    QList<MailFolder> folders;
    result.error = listFolders(session, folders);
    if (!result.error.isEmpty())
        return {};
    const DraftsDetection detection = detectDrafts(folders, replacedFolder);
    // Replacing never falls back to another drafts folder. It also requires the draft to belong to
    // this account, because saveDraft later compares the folder's UIDVALIDITY with the old
    // draft's.
    if (replacing) {
        if (replacedDraft.accountId == account.id && detection.replacedFolderConfirmed)
            return replacedFolder;
        result.error = QStringLiteral("編集中の下書きフォルダを確認できません。");
        return {};
    }
    // Order of preference: the \Drafts role folder, then a folder named Drafts, then creating one.
    if (!detection.roleFolder.isEmpty())
        return detection.roleFolder;
    if (detection.plainFolderExists)
        return draftsName;
    // Without createDraftsFolder, a missing folder is reported through draftFolderMissing and an
    // error, not created.
    if (!createDraftsFolder) {
        result.draftFolderMissing = true;
        result.error = QStringLiteral("下書きフォルダがありません。");
        return {};
    }
    auto* create = new KIMAP::CreateJob(&session);
    OwnedJob owned(create);
    create->setMailBox(draftsName);
    result.error = runJob(create, "imap-create", noDeadline);
    // An empty name together with the CREATE error when the job failed.
    return result.error.isEmpty() ? draftsName : QString();
}

} // namespace

// Bcc recipients go to the SMTP envelope through setBcc, while the data sent is message.message.
QString sendOutgoingMessage(KSmtp::Session& session, const OutgoingMessage& message)
{
    auto* job = new KSmtp::SendJob(&session);
    OwnedJob owned(job);
    job->setFrom(message.from);
    job->setTo(message.to);
    job->setCc(message.cc);
    job->setBcc(message.bcc);
    job->setData(message.message);
    return runJob(job, "smtp-send", noDeadline);
}

// uidValidity and uidNext stay 0 when SELECT fails.
SelectedFolder selectFolder(KIMAP::Session& session, const QString& folder)
{
    auto* job = new KIMAP::SelectJob(&session);
    OwnedJob owned(job);
    job->setMailBox(folder);
    SelectedFolder selected;
    selected.error = runJob(job, "imap-select", noDeadline);
    if (selected.error.isEmpty()) {
        selected.uidValidity = job->uidValidity();
        selected.uidNext = job->nextUid();
    }
    return selected;
}

QString markMessageDeleted(KIMAP::Session& session, qint64 uid)
{
    auto* job = new KIMAP::StoreJob(&session);
    OwnedJob owned(job);
    // The sequence set is interpreted as a UID rather than a sequence number.
    job->setUidBased(true);
    job->setSequenceSet(KIMAP::ImapSet(uid));
    // Adds \Deleted and keeps the message's other flags.
    job->setMode(KIMAP::StoreJob::AppendFlags);
    job->setFlags({QByteArrayLiteral("\\Deleted")});
    const QString error = runJob(job, "imap-store", noDeadline);
    if (!error.isEmpty())
        return error;
    // The untagged FETCH answer is the server's word that the flag is set.
    const auto flags = job->resultingFlags();
    const auto found = flags.constFind(int(uid));
    // A tagged OK without a reported \Deleted for this UID still counts as a failure.
    if (found == flags.constEnd() || !hasAttribute(*found, "\\Deleted"))
        return QStringLiteral("メールの削除を確認できませんでした。");
    return {};
}

DraftSaveResult saveDraft(KIMAP::Session& session, const Account& account,
                          const OutgoingMessage& message, bool createDraftsFolder,
                          const MailRecord& replacedDraft)
{
    DraftSaveResult result;
    // The same positive-UID test chooseDraftsFolder uses; it decides whether UIDVALIDITY is
    // compared, UIDPLUS is required and the old copy is deleted.
    const bool replacing = replacedDraft.uid > 0;
    const QString target =
        chooseDraftsFolder(session, account, replacedDraft, createDraftsFolder, result);
    if (target.isEmpty())
        return result;

    const SelectedFolder selected = selectFolder(session, target);
    if (!selected.error.isEmpty()) {
        result.error = selected.error;
        return result;
    }
    // A value below 1 means SELECT gave no usable UIDVALIDITY. When replacing, a changed
    // UIDVALIDITY means the old UID may now name another message, so nothing is appended.
    if (selected.uidValidity < 1 ||
        (replacing && selected.uidValidity != replacedDraft.uidValidity)) {
        result.error = QStringLiteral("下書きフォルダのUIDVALIDITYを確認できません。");
        return result;
    }
    if (replacing) {
        // Checked only when replacing, because only then does the returned UID decide whether
        // another message gets deleted.
        result.error = requireUidPlus(session);
        if (!result.error.isEmpty())
            return result;
    }

    // messageWithBcc, so the stored draft keeps its Bcc recipients.
    const AppendResult appended = appendDraft(session, target, message.messageWithBcc);
    if (!appended.error.isEmpty()) {
        result.error = appended.error;
        return result;
    }
    // A UID below the UIDNEXT seen before the append cannot be the new message.
    if (appended.uid > 0 && appended.uid >= selected.uidNext && appended.uid != replacedDraft.uid) {
        // The second SELECT confirms UIDVALIDITY did not change around the append. Example:
        // uidNext 41 before, APPENDUID 41, same UIDVALIDITY gives savedDraft uid 41; an APPENDUID
        // of 37 leaves savedDraft empty.
        const SelectedFolder again = selectFolder(session, target);
        if (again.error.isEmpty() && again.uidValidity == selected.uidValidity) {
            result.savedDraft.accountId = account.id;
            result.savedDraft.folder = target;
            result.savedDraft.uidValidity = selected.uidValidity;
            result.savedDraft.uid = appended.uid;
        }
    }
    // A new draft counts as saved even when its UID stays unconfirmed; savedDraft is then simply
    // left empty.
    if (!replacing)
        return result;
    // The old copy is deleted only once the new UID is confirmed; otherwise both copies stay on
    // the server and an error is returned.
    if (result.savedDraft.uid <= 0) {
        result.error =
            QStringLiteral("新しい下書きを保存しましたが、そのUIDを確認できなかったため元の下"
                           "書きを残しました。");
        return result;
    }
    // If this fails, result keeps the confirmed savedDraft and also carries an error.
    const QString deleteError = markMessageDeleted(session, replacedDraft.uid);
    if (!deleteError.isEmpty())
        result.error =
            QStringLiteral("新しい下書きを保存しましたが、元の下書きを削除できません: ") +
            deleteError;
    return result;
}

QString deleteMessageOnServer(KIMAP::Session& session, const Account& account,
                              const MailRecord& message)
{
    const QString folder = message.storageFolder.isEmpty() ? message.folder : message.storageFolder;
    // Selecting first yields the current UIDVALIDITY and makes the folder the target of the STORE.
    const SelectedFolder selected = selectFolder(session, folder);
    if (!selected.error.isEmpty())
        return selected.error;
    // Any mismatch refuses the deletion: another account, an unset UID or UIDVALIDITY, or a
    // UIDVALIDITY that changed since the message was recorded.
    if (message.accountId != account.id || message.uid <= 0 || message.uidValidity <= 0 ||
        message.uidValidity != selected.uidValidity)
        return QStringLiteral("UIDVALIDITYが変化しました。更新してから再試行してください。");
    return markMessageDeleted(session, message.uid);
}

} // namespace quillbrook
