#pragma once

#include <QString>

// Texts of the window that more than one place shows.
namespace quillbrook::texts {

inline const QString refreshFailedPrefix = QStringLiteral("更新に失敗しました: ");
inline const QString anchorMissing =
    QStringLiteral("元メッセージが見つからないか、UIDVALIDITYが変更されています。");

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
