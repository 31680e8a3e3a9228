#pragma once
// The two questions start-up asks when a store cannot be read: the legacy configuration that
// fails to load and the database that fails to open. Both offer "Retry" and "Exit"; the
// texts are Chinese or English as the interface language says.

#include <functional>
#include <string_view>

#include "platform/dialogs.h"

namespace quvix::assembly {

platform::MessageDialog migration_failed_dialog(bool chinese, std::string_view error);
platform::MessageDialog database_init_failed_dialog(bool chinese, std::string_view path, std::string_view error);

// Shows a question and answers true when the user chose its first button ("Retry").
using AskUser = std::function<bool(const platform::MessageDialog& dialog)>;

// Where no one can answer (no display, --headless): the question goes to standard error and
// counts as "Exit".
bool print_and_decline(const platform::MessageDialog& dialog);

// The platform's modal dialog; a dialog that cannot be shown counts as "Exit".
bool ask_with_native_dialog(const platform::MessageDialog& dialog);

} // namespace quvix::assembly
