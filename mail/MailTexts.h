/*
 * Japanese user-facing texts shared by the mail layer; each is an inline constant, so every
 * translation unit that includes this header uses the same object. runJob returns cancelled,
 * connectionTestTimedOut and noProgress; setupError returns sessionSetupTimedOut.
 */
#pragma once

#include <QString>

// User-visible texts that several parts of the mail layer report.
namespace quillbrook::texts {

inline const QString cancelled = QStringLiteral("中断しました。");
inline const QString connectionTestTimedOut = QStringLiteral("接続テストがタイムアウトしました。");
inline const QString sessionSetupTimedOut =
    QStringLiteral("サーバへの接続とログインが時間内に完了しませんでした。");
inline const QString invalidUidSearch = QStringLiteral("UID検索の応答が不正です。");
inline const QString invalidFlagSearch = QStringLiteral("フラグ検索のUID応答が不正です。");
inline const QString uidValidityChanged =
    QStringLiteral("UIDVALIDITYが変化しました。再度更新してください。");
inline const QString messageTooLarge =
    QStringLiteral("メールがMIMEサイズ上限を超えているため、このフォルダを同期できません。");

inline const QString malformedResponse = QStringLiteral("IMAPサーバの応答が不正です。");
inline const QString responseLineTooLong =
    QStringLiteral("IMAPサーバの応答の行が長すぎるため、接続を終了しました。");
inline const QString responseTooLarge =
    QStringLiteral("IMAPサーバの応答が大きすぎるため、接続を終了しました。");
inline const QString responseTooDeep =
    QStringLiteral("IMAPサーバの応答の入れ子が深すぎるため、接続を終了しました。");
// Returned by runJob when a watched job's answer shows no progress within its window while the
// overall deadline still holds.
inline const QString noProgress =
    QStringLiteral("サーバの応答が進まないため、接続を終了しました。");

} // namespace quillbrook::texts
