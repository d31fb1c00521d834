// Feeds arbitrary bytes to the received-message parser and asks for every
// attachment it reports, checking the promises callers rely on.
#include "MessageParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quillbrook;

namespace {

// Aborts on a broken check so the fuzzing engine records it as a crash.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// A failed parse must return no partial result in any of these fields.
void checkFailure(const ParsedMessage& parsed)
{
    require(parsed.raw.isEmpty() && parsed.subject.isEmpty() && parsed.from.isEmpty() &&
                parsed.headerText.isEmpty() && parsed.bodyParts.isEmpty() &&
                parsed.attachments.isEmpty(),
            "a failed parse leaves fields filled");
}

void checkAttachments(const QByteArray& raw, const ParsedMessage& parsed)
{
    for (const MailAttachment& attachment : parsed.attachments) {
        const AttachmentData data = attachmentData(raw, attachment.part);
        // The only error allowed for a listed attachment is the size-limit one.
        require(data.error.isEmpty() ||
                    data.error == QStringLiteral("添付データがサイズ上限を超えています。"),
                "a listed attachment cannot be read");
        // A failed read must leave no data and no name behind.
        require(data.error.isEmpty() || (data.data.isEmpty() && data.name.isEmpty()),
                "a failed attachment read leaves data");
        require(data.name == attachment.name, "attachment name differs between calls");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // The whole input is treated as one raw message.
    const QByteArray raw(reinterpret_cast<const char*>(bytes), int(size));
    const ParsedMessage parsed = parseReceivedMessage(raw);
    // On error only the failure checks run, and no attachment is asked for.
    if (!parsed.error.isEmpty()) {
        checkFailure(parsed);
        return 0;
    }
    // A successful parse keeps the input bytes unchanged in raw.
    require(parsed.raw == raw, "raw bytes not kept");
    checkAttachments(raw, parsed);
    // Identifiers that are not in the list must be refused, never crash.
    for (const char* id : {"1", "1.1", "1.2", "1.1.1", "1.0", "1.01"}) {
        const QString partId = QString::fromLatin1(id);
        // A probe is checked only when the parser did not list it as an attachment, since the
        // listed ones were read above.
        const bool listed = std::any_of(parsed.attachments.cbegin(), parsed.attachments.cend(),
                                        [&](const MailAttachment& a) { return a.part == partId; });
        if (!listed) {
            const AttachmentData data = attachmentData(raw, partId);
            // The refusal must be the not-found error with no data.
            require(data.error == QStringLiteral("添付ファイルが見つかりません。") &&
                        data.data.isEmpty(),
                    "an unlisted identifier is not refused");
        }
    }
    return 0;
}
