#pragma once
// The PATH a started client gets on Windows: this process's own, then the user's and the
// system's PATH from the registry (references to other variables expanded), then fnm's default
// aliases, so a tool installed after the application started is still found.

#include <string>
#include <string_view>

namespace quvix::services::launch {

// `%NAME%` references of a PATH value read from the registry: a variable of this process
// first (as it stands), else the user's then the system's environment value of that name,
// itself expanded. A name that is not [A-Za-z0-9_]+, found nowhere, already being expanded or
// nested deeper than 32 names stays as written.
std::string expand_env_references(std::string_view value);

// The four sources split at ";", trimmed, empty pieces and later duplicates (compared in
// ASCII lower case) dropped, the first written form kept; joined with ";". Never fails: an
// unreadable source counts as empty.
std::string merged_windows_path();

} // namespace quvix::services::launch
