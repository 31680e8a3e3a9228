#pragma once
// What tests put in place of the desktop's opener.

#include "platform/opener.h"

namespace quvix::platform::testing {

// Replaces both facilities: the hook receives "open" or "reveal" and the path. An empty
// function restores the real opener.
using OpenerHook = detail::OpenerHook;
void set_opener_hook(OpenerHook hook);

} // namespace quvix::platform::testing
