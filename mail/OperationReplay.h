#pragma once

#include "Records.h"
#include "StoreRecords.h"

#include <QList>
#include <QString>

#include <functional>

namespace KIMAP {
class Session;
}

namespace quillbrook {

class AccountRepository;

// Replays the account's pending folder operations up to `revision` and
// lists the folders again after each one. `noRetry` is called before the
// first operation touches the server.
QString replayFolderOperations(AccountRepository& store, KIMAP::Session& session,
                               const QString& accountId, qint64 revision,
                               QList<MailFolder>& folders, const std::function<void()>& noRetry);

// Replays the account's pending moves with UID MOVE, each confirmed by
// COPYUID. `forceAllFolders` is set when a move was applied or dropped.
QString replayMoves(AccountRepository& store, KIMAP::Session& session, const QString& accountId,
                    bool& forceAllFolders, const std::function<void()>& noRetry);

// Sends the pending flag changes of the selected folder, starting with
// `batch` (the first batch up to `revision`), and acknowledges each with
// the flags the server reports afterwards.
QString replayFlagChanges(AccountRepository& store, KIMAP::Session& session,
                          const QString& accountId, const QString& folder, qint64 uidValidity,
                          qint64 revision, QList<PendingFlagChange> batch);

} // namespace quillbrook
