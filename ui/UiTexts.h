/*
 * Holds every user-visible string of the interface as a C++17 inline constant, grouped by the
 * window or widget that shows it, so each text exists once however many files include this header.
 * Texts with %1, %2 and so on are templates for QString::arg. Texts that start or end with a space
 * or a colon are pieces meant to be joined to other text. A few constants are built from earlier
 * ones, which relies on their order in this header: inline variables that appear in the same order
 * in every including file are initialized in that order.
 */
#pragma once

#include <QString>

// The user interface's texts.
namespace quillbrook::texts {

// Ends with a colon and a space, so a failure's own message can be appended directly;
// window::lastRefreshFailedPrefix has the same shape.
inline const QString refreshFailedPrefix = QStringLiteral("更新に失敗しました: ");
// Says the original message is missing or the folder's UIDVALIDITY has changed; under IMAP a
// changed UIDVALIDITY means stored UIDs no longer name the same messages, so a message remembered
// by UID can't be found again.
inline const QString anchorMissing =
    QStringLiteral("元メッセージが見つからないか、UIDVALIDITYが変更されています。");

// Deleting messages on the server: the question for one message and for a
// selection of several (%1: how many), and what the status line says after.
inline const QString deleteConfirmationTitle = QStringLiteral("削除の確認");
inline const QString deleteOneQuestion =
    QStringLiteral("このメールをサーバから削除します。元に戻すことはできません。続けますか？");
// Takes the count through arg, so arg(3) yields "選択した3件のメールを…"; messagesDeleted takes the same
// count for the status line afterwards.
inline const QString deleteSelectedQuestion = QStringLiteral(
    "選択した%1件のメールをサーバから削除します。元に戻すことはできません。続けますか？");
inline const QString messageDeleted = QStringLiteral("メールを削除しました。");
inline const QString messagesDeleted = QStringLiteral("%1件のメールを削除しました。");

// The folder chooser of the move actions.
namespace chooser {
// Two titles for one chooser: one for moving messages, one for moving a folder itself.
inline const QString moveMessagesTitle = QStringLiteral("フォルダへ移動");
inline const QString moveFolderTitle = QStringLiteral("フォルダの移動先");
// The full-width parentheses set this entry apart from real folder names.
inline const QString topLevel = QStringLiteral("（最上位）");
inline const QString filterPlaceholder = QStringLiteral("フォルダ名で絞り込み...");
// Plain names for the filter field and the list, without the trailing dots of the placeholder.
inline const QString filterName = QStringLiteral("フォルダ名の絞り込み");
inline const QString listName = QStringLiteral("移動先のフォルダ");
inline const QString choose = QStringLiteral("移動");
inline const QString cancel = QStringLiteral("キャンセル");
} // namespace chooser

// The main window's menus and the actions in them.
namespace menu {
// Each menu carries a Qt mnemonic: the letter after & is underlined, and Alt plus that letter
// opens the menu. E, V, M, O, T, S and H are all different, so a new menu here needs a letter not
// yet taken.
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
// Filter search versus search within the body text; accessible::bodySearch is a copy of the
// latter.
inline const QString filterSearch = QStringLiteral("フィルタ検索");
inline const QString bodySearch = QStringLiteral("本文内を検索");
inline const QString thread = QStringLiteral("スレッド表示");
inline const QString nextUnread = QStringLiteral("次の未読メール");
inline const QString previousUnread = QStringLiteral("前の未読メール");
inline const QString readOn = QStringLiteral("読み進める");
inline const QString currentFolderRefresh = QStringLiteral("現在のフォルダを更新");
// refresh updates all folders, fullRefresh refetches all of them, and currentFolderRefresh covers
// only the selected one; fetchRecent and fetchAll in the folder tree's menu make the same split.
inline const QString refresh = QStringLiteral("全フォルダを更新");
inline const QString fullRefresh = QStringLiteral("全フォルダを再取得");
inline const QString cancelRefresh = QStringLiteral("更新処理を中止");
inline const QString autoRefresh = QStringLiteral("自動で更新");
inline const QString autoRead = QStringLiteral("自動で既読を付ける");
inline const QString compose = QStringLiteral("新規メール");
inline const QString reply = QStringLiteral("新規返信メール");
// Deleting a message, or a folder from its menu.
inline const QString remove = QStringLiteral("削除");
// Paired texts for the two states of read and of important; the glyphs in list:: show the same
// states.
inline const QString markRead = QStringLiteral("既読にする");
inline const QString markUnread = QStringLiteral("未読にする");
inline const QString markImportant = QStringLiteral("重要にする");
inline const QString markNotImportant = QStringLiteral("重要を外す");
// The trailing dots mark actions that open a further dialog, here the folder chooser.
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
// Header of the folder tree's single column, naming both kinds of rows it holds.
inline const QString folderHeader = QStringLiteral("アカウント / フォルダ");
// The group of an account's folders in the tree.
inline const QString folderGroup = QStringLiteral("フォルダ");
inline const QString lastRefreshFailedPrefix = QStringLiteral("直近の更新に失敗しました: ");
inline const QString filterPlaceholder = QStringLiteral("フィルタ文字列...");
inline const QString search = QStringLiteral("検索");
inline const QString importantOnly = QStringLiteral("重要のみ");
inline const QString unreadOnly = QStringLiteral("未読のみ");
// What the range label reads when nothing matches, in the same shape as pageRange:
// pageRange.arg(51).arg(100).arg(240) reads "51 - 100 / 240件".
inline const QString noPageRange = QStringLiteral("0 - 0 / 0件");
// %1 - %2: the rows shown, %3: how many match.
inline const QString pageRange = QStringLiteral("%1 - %2 / %3件");
inline const QString previousPage = QStringLiteral("前のページ");
inline const QString nextPage = QStringLiteral("次のページ");
// Reads "last update: not yet"; lastUpdate is the form with a time, and its %2 takes an age such
// as "5分前" in the forms of the time namespace.
inline const QString neverUpdated = QStringLiteral("最終更新: 未更新");
// %1: when, %2: how long ago.
inline const QString lastUpdate = QStringLiteral("最終更新: %1 (%2)");
inline const QString addAccountTip = QStringLiteral("アカウントを追加します。");
inline const QString storageUnavailable = QStringLiteral("保存先を利用できません。");
inline const QString noFolderSelected = QStringLiteral("フォルダが選択されていません。");
// Spells out the scope: settings, stored mail and secrets on this PC go; mail on the server and
// downloaded files stay.
inline const QString deleteAccountQuestion =
    QStringLiteral("このアカウントの設定・保存済みメール・秘密情報をこのPCから削除します。サーバ上"
                   "のメールとダウンロード済みファイルは削除しません。続けますか？");
// Warns that the folder is hidden locally first and removed on the server only at the next sync,
// and that a folder with children may be refused by the server.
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
// fetchedCount, savingElapsed, elapsed and remaining each open with a space so they can follow
// fetchingFolder's text directly, e.g. fetchedCount.arg(120).arg(500) gives " 120 / 500 件...".
inline const QString fetchedCount = QStringLiteral(" %1 / %2 件...");
inline const QString savingElapsed = QStringLiteral(" (保存中、経過 %1)");
inline const QString elapsed = QStringLiteral(" (経過 %1)");
inline const QString remaining = QStringLiteral(" (残り %1)");
inline const QString searchFailedPrefix = QStringLiteral("検索に失敗しました: ");
inline const QString noUnread = QStringLiteral("未読メールはありません。");
// Says child folders can't be created under this server's folders.
inline const QString noChildFolders =
    QStringLiteral("このサーバのフォルダには子フォルダを作成できません。");
inline const QString invalidFolderName = QStringLiteral("フォルダ名が不正です。");
} // namespace status

// Durations and ages.
namespace time {
// Duration templates with no spaces between parts: minutesSeconds.arg(3).arg(5) gives "3分5秒", and
// hoursMinutes.arg(1).arg(20) gives "1時間20分".
inline const QString seconds = QStringLiteral("%1秒");
inline const QString minutesSeconds = QStringLiteral("%1分%2秒");
inline const QString minutes = QStringLiteral("%1分");
inline const QString hoursMinutes = QStringLiteral("%1時間%2分");
inline const QString hours = QStringLiteral("%1時間");
// The first age form has no placeholder, so nothing is passed to arg for it.
inline const QString underAMinuteAgo = QStringLiteral("<1分前");
inline const QString minutesAgo = QStringLiteral("%1分前");
inline const QString hoursAgo = QStringLiteral("%1時間前");
} // namespace time

// The composer.
namespace compose {
// The composer's own menu bar, with the mnemonics &F and &A, which differ from each other.
inline const QString fileMenu = QStringLiteral("ファイル(&F)");
inline const QString send = QStringLiteral("送信");
inline const QString save = QStringLiteral("保存");
inline const QString close = QStringLiteral("閉じる");
inline const QString attachMenu = QStringLiteral("添付(&A)");
inline const QString addAttachment = QStringLiteral("添付ファイルの追加");
inline const QString subject = QStringLiteral("件名");
inline const QString from = QStringLiteral("送信元");
inline const QString to = QStringLiteral("宛先(To)");
inline const QString replySource = QStringLiteral("返信先");
// After the subject in the window title.
inline const QString editingTitleSuffix = QStringLiteral(" - メール編集");
// Like editingTitleSuffix, this begins with " - " so the subject stays first in the title.
inline const QString newTitleSuffix = QStringLiteral(" - 新規メール");
inline const QString downloadAttachment = QStringLiteral("ダウンロード");
inline const QString attachmentsOverLimit =
    QStringLiteral("添付ファイルのサイズまたは件数が上限を超えています。");
// Before the file's name.
inline const QString attachmentUnopenablePrefix = QStringLiteral("添付ファイルを開けません: ");
// Ends with a colon and a space for the file name, like attachmentUnopenablePrefix; it covers both
// an unreadable file and one over the size limit.
inline const QString attachmentUnreadablePrefix =
    QStringLiteral("添付ファイルを読み込めないか、サイズが上限を超えています: ");
// Progress lines for saving and sending; retryNotice starts with a newline, so it begins its own
// line after the error.
inline const QString savingDraft = QStringLiteral("下書きを保存中...");
inline const QString sending = QStringLiteral("送信中...");
inline const QString draftSaved = QStringLiteral("下書きを保存しました。");
// After the error of a failed send or save.
inline const QString retryNotice = QStringLiteral(
    "\n自動再試行は行っていません。送信の場合、再試行前にサーバ側も確認してください。");
inline const QString saveDraftTitle = QStringLiteral("下書きの保存");
// Asks whether to create the missing Drafts folder and save there; draftSaveCancelled reports the
// other answer.
inline const QString createDraftsQuestion =
    QStringLiteral("Draftsフォルダがありません。作成して保存しますか？");
inline const QString draftSaveCancelled = QStringLiteral("下書きの保存を取り消しました。");
inline const QString replySourceErrorPrefix = QStringLiteral("返信元メールを表示できません: ");
inline const QString unsavedTitle = QStringLiteral("未保存の変更");
inline const QString saveChangesQuestion = QStringLiteral("変更を下書きに保存しますか？");
} // namespace compose

// The account dialog, and the browser authorization it starts.
namespace account {
// The connection test button: its text is the prefix and one of the marks.
inline const QString connectionTestPrefix = QStringLiteral("接続テスト: ");
// The two marks: a check once the test has passed, 未 (not yet) before.
inline const QString passedMark = QStringLiteral("✓");
inline const QString untestedMark = QStringLiteral("未");
// Built by concatenation rather than as a literal, so it needs connectionTestPrefix and the mark
// initialized first; that holds because both come earlier in this header.
inline const QString untested = connectionTestPrefix + untestedMark;
inline const QString passed = connectionTestPrefix + passedMark;
inline const QString browserWait = QStringLiteral("外部ブラウザでOAuth認可を完了してください。");
inline const QString authorizationReceived =
    QStringLiteral("ブラウザから認可結果を受信しました。OAuthトークンを取得中...");
inline const QString authorizationIncomplete = QStringLiteral("OAuth認可の情報が不足しています。");
inline const QString testing = QStringLiteral("指定された設定で接続テスト中...");
inline const QString saving = QStringLiteral("秘密情報と設定を保存中...");
inline const QString smtpFailed = QStringLiteral("SMTP接続に失敗しました。");
inline const QString imapFailed = QStringLiteral("IMAP4接続に失敗しました。");
inline const QString testPassed = QStringLiteral("接続に成功しました。");
inline const QString email = QStringLiteral("メールアドレス");
inline const QString oauthProvider = QStringLiteral("OAuthプロバイダ");
inline const QString confirm = QStringLiteral("決定");
// The "none" choice among the encryption options.
inline const QString noEncryption = QStringLiteral("なし");
inline const QString server = QStringLiteral("サーバ");
inline const QString port = QStringLiteral("ポート番号");
inline const QString user = QStringLiteral("アカウント名");
inline const QString password = QStringLiteral("パスワード");
inline const QString authentication = QStringLiteral("認証方式");
inline const QString encryption = QStringLiteral("暗号化");
} // namespace account

// The message list.
namespace list {
inline const QString important = QStringLiteral("重要");
inline const QString unread = QStringLiteral("未読");
inline const QString attachment = QStringLiteral("添付");
inline const QString subject = QStringLiteral("メールタイトル");
inline const QString senderName = QStringLiteral("差出人名");
inline const QString senderAddress = QStringLiteral("差出人アドレス");
inline const QString date = QStringLiteral("日時");
// The badge cells' glyphs.
inline const QString importantMark = QStringLiteral("★");
// Filled and hollow glyphs pair up: ★ and ☆ for important, ● and ○ for unread and read;
// accessible:: gives these states words.
inline const QString notImportantMark = QStringLiteral("☆");
inline const QString readMark = QStringLiteral("○");
inline const QString unreadMark = QStringLiteral("●");
} // namespace list

// The message viewer.
namespace viewer {
// Markup, not plain text: it shows a grey (空) only where rich text is rendered, such as summary,
// whose %1 to %5 land inside a span, so values put there are read as HTML too.
inline const QString emptyValue = QStringLiteral("<span style=\"color:gray\">(空)</span>");
// %1 subject, %2 date, %3 sender's name, %4 sender's address, %5 recipients.
inline const QString summary =
    QStringLiteral("<span>件名: %1<br>日時: %2<br>差出人: %3 ( %4 ) 宛先: %5</span>");
// ▶ and ▼ mark the header section as collapsed and expanded; the two texts differ only in that
// glyph.
inline const QString headersHidden = QStringLiteral("▶ メールヘッダ");
inline const QString headersShown = QStringLiteral("▼ メールヘッダ");
// When there are matches but none is current, the label reads 0 of N: matchesNoneCurrent.arg(7)
// gives "0 / 7 件", and matches.arg(2).arg(7) gives "2 / 7 件".
inline const QString noMatches = QStringLiteral("0 / 0 件");
// %1: the matches.
inline const QString matchesNoneCurrent = QStringLiteral("0 / %1 件");
// %1: the current match, %2: the matches.
inline const QString matches = QStringLiteral("%1 / %2 件");
// These texts only name Shift+Enter, Enter and Esc; they bind no keys, so a change of keys needs
// these texts changed as well.
inline const QString previousMatch = QStringLiteral("前の結果（Shift+Enter）");
inline const QString nextMatch = QStringLiteral("次の結果（Enter）");
inline const QString closeFind = QStringLiteral("閉じる（Esc）");
inline const QString noMessage = QStringLiteral("表示するメールはありません。");
inline const QString loading = QStringLiteral("読み込み中...");
inline const QString loadFailed = QStringLiteral("読み込みに失敗しました");
inline const QString saveToDownloads = QStringLiteral("Downloadsへ保存");
} // namespace viewer

// The system settings dialog.
namespace settings {
inline const QString displayGroup = QStringLiteral("表示設定");
inline const QString pageSize = QStringLiteral("1ページに表示する件数");
inline const QString refreshGroup = QStringLiteral("更新処理設定");
inline const QString parallelUpdates = QStringLiteral("更新処理の並列数");
inline const QString interval = QStringLiteral("自動更新周期（秒）");
inline const QString oauthGroup = QStringLiteral("OAuth設定");
// The default client choice set against the client ID and secret fields below it.
inline const QString useDefaultClient = QStringLiteral("デフォルトのOAuthクライアントを使用");
inline const QString clientId = QStringLiteral("OAuth クライアントID");
inline const QString clientSecret = QStringLiteral("OAuth シークレット");
inline const QString discardTitle = QStringLiteral("変更を破棄");
inline const QString discardQuestion = QStringLiteral("保存していない変更を破棄しますか？");
} // namespace settings

// The download history.
namespace history {
inline const QString source = QStringLiteral("元メッセージ");
inline const QString savedOn = QStringLiteral("保存日");
inline const QString path = QStringLiteral("保存パス");
inline const QString size = QStringLiteral("サイズ");
inline const QString mediaType = QStringLiteral("MIMEタイプ");
// The trailing dots mark actions that open something further: the source message or the folder the
// file was saved in.
inline const QString openSource = QStringLiteral("元メッセージ...");
inline const QString openFolder = QStringLiteral("ファイルの保存先...");
} // namespace history

// The about dialog.
namespace about {
inline const QString title = QStringLiteral("このソフトウェアについて");
// %1: the build date, %2: the commit.
inline const QString buildIdentity = QStringLiteral("ビルド日 %1 / コミット %2");
// Two failures are told apart: the license material is absent, or it is present but can't be read.
inline const QString licensesMissing =
    QStringLiteral("ライセンス資料がありません。配布担当者へ確認してください。");
inline const QString licensesUnreadable = QStringLiteral("ライセンス資料を読み込めません。");
} // namespace about

// What assistive technology reads for parts of the window that show no text
// of their own, or only a glyph.
namespace accessible {
inline const QString folderTree = QStringLiteral("フォルダ一覧");
inline const QString messageList = QStringLiteral("メール一覧");
inline const QString filterField = QStringLiteral("フィルタ文字列");
inline const QString pageNumber = QStringLiteral("ページ番号");
// Copies of the action:: and list:: texts, so a screen reader speaks the same words the menu and
// the list header show; the copies are made after their sources because those come earlier in this
// header.
inline const QString bodySearch = action::bodySearch;
inline const QString important = list::important;
// Words for the hollow or absent badge states, which have no header text of their own.
inline const QString notImportant = QStringLiteral("重要ではない");
inline const QString unread = list::unread;
inline const QString read = QStringLiteral("既読");
inline const QString withAttachments = QStringLiteral("添付あり");
inline const QString withoutAttachments = QStringLiteral("添付なし");
// VisibleSplitter sets this name on each handle it creates, since the handle itself draws only a
// line.
inline const QString splitterHandle = QStringLiteral("ペインの境界（ドラッグでサイズ変更）");
inline const QString replySource = QStringLiteral("返信先メールを表示");
} // namespace accessible

} // namespace quillbrook::texts
