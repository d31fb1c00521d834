#pragma once

#include <QString>

// User-visible texts that several parts of the store report.
namespace quillbrook::texts {

inline const QString syncAccountMissing = QStringLiteral("同期先アカウントがありません。");
inline const QString syncSessionMissing = QStringLiteral("同期セッションがありません。");
// An operation finds its account gone (also what the controller tells a
// composer or a deletion then).
inline const QString accountDeleted = QStringLiteral("アカウントが削除されました。");

inline const QString downloadsFolderUnavailable =
    QStringLiteral("Downloads保存先を作成できません。");
inline const QString attachmentWriteFailed = QStringLiteral("添付ファイルを書き込めません。");
// Followed by the system's reason.
inline const QString attachmentWriteFailedPrefix = QStringLiteral("添付ファイルを書き込めません: ");
inline const QString tooManySameNames =
    QStringLiteral("同名ファイルが多すぎるため保存できません。");

} // namespace quillbrook::texts
