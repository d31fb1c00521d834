/*
 * Converts an account's server settings to and from JSON objects and checks an account against the
 * rules it must meet. The readers fill a local copy and write it to the caller's record only when
 * every field reads. For accountFromJson, validateAccount must also pass with OAuth settings
 * required, so a failed read leaves the output untouched. Validation returns the message of the
 * first failing rule, checking the id, then the address, then the SMTP side, then the IMAP side.
 */
#include "AccountDocument.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QStringView>
#include <QUuid>

#include <cmath>
#include <limits>

namespace quillbrook {

namespace {

const QString keyHost = QStringLiteral("host");
const QString keyPort = QStringLiteral("port");
const QString keyUser = QStringLiteral("user");
const QString keyAuthentication = QStringLiteral("authentication");
const QString keyEncryption = QStringLiteral("encryption");
const QString keyProvider = QStringLiteral("oauthProvider");
const QString keyClientId = QStringLiteral("oauthClientId");

constexpr int maxEmailLength = 320;
constexpr int maxHostLength = 253;
constexpr int maxUserLength = 1024;

// A JSON number counts as an integer when converting it to an integer and back
// gives the same number; anything beyond the int range could not be stored.
bool readInteger(const QJsonValue& value, int& result)
{
    // Examples: 993 and 993.0 are read, while 993.5, NaN and 3e9 are rejected. A string or missing
    // value fails isDouble. The range test comes before the cast, so the conversion always stays
    // within int.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    const int integer = static_cast<int>(number);
    if (static_cast<double>(integer) != number)
        return false;
    result = integer;
    return true;
}

QString readString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A missing key, or a value of another type, reads as an empty string, which validation then
    // rejects wherever the field is required.
    return value.isString() ? value.toString() : QString();
}

// Whitespace in the Unicode sense: an ideographic space must not slip through.
const QRegularExpression& emailPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s<>@,;]+@[^\\s<>@,;]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& forbiddenHostCharacters()
{
    static const QRegularExpression pattern(QStringLiteral("[\\s/@?#]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString validateServer(const ServerSettings& server, bool requireOAuthSettings)
{
    // The JSON reader already limits ports to 1..65535; records built in code
    // are held to the same range so that no impossible port reaches a socket.
    const bool hostOk = !server.host.isEmpty() && server.host.size() <= maxHostLength &&
                        isSafeText(server.host) &&
                        !forbiddenHostCharacters().match(server.host).hasMatch();
    const bool portOk = server.port >= 1 && server.port <= 65535;
    const bool userOk =
        !server.user.isEmpty() && isSafeText(server.user) && server.user.size() <= maxUserLength;
    if (!hostOk || !portOk || !userOk)
        return QStringLiteral("サーバ、ポート番号、アカウント名を正しく入力してください。");
    if (!isKnown(server.authentication))
        return QStringLiteral("認証方式が不正です。");
    if (!isKnown(server.encryption))
        return QStringLiteral("暗号化方式が不正です。");
    // Provider and client id are checked only on request and only for OAuth2 sides. The provider
    // must be exactly "google" or "microsoft", and the client id must not be blank.
    if (requireOAuthSettings && server.authentication == Authentication::OAuth2) {
        const bool providerOk = server.oauthProvider == QLatin1String("google") ||
                                server.oauthProvider == QLatin1String("microsoft");
        if (!providerOk || server.oauthClientId.trimmed().isEmpty() ||
            !isSafeText(server.oauthClientId))
            return QStringLiteral("OAuthのプロバイダとアプリ登録情報を設定し、認可してください。");
    }
    return {};
}

} // namespace

QJsonObject serverToJson(const ServerSettings& server)
{
    return QJsonObject{
        {keyHost, server.host},
        {keyPort, server.port},
        {keyUser, server.user},
        {keyAuthentication, storedAuthentication(server.authentication)},
        {keyEncryption, storedEncryption(server.encryption)},
        {keyProvider, server.oauthProvider},
        {keyClientId, server.oauthClientId},
    };
}

bool serverFromJson(const QJsonObject& object, ServerSettings& server)
{
    ServerSettings read;
    // The port is checked before anything else is read. Authentication and encryption only need to
    // be integers here; what they map to is left to the isKnown checks in validateServer.
    if (!readInteger(object.value(keyPort), read.port) || read.port < 1 || read.port > 65535)
        return false;
    read.host = readString(object, keyHost);
    read.user = readString(object, keyUser);
    read.oauthProvider = readString(object, keyProvider);
    read.oauthClientId = readString(object, keyClientId);
    int authentication = 0;
    int encryption = 0;
    if (!readInteger(object.value(keyAuthentication), authentication))
        return false;
    if (!readInteger(object.value(keyEncryption), encryption))
        return false;
    read.authentication = authenticationFromStored(authentication);
    read.encryption = encryptionFromStored(encryption);
    server = read;
    return true;
}

QJsonObject accountToJson(const Account& account)
{
    return QJsonObject{
        {QStringLiteral("id"), account.id},
        {QStringLiteral("email"), account.email},
        {QStringLiteral("smtp"), serverToJson(account.smtp)},
        {QStringLiteral("imap"), serverToJson(account.imap)},
    };
}

bool accountFromJson(const QJsonObject& object, Account& account)
{
    Account read;
    read.id = readString(object, QStringLiteral("id"));
    read.email = readString(object, QStringLiteral("email"));
    if (!serverFromJson(object.value(QStringLiteral("smtp")).toObject(), read.smtp))
        return false;
    if (!serverFromJson(object.value(QStringLiteral("imap")).toObject(), read.imap))
        return false;
    // Stored accounts are held to the full rules, OAuth settings included.
    if (!validateAccount(read, true).isEmpty())
        return false;
    account = read;
    return true;
}

QString validateAccount(const Account& account, bool requireOAuthSettings)
{
    if (QUuid::fromString(account.id).isNull())
        return QStringLiteral("アカウントIDが不正です。");
    // The address must be at most 320 characters, free of control and format characters, and match
    // emailPattern: exactly one '@' with a non-empty part on each side, and none of whitespace,
    // '<', '>', ',' or ';'. Example: "a@b" passes, while "a@b@c" and "a b@c" fail.
    if (account.email.size() > maxEmailLength || !isSafeText(account.email) ||
        !emailPattern().match(account.email).hasMatch())
        return QStringLiteral("メールアドレスを正しく入力してください。");
    QString error = validateServer(account.smtp, requireOAuthSettings);
    if (error.isEmpty())
        error = validateServer(account.imap, requireOAuthSettings);
    return error;
}

bool isSafeText(const QString& text)
{
    // Walk code points, not UTF-16 units: format characters also live outside
    // the Basic Multilingual Plane (e.g. U+E0001 LANGUAGE TAG).
    const auto codePoints = text.toUcs4();
    // A character outside the Basic Multilingual Plane arrives here as one code point rather than
    // a surrogate pair, so its category is read correctly.
    for (const uint codePoint : codePoints) {
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

} // namespace quillbrook
