#pragma once

#include <QtGlobal>

namespace quillbrook::limits {

// Largest raw message, and largest attachment, the client handles.
inline constexpr qsizetype maxMessageBytes = 67108864; // 64 MiB
// Deepest MIME nesting below the top-level part.
inline constexpr int maxMimeDepth = 32;
// Most MIME parts looked at in one message.
inline constexpr int maxMimeParts = 1024;

} // namespace quillbrook::limits
