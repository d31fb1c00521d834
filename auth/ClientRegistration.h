#pragma once

#include "Records.h"

#include <QString>

namespace quillbrook {

// The distributor's OAuth client registration, supplied at build time (empty
// when the build provides none).
QString builtInGoogleClientId();
QString builtInGoogleClientSecret();
QString builtInMicrosoftClientId();

// The client id an authorization with `provider` uses under `settings`.
QString effectiveClientId(const SystemSettings& settings, const QString& provider);
// The Google client secret that goes with effectiveClientId(settings, "google").
QString effectiveGoogleSecret(const SystemSettings& settings, const QString& secret);
// The Google secret that belongs to a stored authorization's client id, so an
// account authorized under the built-in registration keeps working after the
// user switched to an own one (and the other way round).
QString secretForClientId(const SystemSettings& settings, const QString& secret,
                          const QString& clientId);

} // namespace quillbrook
