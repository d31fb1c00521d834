/*
 * Turns a token endpoint reply into OAuthTokens or a user-facing error text. read checks for
 * invalid_grant first, then network errors or a non-200 status, which errorAnswer maps to
 * provider-specific advice. It then validates access token, refresh token, token type and
 * lifetime, and finally the granted scope when one is reported. An empty return means `tokens` was
 * filled; any error return leaves it untouched.
 */
#include "TokenResponse.h"

#include "OAuthClient.h"
#include "OAuthConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quillbrook {

namespace {

QString genericFailure()
{
    return QStringLiteral(
        "OAuthトークンを取得できませんでした。TLS、ネットワーク、アプリ登録と同意設定を"
        "確認してください。");
}

QString errorAnswer(const QString& provider, const QJsonObject& object)
{
    const QString error = object.value(QStringLiteral("error")).toString();
    // Google's missing-secret case is matched on the exact error_description text.
    if (provider == QLatin1String("google") && error == QLatin1String("invalid_request") &&
        object.value(QStringLiteral("error_description")).toString() ==
            QLatin1String("client_secret is missing."))
        return QStringLiteral(
            "Google Desktopアプリのclient_secretが必要です。システム設定のGmail OAuth設定、"
            "またはビルド時の.envの既定クライアント設定を確認してください。秘密情報をチャットや"
            "ログへ貼り付けないでください。");
    if (error == QLatin1String("invalid_client")) {
        if (provider == QLatin1String("google"))
            return QStringLiteral(
                "Google OAuthアプリの登録情報が拒否されました (invalid_client)。Desktop app用の"
                "クライアントIDと、登録情報のclient_secretを確認してください。");
        return QStringLiteral(
                   "Microsoft OAuthアプリの登録情報が拒否されました (invalid_client)。アプリ登録が"
                   "「モバイル アプリケーションとデスクトップ "
                   "アプリケーション」で、リダイレクトURIが ") %
               OAuthClient::redirectBase(provider) %
               QStringLiteral(
                   " であることと、システム設定またはビルド時の.envのOutlookクライアントIDがアプリ"
                   "ケーション（クライアント）IDに一致することを確認してください。public clientでは"
                   "クライアントシークレットは不要です。");
    }
    // These codes are echoed into the message; an unknown or missing error gets the generic text.
    if (error == QLatin1String("unauthorized_client") || error == QLatin1String("invalid_scope") ||
        error == QLatin1String("invalid_request"))
        return QStringLiteral("OAuthアプリまたは要求の設定に問題があります (%1)。登録種別・権限・"
                              "redirect URIを確認してください。")
            .arg(error);
    return genericFailure();
}

// expires_in must be a whole JSON number; -1 when absent or anything else.
qint64 expiresIn(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("expires_in"));
    // A string such as "3600" is not a JSON number and yields -1, which read rejects.
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return -1;
    // Very large lifetimes are clamped to maxLifetimeSeconds rather than rejected.
    if (number > TokenResponse::maxLifetimeSeconds)
        return TokenResponse::maxLifetimeSeconds;
    return static_cast<qint64>(number);
}

const QRegularExpression& accessTokenPattern()
{
    // RFC 6750 §2.1: b64token syntax of a bearer token.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9._~+/-]+=*\\z"));
    return pattern;
}

QString lastSegment(const QString& scope)
{
    // Without a slash lastIndexOf gives -1 and the whole string is returned.
    return scope.mid(scope.lastIndexOf(QLatin1Char('/')) + 1);
}

bool scopesGranted(const QString& provider, const QString& granted)
{
    // Example: Microsoft reporting "IMAP.AccessAsUser.All SMTP.Send" satisfies both required
    // resource URIs through their last segments.
    const QStringList grantedList = granted.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool microsoft = provider == QLatin1String("microsoft");
    const QStringList required = oauthScopes(provider);
    return std::all_of(required.cbegin(), required.cend(), [&](const QString& scope) {
        if (scope == QLatin1String("offline_access"))
            return true;
        return std::any_of(grantedList.cbegin(), grantedList.cend(), [&](const QString& item) {
            // Microsoft may report scopes without their resource prefix.
            return item == scope || (microsoft && lastSegment(item) == lastSegment(scope));
        });
    });
}

} // namespace

QString TokenResponse::read(const QString& provider, const Reply& reply,
                            const QString& keptRefreshToken, const QDateTime& receivedAt,
                            OAuthTokens& tokens)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonObject object = document.object();
    // Checked before the status so an expired grant wins whatever the HTTP status; the message
    // ends with the reauthorization request asksForReauthorization looks for.
    if (object.value(QStringLiteral("error")).toString() == QLatin1String("invalid_grant"))
        return QStringLiteral("OAuth認可が失効しています。再認可してください。");
    if (reply.networkError || reply.httpStatus != 200)
        return errorAnswer(provider, object);
    if (!document.isObject() || reply.body.size() > maxBodySize)
        return genericFailure();

    const QString accessToken = object.value(QStringLiteral("access_token")).toString();
    const QJsonValue refreshValue = object.value(QStringLiteral("refresh_token"));
    // A refresh_token that is present but not a string becomes empty and fails isTokenText below.
    const QString refreshToken =
        refreshValue.isUndefined() ? keptRefreshToken : refreshValue.toString();
    const qint64 lifetime = expiresIn(object);
    const QString tokenType = object.value(QStringLiteral("token_type")).toString();
    const bool valid = OAuthClient::isTokenText(accessToken) &&
                       accessTokenPattern().match(accessToken).hasMatch() &&
                       OAuthClient::isTokenText(refreshToken) &&
                       tokenType.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) == 0 &&
                       lifetime >= 1;
    if (!valid)
        return QStringLiteral("OAuthトークン応答が不正か、継続利用の認可がありません。"
                              "再認可してください。");

    const QString scope = object.value(QStringLiteral("scope")).toString();
    // A reply without a scope field is accepted.
    if (!scope.isEmpty() && !scopesGranted(provider, scope))
        return QStringLiteral("IMAP/SMTPに必要なOAuth権限が許可されていません。");

    tokens.accessToken = accessToken;
    tokens.refreshToken = refreshToken;
    // e.g. a lifetime of 3600 expires one hour after receivedAt, in UTC.
    tokens.expiresAt = receivedAt.toUTC().addSecs(lifetime);
    return {};
}

} // namespace quillbrook
