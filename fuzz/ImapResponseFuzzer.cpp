// Feeds arbitrary bytes, in pieces of varying size, to the body connection's
// response reader and reads the values of every FETCH response it returns,
// checking the limits callers rely on.
#include "FetchResponse.h"
#include "ImapResponseReader.h"
#include "MailLimits.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace quillbrook;

namespace {

// Aborts with a message on any broken check, which the fuzzing engine reports as a crash.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// The input's first byte chooses how many bytes each read hands over, so
// that responses are cut at every possible place.
class InputSource : public ImapByteSource
{
public:
    // piece ranges from 1 to 17; for example, a first byte of 35 gives 35 % 17 + 1 = 2 bytes per
    // read. The first byte is also fed to the reader as input.
    InputSource(const std::uint8_t* bytes, std::size_t size)
        : bytes(bytes), size(size), piece(size > 0 ? std::size_t(bytes[0] % 17) + 1 : 1)
    {}

    QString waitForBytes() override
    {
        // A null text means more bytes can be read; at the end, the error text makes the reader's
        // read fail, which ends the loop in LLVMFuzzerTestOneInput.
        return at < size ? QString() : QStringLiteral("end of input");
    }

    qint64 bytesAvailable() const override { return qint64(std::min(size - at, piece)); }

    QString read(char* data, qint64 maximum, qint64& count) override
    {
        // A read never hands over more than the rest of the input, the piece size or the caller's
        // buffer.
        const std::size_t n = std::min({size - at, piece, std::size_t(maximum)});
        std::memcpy(data, bytes + at, n);
        at += n;
        count = qint64(n);
        return {};
    }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t piece;
    std::size_t at = 0;
};

void readFetch(ImapResponse& response)
{
    // Only untagged "* n FETCH (" responses are read, and FETCH matches in any letter case.
    const int space = response.text.indexOf(' ');
    if (response.tag != "*" || space < 0 ||
        !response.text.mid(space + 1).toUpper().startsWith("FETCH ("))
        return;
    const int literalCount = response.literals.size();
    FetchedItems items;
    // space + 8 skips the space and the seven characters of "FETCH ("; for example, in "12 FETCH
    // (UID 5)" space is 2, so reading starts at 10, on "UID".
    const QString error = readFetchItems(response.text, space + 8, response.literals, items);
    require(response.literals.size() == literalCount, "literals added or removed");
    require(error.isEmpty() || !error.isNull(), "an error without text");
    require(items.body.size() <= limits::maxMessageBytes, "a body over the message limit");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    InputSource source(bytes, size);
    ImapResponseReader reader(source);
    for (;;) {
        ImapResponse response;
        if (!reader.read(response).isEmpty())
            break;
        require(response.text.size() <= ImapResponseReader::textAllowance,
                "response text over its allowance");
        qint64 literalBytes = 0;
        for (const QByteArray& literal : response.literals)
            literalBytes += literal.size();
        require(literalBytes <= limits::maxMessageBytes, "literals over the message limit");
        // Each literal is marked in the text by one NUL character, so the two counts must agree.
        require(response.text.count('\0') == response.literals.size(),
                "literal marks and literals differ");
        readFetch(response);
    }
    return 0;
}
