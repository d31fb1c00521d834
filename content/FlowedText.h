#pragma once

#include <QString>

namespace quillbrook {

// The paragraphs of a format=flowed text/plain body (RFC 3676 §4) as its
// reader should see them: each run of flowed lines (ending in a space) of
// one quote depth is joined with the line after it, space-stuffing is
// removed, and with delsp=yes the space before each soft break is deleted
// (§4.2: text whose words are not separated by spaces, such as Japanese, is
// sent this way). The signature separator "-- " is never flowed. Quoted
// paragraphs keep their quote marks, followed by one space.
QString unflowedText(const QString& text, bool delSp);

} // namespace quillbrook
