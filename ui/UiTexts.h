#pragma once

#include <QString>

// Texts of the window that more than one place shows.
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
