#pragma once

#include <QString>

// The texts the controller shows: status lines, message boxes and the answers
// it gives the dialogs. Texts the window or the store own come from there.
namespace quillbrook::texts::controller {

// Start-up and the store's failures.
inline const QString settingsSecretUnreadablePrefix =
    QStringLiteral("システム設定の秘密情報を読み込めません: ");
inline const QString accountsUnreadablePrefix = QStringLiteral("アカウント設定を読み込めません: ");
inline const QString cacheUnreadablePrefix = QStringLiteral("保存済みメールを読み込めません: ");
inline const QString orderNotSavedTitle = QStringLiteral("並び順を保存できません");
inline const QString historyUnreadableTitle = QStringLiteral("履歴を読み込めません");
inline const QString folderChangeFailedPrefix = QStringLiteral("フォルダを変更できません: ");
inline const QString columnsNotSaved = QStringLiteral("カラム設定を保存できませんでした。");
inline const QString secretUnreadablePrefix = QStringLiteral("秘密情報を読み込めません: ");

// Attachments; after the file's name or path.
inline const QString downloadingSuffix = QStringLiteral(" をダウンロード中...");
inline const QString savedSuffix = QStringLiteral(" に保存しました");

// Accounts and their authorization.
inline const QString accountsSaving =
    QStringLiteral("アカウント設定を保存中です。完了後に再試行してください。");
inline const QString unusedSecretsNotRemoved =
    QStringLiteral("未使用の資格情報を削除できませんでした。OS資格情報を確認してください。");
inline const QString otherSendOrTestRunning =
    QStringLiteral("別の送信または接続テストを処理中です。");
inline const QString oauthBusy = QStringLiteral("OAuth認可を処理中です。");
inline const QString browserUnavailable = QStringLiteral("外部ブラウザを開けませんでした。");
inline const QString cancel = QStringLiteral("取消");
inline const QString reauthorizationTitle = QStringLiteral("OAuthの再認可");
inline const QString authorizationRenewed = QStringLiteral("OAuth認可を更新しました。");
// After the account's address and the error.
inline const QString reauthorizationOfferSuffix =
    QStringLiteral("\n「再認可」を押すと外部ブラウザで認可をやり直します。");
inline const QString reauthorize = QStringLiteral("再認可");
inline const QString later = QStringLiteral("後で");
inline const QString secretsNotRemovedTitle = QStringLiteral("秘密情報の削除に失敗");
// Followed by the account's id.
inline const QString secretsNotRemovedPrefix =
    QStringLiteral("アカウント設定は削除しましたが、OS資格情報の一部が残っています。資格情報マネー"
                   "ジャーで削除してください。ID: ");
inline const QString accountNotDeleted = QStringLiteral("アカウントを削除できませんでした。");

// Composing and sending.
inline const QString replySourceMissing = QStringLiteral("（返信先メールが見つかりません）");
inline const QString accountGoneOrBusy =
    QStringLiteral("アカウントが削除されたか、別の送信または接続テストを処理中です。");
inline const QString messageSent = QStringLiteral("メールを送信しました。");
inline const QString recoveryTitle = QStringLiteral("メールの復元");
// Followed by the subject.
inline const QString recoveryQuestionPrefix =
    QStringLiteral("前回、保存されずに終了した作成中のメールがあります。復元しますか？\n件名: ");
inline const QString replySourceAccountDeleted = QStringLiteral("アカウントは削除されています。");
inline const QString replySourceNotCached =
    QStringLiteral("返信先メールがキャッシュに見つかりません。");
inline const QString sentDraftNotDeletedPrefix =
    QStringLiteral("メールを送信しましたが、下書きを削除できません: ");

// Messages on the server.
inline const QString otherMailOperationRunning =
    QStringLiteral("別のメール操作を処理中です。完了後に再試行してください。");
inline const QString sourceAccountMissing = QStringLiteral("元アカウントが見つかりません。");

// System settings.
inline const QString secretStoreNotReady =
    QStringLiteral("OS資格情報ストアの準備が完了していません。");
inline const QString settingsOutOfRange = QStringLiteral("設定値が範囲外です。");
inline const QString settingsNotSaved =
    QStringLiteral("設定ファイルを保存できませんでした。変更は適用していません。");
inline const QString settingsAndSecretNotRestored =
    QStringLiteral("設定保存と秘密情報の復元に失敗しました。OS資格情報ストアを確認してください。");

// The undo history's entries.
inline const QString flagChange = QStringLiteral("メールフラグの変更");
inline const QString messageMove = QStringLiteral("メールの移動");
inline const QString folderMove = QStringLiteral("フォルダの移動");
inline const QString folderCreation = QStringLiteral("フォルダの作成");

} // namespace quillbrook::texts::controller
