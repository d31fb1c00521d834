#pragma once

#include <QString>

namespace KMime {
class Content;
}

namespace quillbrook {

// The readable text of a text leaf. The bytes (transfer encoding removed) are
// decoded with decodeText: the declared charset unless the bytes contradict
// it, detection where the part declares none or one that names no charset;
// text/html without a charset parameter uses its <meta> declaration. Then
// format=flowed text is unwrapped and HTML is converted to plain text.
QString decodedBodyText(KMime::Content* leaf);

} // namespace quillbrook
