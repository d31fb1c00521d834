/*
 * Maps the provider names "google" and "microsoft" to endpoints and scopes; any other name gets
 * empty endpoints or an empty scope list. endpoints returns the configured copies, which tests may
 * replace, while publishedEndpoints supplies the defaults used by OAuthConfiguration's member
 * initializers. oauthScopes serves both the authorization request and the scope check in
 * TokenResponse.
 */
#include "OAuthConfiguration.h"

#include <QStringList>

namespace quillbrook {

OAuthEndpoints OAuthConfiguration::endpoints(const QString& provider) const
{
    if (provider == QLatin1String("google"))
        return google;
    if (provider == QLatin1String("microsoft"))
        return microsoft;
    return {};
}

OAuthEndpoints OAuthConfiguration::publishedEndpoints(const QString& provider)
{
    if (provider == QLatin1String("google"))
        return {QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
                QUrl(QStringLiteral("https://oauth2.googleapis.com/token"))};
    if (provider == QLatin1String("microsoft"))
        return {
            QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")),
            QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"))};
    return {};
}

QStringList oauthScopes(const QString& provider)
{
    if (provider == QLatin1String("google"))
        return {QStringLiteral("https://mail.google.com/")};
    // offline_access asks Microsoft for a refresh token; scopesGranted skips it when checking the
    // granted scope.
    if (provider == QLatin1String("microsoft"))
        return {QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All"),
                QStringLiteral("https://outlook.office.com/SMTP.Send"),
                QStringLiteral("offline_access")};
    return {};
}

} // namespace quillbrook
