#pragma once
// Run once for each window's web view when it is ready: the main window's web view gets its
// general autofill switched off where the platform's web view has one. A failure is logged
// and the page goes on with the web view's default.

#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/native_window.h"

namespace quvix::shell {

// The platform's side of the hook, replaceable by tests.
struct GeneralAutofillCalls {
    std::function<bool()> has_general_autofill;
    std::function<Result<void>(void* settings)> disable;
};
GeneralAutofillCalls platform_general_autofill_calls();

void disable_general_autofill_when_ready(platform::NativeWindowHost& host, std::string_view label,
                                         const GeneralAutofillCalls& calls = platform_general_autofill_calls());

} // namespace quvix::shell
