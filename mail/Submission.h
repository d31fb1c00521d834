#pragma once

#include "OutgoingMessage.h"
#include "Records.h"

#include <QString>

namespace KIMAP {
class Session;
}
namespace KSmtp {
class Session;
}

namespace quillbrook {

// One message over an authenticated SMTP session, without its Bcc header.
QString sendOutgoingMessage(KSmtp::Session& session, const OutgoingMessage& message);

struct DraftSaveResult
{
    QString error;
    bool draftFolderMissing = false;
    MailRecord savedDraft; // identity of the new draft when its UID was confirmed
};

// Appends the draft (with Bcc) to the account's Drafts folder and, when it
// replaces an older draft, marks that one deleted only after the new UID is
// confirmed: a failure never loses both copies.
DraftSaveResult saveDraft(KIMAP::Session& session, const Account& account,
                          const OutgoingMessage& message, bool createDraftsFolder,
                          const MailRecord& replacedDraft);

struct SelectedFolder
{
    QString error;
    qint64 uidValidity = 0;
    qint64 uidNext = 0;
};

SelectedFolder selectFolder(KIMAP::Session& session, const QString& folder);

// UID STORE +FLAGS \Deleted on the selected folder, confirmed from the flags
// the server reports back. No EXPUNGE: synchronization skips deleted mail.
QString markMessageDeleted(KIMAP::Session& session, qint64 uid);

// The whole deletion of one message: select its storage folder, check the
// UIDVALIDITY, mark it deleted.
QString deleteMessageOnServer(KIMAP::Session& session, const Account& account,
                              const MailRecord& message);

} // namespace quillbrook
