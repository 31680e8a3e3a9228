#pragma once
// What tests put in place of the start of a terminal.

#include "platform/terminal.h"

namespace quvix::platform::testing {

// Replaces the start of a terminal; an empty function restores the real one.
using ConsoleStartHook = detail::ConsoleStartHook;
void set_console_start_hook(ConsoleStartHook hook);

} // namespace quvix::platform::testing
