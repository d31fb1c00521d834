#pragma once

#include <QString>

// The user interface's texts.
namespace quillbrook::texts {

inline const QString refreshFailedPrefix = QStringLiteral("更新に失敗しました: ");
inline const QString anchorMissing =
    QStringLiteral("元メッセージが見つからないか、UIDVALIDITYが変更されています。");

// Deleting messages on the server: the question for one message and for a
// selection of several (%1: how many), and what the status line says after.
inline const QString deleteConfirmationTitle = QStringLiteral("削除の確認");
inline const QString deleteOneQuestion =
    QStringLiteral("このメールをサーバから削除します。元に戻すことはできません。続けますか？");
inline const QString deleteSelectedQuestion = QStringLiteral(
    "選択した%1件のメールをサーバから削除します。元に戻すことはできません。続けますか？");
inline const QString messageDeleted = QStringLiteral("メールを削除しました。");
inline const QString messagesDeleted = QStringLiteral("%1件のメールを削除しました。");

// The folder chooser of the move actions.
namespace chooser {
inline const QString moveMessagesTitle = QStringLiteral("フォルダへ移動");
inline const QString moveFolderTitle = QStringLiteral("フォルダの移動先");
inline const QString topLevel = QStringLiteral("（最上位）");
inline const QString filterPlaceholder = QStringLiteral("フォルダ名で絞り込み...");
inline const QString filterName = QStringLiteral("フォルダ名の絞り込み");
inline const QString listName = QStringLiteral("移動先のフォルダ");
inline const QString choose = QStringLiteral("移動");
inline const QString cancel = QStringLiteral("キャンセル");
} // namespace chooser

// The main window's menus and the actions in them.
namespace menu {
inline const QString edit = QStringLiteral("編集(&E)");
inline const QString view = QStringLiteral("表示(&V)");
inline const QString mail = QStringLiteral("メール(&M)");
inline const QString folder = QStringLiteral("フォルダ(&O)");
inline const QString tools = QStringLiteral("ツール(&T)");
inline const QString settings = QStringLiteral("設定(&S)");
inline const QString help = QStringLiteral("ヘルプ(&H)");
} // namespace menu

namespace action {
inline const QString undo = QStringLiteral("元に戻す");
inline const QString redo = QStringLiteral("やり直す");
inline const QString filterSearch = QStringLiteral("フィルタ検索");
inline const QString bodySearch = QStringLiteral("本文内を検索");
inline const QString thread = QStringLiteral("スレッド表示");
inline const QString nextUnread = QStringLiteral("次の未読メール");
inline const QString previousUnread = QStringLiteral("前の未読メール");
inline const QString readOn = QStringLiteral("読み進める");
inline const QString currentFolderRefresh = QStringLiteral("現在のフォルダを更新");
inline const QString refresh = QStringLiteral("全フォルダを更新");
inline const QString fullRefresh = QStringLiteral("全フォルダを再取得");
inline const QString cancelRefresh = QStringLiteral("更新処理を中止");
inline const QString autoRefresh = QStringLiteral("自動で更新");
inline const QString autoRead = QStringLiteral("自動で既読を付ける");
inline const QString compose = QStringLiteral("新規メール");
inline const QString reply = QStringLiteral("新規返信メール");
// Deleting a message, or a folder from its menu.
inline const QString remove = QStringLiteral("削除");
inline const QString markRead = QStringLiteral("既読にする");
inline const QString markUnread = QStringLiteral("未読にする");
inline const QString markImportant = QStringLiteral("重要にする");
inline const QString markNotImportant = QStringLiteral("重要を外す");
inline const QString moveMessages = QStringLiteral("フォルダへ移動...");
inline const QString moveFolder = QStringLiteral("移動...");
inline const QString accountUp = QStringLiteral("アカウントを上へ");
inline const QString accountDown = QStringLiteral("アカウントを下へ");
inline const QString downloadHistory = QStringLiteral("ダウンロード履歴");
inline const QString addAccount = QStringLiteral("アカウントの追加");
inline const QString systemSettings = QStringLiteral("システム設定");
inline const QString about = QStringLiteral("このソフトウェアについて...");
// The message list's own key and context menu.
inline const QString editDraft = QStringLiteral("下書きを編集");
inline const QString replyTo = QStringLiteral("返信");
inline const QString editMessage = QStringLiteral("編集");
// The folder tree's context menu.
inline const QString newFolder = QStringLiteral("新規フォルダ");
inline const QString fetchRecent = QStringLiteral("最新の情報を取得");
inline const QString fetchAll = QStringLiteral("全ての情報を再取得");
inline const QString editAccount = QStringLiteral("アカウントの編集");
inline const QString renameFolder = QStringLiteral("名前の変更");
inline const QString deleteAccount = QStringLiteral("アカウントの削除");
inline const QString reauthorizeSmtp = QStringLiteral("SMTPのOAuthを再認可");
inline const QString reauthorizeImap = QStringLiteral("IMAP4のOAuthを再認可");
// The tray icon's menu.
inline const QString showWindow = QStringLiteral("表示");
inline const QString quit = QStringLiteral("終了");
} // namespace action

// The main window's own labels, questions and status lines.
namespace window {
inline const QString folderHeader = QStringLiteral("アカウント / フォルダ");
// The group of an account's folders in the tree.
inline const QString folderGroup = QStringLiteral("フォルダ");
inline const QString lastRefreshFailedPrefix = QStringLiteral("直近の更新に失敗しました: ");
inline const QString filterPlaceholder = QStringLiteral("フィルタ文字列...");
inline const QString search = QStringLiteral("検索");
inline const QString importantOnly = QStringLiteral("重要のみ");
inline const QString unreadOnly = QStringLiteral("未読のみ");
inline const QString noPageRange = QStringLiteral("0 - 0 / 0件");
// %1 - %2: the rows shown, %3: how many match.
inline const QString pageRange = QStringLiteral("%1 - %2 / %3件");
inline const QString previousPage = QStringLiteral("前のページ");
inline const QString nextPage = QStringLiteral("次のページ");
inline const QString neverUpdated = QStringLiteral("最終更新: 未更新");
// %1: when, %2: how long ago.
inline const QString lastUpdate = QStringLiteral("最終更新: %1 (%2)");
inline const QString addAccountTip = QStringLiteral("アカウントを追加します。");
inline const QString storageUnavailable = QStringLiteral("保存先を利用できません。");
inline const QString noFolderSelected = QStringLiteral("フォルダが選択されていません。");
inline const QString deleteAccountQuestion =
    QStringLiteral("このアカウントの設定・保存済みメール・秘密情報をこのPCから削除します。サーバ上"
                   "のメールとダウンロード済みファイルは削除しません。続けますか？");
inline const QString deleteFolderQuestion = QStringLiteral(
    "このフォルダをローカルで非表示にし、次の同期でサーバから削除します。メールが失われる可能性"
    "があります。子フォルダがある場合はサーバの規則により失敗することがあります。続けますか？");
// A new folder's name starts so; a few random characters follow.
inline const QString newFolderNamePrefix = QStringLiteral("新しいフォルダ-");
} // namespace window

// The status line.
namespace status {
inline const QString accountsLoading = QStringLiteral("アカウント設定を読み込み中...");
inline const QString accountsLoaded = QStringLiteral("アカウント設定を読み込みました。");
inline const QString addAccountFirst = QStringLiteral("アカウントを追加してください。");
inline const QString updated = QStringLiteral("更新しました。");
inline const QString showingCached = QStringLiteral("保存済みメールを表示しています。");
// After the account's address.
inline const QString fetchingAccountSuffix = QStringLiteral(" のデータを取得中...");
// %1: the account's address, %2: the folder.
inline const QString fetchingFolder = QStringLiteral("%1: %2 フォルダを取得中");
inline const QString fetchedCount = QStringLiteral(" %1 / %2 件...");
inline const QString savingElapsed = QStringLiteral(" (保存中、経過 %1)");
inline const QString elapsed = QStringLiteral(" (経過 %1)");
inline const QString remaining = QStringLiteral(" (残り %1)");
inline const QString searchFailedPrefix = QStringLiteral("検索に失敗しました: ");
inline const QString noUnread = QStringLiteral("未読メールはありません。");
inline const QString noChildFolders =
    QStringLiteral("このサーバのフォルダには子フォルダを作成できません。");
inline const QString invalidFolderName = QStringLiteral("フォルダ名が不正です。");
} // namespace status

// Durations and ages.
namespace time {
inline const QString seconds = QStringLiteral("%1秒");
inline const QString minutesSeconds = QStringLiteral("%1分%2秒");
inline const QString minutes = QStringLiteral("%1分");
inline const QString hoursMinutes = QStringLiteral("%1時間%2分");
inline const QString hours = QStringLiteral("%1時間");
inline const QString underAMinuteAgo = QStringLiteral("<1分前");
inline const QString minutesAgo = QStringLiteral("%1分前");
inline const QString hoursAgo = QStringLiteral("%1時間前");
} // namespace time

// What assistive technology reads for parts of the window that show no text
// of their own, or only a glyph.
namespace accessible {
inline const QString folderTree = QStringLiteral("フォルダ一覧");
inline const QString messageList = QStringLiteral("メール一覧");
inline const QString filterField = QStringLiteral("フィルタ文字列");
inline const QString pageNumber = QStringLiteral("ページ番号");
inline const QString bodySearch = QStringLiteral("本文内を検索");
inline const QString important = QStringLiteral("重要");
inline const QString notImportant = QStringLiteral("重要ではない");
inline const QString unread = QStringLiteral("未読");
inline const QString read = QStringLiteral("既読");
inline const QString withAttachments = QStringLiteral("添付あり");
inline const QString withoutAttachments = QStringLiteral("添付なし");
} // namespace accessible

} // namespace quillbrook::texts
