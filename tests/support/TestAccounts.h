#pragma once

#include "Records.h"

#include <QString>

namespace quillbrook::test {

// Server settings that pass validation. An OAuth 2 server comes with a
// provider and a client id, as the account dialog requires.
inline ServerSettings makeServer(int port, Authentication authentication,
                                 const QString& provider = QStringLiteral("google"))
{
    ServerSettings settings;
    settings.host = QStringLiteral("mail.example.com");
    settings.port = port;
    settings.user = QStringLiteral("user@example.com");
    settings.authentication = authentication;
    if (authentication == Authentication::OAuth2) {
        settings.oauthProvider = provider;
        settings.oauthClientId = QStringLiteral("client-1");
    }
    return settings;
}

} // namespace quillbrook::test
