#pragma once

#include <QByteArray>
#include <QString>

// Attachment files written into the user's Downloads folder under names that
// are safe on Windows, whatever the platform, never overwriting a file and
// never leaving a partial one behind.
namespace quillbrook {

// Longest file name written, in UTF-8 bytes: what Linux file systems take,
// and never more than the 255 UTF-16 units Windows takes.
inline constexpr int maxFileNameBytes = 255;
// Most names tried before a save gives up.
inline constexpr int maxNameCandidates = 10000;

// `name` made into one plain file name: no path separators, no characters
// Windows forbids, no control, format or line-separating characters, no
// leading or trailing dots or white space, no reserved device name, at most
// maxFileNameBytes with its last extension kept; "attachment" when nothing
// usable is left.
QString safeFileName(const QString& name);

// Writes `data` as a new file in `folder` (created when missing) under the
// safe form of `name`, adding " (1)", " (2)", ... before the extension while
// the name is taken (the base is shortened to make room). `path` receives the
// absolute path written. Returns the error text, empty on success, with the
// system's reason when there is one; on failure no file is left behind.
QString saveToDownloads(const QString& folder, const QString& name, const QByteArray& data,
                        QString& path);

} // namespace quillbrook
