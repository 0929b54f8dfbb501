#pragma once
// The settings every event report records about where it was made.

#include <string>

namespace valdrin::engine {

// The current locale as language and region code ("en_US"; the language
// alone when no region is set): ICU's default locale, which comes from the
// process's locale environment (LC_ALL, LC_MESSAGES, LANG) and is fixed at
// its first use.
std::string currentLocaleIdentifier();

// The current time zone's region name ("Europe/Berlin"): ICU's default zone,
// from TZ when it is set, else the machine's /etc/localtime, fixed at its
// first use.
std::string currentTimeZoneIdentifier();

// The short version of the bundle the program is installed in, or "TEST".
const std::string& znkVersion();

}  // namespace valdrin::engine
