#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace quillbrook {

// Judges one complete HTTP request that arrived on the OAuth loopback port:
// only the browser's redirect to exactly our redirect URI, carrying the
// current state once, may end the flow.
class LoopbackRequest
{
public:
    enum class Verdict {
        Invalid, // answer 400, keep waiting
        Denied,  // the provider redirected with "error"
        Code,    // the provider redirected with an authorization code
    };

    struct Result
    {
        Verdict verdict = Verdict::Invalid;
        QString code;
    };

    // `request` holds at least the request line and the headers up to the
    // empty line.
    static Result check(const QByteArray& request, const QUrl& redirectUri,
                        const QByteArray& state);
};

} // namespace quillbrook
