#pragma once
// A Copilot card's terminal start: the CLI's launch profile (the user's GitHub sign-in for an
// official card, else the provider's own model, which must already be in the CLI's providers
// file) and the Windows plan built from it.

#include <expected>
#include <string>

#include "clients/copilot/copilot_live.h"
#include "clients/launch_plan.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::copilot {

// The profile, or why the card cannot start: the providers file unreadable, or the card's own
// provider not added to it yet (`copilot.launch.not_added`, "「<name>」还没有添加到 GitHub
// Copilot CLI…" with its English). The error stays whole, its key readable by the caller.
Result<CopilotLaunchSettings> load_copilot_launch_profile(const Provider& provider);

// True when the model holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool copilot_model_has_control(std::string_view text);

// The cmd plan: `call copilot` (the CLI is an npm shim, and a batch file that runs another
// without `call` never comes back to its clean-up lines), the model through
// `TANDRO_COPILOT_MODEL`, the reasoning effort as a plain word. A model cmd cannot carry (a
// control character, or a double quote, "%" or "^", which `call` would read again) is refused.
std::expected<TerminalLaunchPlan, std::string> build_copilot_launch(const Provider& provider);

} // namespace quvix::clients::copilot
