#pragma once

#include <QString>

// Texts of the window that more than one place shows.
namespace quillbrook::texts {

inline const QString refreshFailedPrefix = QStringLiteral("更新に失敗しました: ");
inline const QString anchorMissing =
    QStringLiteral("元メッセージが見つからないか、UIDVALIDITYが変更されています。");

} // namespace quillbrook::texts
