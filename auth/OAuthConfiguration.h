#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace quillbrook {

struct OAuthEndpoints
{
    QUrl authorization;
    QUrl token;
};

// Where the OAuth client talks to and how long it waits. The defaults are the
// providers' published endpoints and the product's deadlines; tests pass local
// endpoints and short deadlines through the constructors, never the user.
struct OAuthConfiguration
{
    OAuthEndpoints google = publishedEndpoints(QStringLiteral("google"));
    OAuthEndpoints microsoft = publishedEndpoints(QStringLiteral("microsoft"));
    int authorizationWaitMs = 300000;
    int tokenRequestMs = 30000;
    int browserRequestMs = 5000;
    // The loopback port for the browser's redirect; 0 lets the system choose.
    quint16 loopbackPort = 0;

    // Empty endpoints for an unknown provider.
    OAuthEndpoints endpoints(const QString& provider) const;

    static OAuthEndpoints publishedEndpoints(const QString& provider);
};

// The scopes the provider must grant for IMAP and SMTP access.
QStringList oauthScopes(const QString& provider);

} // namespace quillbrook
