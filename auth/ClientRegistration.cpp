/*
 * Supplies the OAuth client ids and secret built into the program, decoded from hexadecimal build
 * definitions. It also picks which id and secret apply under the user's settings.
 * effectiveClientId chooses the built-in or the user's registration per provider.
 * secretForClientId goes the other way: it maps the client id of a stored authorization to the
 * Google secret that belongs to it.
 */
#include "ClientRegistration.h"

#include <QByteArray>

#ifndef QUILLBROOK_BUILTIN_GOOGLE_CLIENT_ID_HEX
#define QUILLBROOK_BUILTIN_GOOGLE_CLIENT_ID_HEX ""
#endif
#ifndef QUILLBROOK_BUILTIN_GOOGLE_CLIENT_SECRET_HEX
#define QUILLBROOK_BUILTIN_GOOGLE_CLIENT_SECRET_HEX ""
#endif
#ifndef QUILLBROOK_BUILTIN_MICROSOFT_CLIENT_ID_HEX
#define QUILLBROOK_BUILTIN_MICROSOFT_CLIENT_ID_HEX ""
#endif

namespace quillbrook {

namespace {

// The build hands the values over as hexadecimal UTF-8 so that no quoting of
// the compiler command line can alter them.
QString decode(const char* hex)
{
    return QString::fromUtf8(QByteArray::fromHex(QByteArray(hex)));
}

} // namespace

QString builtInGoogleClientId()
{
    return decode(QUILLBROOK_BUILTIN_GOOGLE_CLIENT_ID_HEX);
}

QString builtInGoogleClientSecret()
{
    return decode(QUILLBROOK_BUILTIN_GOOGLE_CLIENT_SECRET_HEX);
}

QString builtInMicrosoftClientId()
{
    return decode(QUILLBROOK_BUILTIN_MICROSOFT_CLIENT_ID_HEX);
}

QString effectiveClientId(const SystemSettings& settings, const QString& provider)
{
    if (provider == QLatin1String("google"))
        return settings.googleUseDefault ? builtInGoogleClientId() : settings.googleClientId;
    if (provider == QLatin1String("microsoft"))
        return settings.microsoftUseDefault ? builtInMicrosoftClientId()
                                            : settings.microsoftClientId;
    return {};
}

QString effectiveGoogleSecret(const SystemSettings& settings, const QString& secret)
{
    return settings.googleUseDefault ? builtInGoogleClientSecret() : secret;
}

QString secretForClientId(const SystemSettings& settings, const QString& secret,
                          const QString& clientId)
{
    // The currently effective id is checked first, then the built-in id, then the user's own id.
    // With an own id X selected, an account authorized under the built-in id fails the first test
    // and gets the built-in secret from the second. The non-empty checks keep an absent id from
    // matching an unset registration.
    if (clientId == effectiveClientId(settings, QStringLiteral("google")))
        return effectiveGoogleSecret(settings, secret);
    if (!clientId.isEmpty() && clientId == builtInGoogleClientId())
        return builtInGoogleClientSecret();
    if (!clientId.isEmpty() && clientId == settings.googleClientId)
        return secret;
    return {};
}

} // namespace quillbrook
