#pragma once

#include "Records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace quillbrook {

// Checks a token endpoint's answer strictly and turns it into tokens.
class TokenResponse
{
public:
    struct Reply
    {
        int httpStatus = 0;
        bool networkError = false;
        QByteArray body;
    };

    // Returns the user-facing error, or an empty text with `tokens` filled.
    // `keptRefreshToken` is used when the answer carries no refresh token
    // (a refresh); an interactive exchange passes an empty text.
    static QString read(const QString& provider, const Reply& reply,
                        const QString& keptRefreshToken, const QDateTime& receivedAt,
                        OAuthTokens& tokens);

    static constexpr int maxBodySize = 131072;
    // Longer lifetimes are not trusted: the token is refreshed at least weekly.
    static constexpr qint64 maxLifetimeSeconds = 604800;
};

} // namespace quillbrook
