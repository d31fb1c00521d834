#pragma once

#include <QString>

// The application settings file: every key the program reads or writes and,
// for the numbers, the default and the range a stored value must lie in.
namespace quillbrook::settingkeys {

// A key from a literal, its length counted at compile time (the constructor
// from a pointer measures it with strlen, which not every compiler takes as
// a constant expression).
template <int size> constexpr QLatin1String key(const char (&text)[size])
{
    return QLatin1String(text, size - 1);
}

struct Number
{
    QLatin1String key;
    int defaultValue;
    int minimum;
    int maximum;

    constexpr bool accepts(int value) const { return value >= minimum && value <= maximum; }
};

// Messages on one page of the list.
inline constexpr Number pageSize{key("display/pageSize"), 100, 1, 1000};
// Seconds between automatic refreshes.
inline constexpr Number refreshSeconds{key("refresh/seconds"), 30, 1, 86400};
// Accounts refreshed at the same time.
inline constexpr Number parallelUpdates{key("refresh/parallelUpdates"), 4, 1, 32};

// The user's own OAuth client ids; empty by default.
inline constexpr QLatin1String googleClientId = key("google/clientId");
inline constexpr QLatin1String microsoftClientId = key("microsoft/clientId");
// Whether the built-in registration is used; by default while the user's
// own client id is empty.
inline constexpr QLatin1String googleUseDefault = key("google/useDefault");
inline constexpr QLatin1String microsoftUseDefault = key("microsoft/useDefault");
// Written as true by every save of the system settings; never read.
inline constexpr QLatin1String googleConfigured = key("google/configured");
// The message list's header state; absent until the layout is first saved.
inline constexpr QLatin1String messageColumns = key("display/messageColumns");

// What a save of the system settings writes, and puts back when it fails.
inline constexpr QLatin1String savedKeys[] = {
    pageSize.key,        refreshSeconds.key, googleClientId,   googleConfigured,
    parallelUpdates.key, microsoftClientId,  googleUseDefault, microsoftUseDefault,
};

} // namespace quillbrook::settingkeys
