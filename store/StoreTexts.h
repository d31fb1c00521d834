#pragma once

#include <QString>

// User-visible texts that several parts of the store report.
namespace quillbrook::texts {

inline const QString syncAccountMissing = QStringLiteral("同期先アカウントがありません。");
inline const QString syncSessionMissing = QStringLiteral("同期セッションがありません。");

} // namespace quillbrook::texts
