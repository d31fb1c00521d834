/*
 * Checks the free functions that choose which OAuth client registration and secret an account
 * uses. The `settings` helper builds a SystemSettings value holding, for each provider, a
 * use-default flag and an own client id. The data-driven slots pass such values, together with a
 * provider name or an account's client id, to the functions and compare the chosen client id and
 * secret with expected strings. The own Google secret is always passed in as "own-secret", so any
 * row expecting that string shows the own registration was picked.
 */
#include "ClientRegistration.h"

#include <QTest>

using namespace quillbrook;

// Built with its own copy of the registration code and the registration
// values "builtin-google-id", "builtin-google-secret" and "builtin-ms-id".
class ClientRegistrationTest : public QObject
{
    Q_OBJECT

private:
    // Builds the settings for one case. The Microsoft half defaults to the built-in registration
    // with no own id, so Google-only rows need just the first two arguments.
    static SystemSettings settings(bool googleDefault, const QString& googleId,
                                   bool microsoftDefault = true, const QString& microsoftId = {})
    {
        SystemSettings result;
        result.googleUseDefault = googleDefault;
        result.googleClientId = googleId;
        result.microsoftUseDefault = microsoftDefault;
        result.microsoftClientId = microsoftId;
        return result;
    }

private slots:
    void builtInValues()
    {
        QCOMPARE(builtInGoogleClientId(), QStringLiteral("builtin-google-id"));
        QCOMPARE(builtInGoogleClientSecret(), QStringLiteral("builtin-google-secret"));
        QCOMPARE(builtInMicrosoftClientId(), QStringLiteral("builtin-ms-id"));
    }

    // Columns are the configured settings, the provider name, the expected client id and the
    // expected Google secret. The secret column is read only for "google" rows, so Microsoft and
    // other rows leave it empty.
    void effectiveRegistration_data()
    {
        QTest::addColumn<SystemSettings>("configured");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("secret");
        // With use-default on, the configured own id "own-id" is ignored and the built-in id and
        // secret are returned instead.
        QTest::newRow("google built-in")
            << settings(true, QStringLiteral("own-id")) << QStringLiteral("google")
            << QStringLiteral("builtin-google-id") << QStringLiteral("builtin-google-secret");
        QTest::newRow("google own")
            << settings(false, QStringLiteral("own-id")) << QStringLiteral("google")
            << QStringLiteral("own-id") << QStringLiteral("own-secret");
        QTest::newRow("microsoft built-in")
            << settings(true, {}, true, QStringLiteral("own-ms")) << QStringLiteral("microsoft")
            << QStringLiteral("builtin-ms-id") << QString();
        QTest::newRow("microsoft own")
            << settings(true, {}, false, QStringLiteral("own-ms")) << QStringLiteral("microsoft")
            << QStringLiteral("own-ms") << QString();
        // A provider name other than "google" or "microsoft" yields an empty client id.
        QTest::newRow("other provider")
            << settings(true, {}) << QStringLiteral("yahoo") << QString() << QString();
    }

    void effectiveRegistration()
    {
        QFETCH(SystemSettings, configured);
        QFETCH(QString, provider);
        QFETCH(QString, clientId);
        QFETCH(QString, secret);
        QCOMPARE(effectiveClientId(configured, provider), clientId);
        // Only Google has a client secret. The own secret handed in comes back only when the own
        // registration is in use.
        if (provider == QLatin1String("google")) {
            QCOMPARE(effectiveGoogleSecret(configured, QStringLiteral("own-secret")), secret);
        }
    }

    // The secret follows the client id the account was authorized with, not the current
    // use-default switch. This keeps an existing authorization usable after the setting is flipped
    // in either direction.
    void secretForClientId_data()
    {
        QTest::addColumn<SystemSettings>("configured");
        QTest::addColumn<QString>("accountClientId");
        QTest::addColumn<QString>("secret");
        QTest::newRow("built-in authorization, built-in in use")
            << settings(true, {}) << QStringLiteral("builtin-google-id")
            << QStringLiteral("builtin-google-secret");
        QTest::newRow("built-in authorization after switching to an own registration")
            << settings(false, QStringLiteral("own-id")) << QStringLiteral("builtin-google-id")
            << QStringLiteral("builtin-google-secret");
        QTest::newRow("own authorization, own in use")
            << settings(false, QStringLiteral("own-id")) << QStringLiteral("own-id")
            << QStringLiteral("own-secret");
        QTest::newRow("own authorization after switching back to built-in")
            << settings(true, QStringLiteral("own-id")) << QStringLiteral("own-id")
            << QStringLiteral("own-secret");
        // A client id that matches neither the built-in nor the own registration gets an empty
        // secret.
        QTest::newRow("authorization of an unknown registration")
            << settings(false, QStringLiteral("own-id")) << QStringLiteral("other-id") << QString();
    }

    void secretForClientId()
    {
        QFETCH(SystemSettings, configured);
        QFETCH(QString, accountClientId);
        QFETCH(QString, secret);
        QCOMPARE(quillbrook::secretForClientId(configured, QStringLiteral("own-secret"),
                                               accountClientId),
                 secret);
    }
};

QTEST_GUILESS_MAIN(ClientRegistrationTest)
#include "tst_clientregistration.moc"
