#pragma once
// Whether native texts (dialogs shown before the web interface exists) are to be Chinese.

namespace quvix::shell::startup_guard {

// The first preferred interface language when it begins with "zh" (any case); otherwise
// the first of LANG, LC_ALL, LC_MESSAGES that is set with valid text — a set but empty one
// ends the search — when its language part (before '-', '_', '.' or '@') is "zh".
// Anything unreadable counts as English.
bool detect_ui_locale();

} // namespace quvix::shell::startup_guard
