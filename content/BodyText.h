#pragma once

#include <QString>

namespace KMime {
class Content;
}

namespace quillbrook {

// The decoded text of a text leaf. KMime converts with the declared charset;
// without one it assumes US-ASCII (no Content-Type) or Latin-1, which turns
// undeclared UTF-8 and pre-MIME ISO-2022-JP mail into mojibake. Such parts
// are given the charset their bytes prove before KMime converts them.
QString decodedBodyText(KMime::Content* leaf);

} // namespace quillbrook
