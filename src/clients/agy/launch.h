#pragma once
// Starting Antigravity in a terminal for one provider: the key profile (key_profile.h)
// becomes the plan the terminal launcher runs. The key and endpoint travel as variables,
// never on the command line; the profile folder and the model the same way, so nothing the
// provider holds is parsed by cmd.

#include <expected>
#include <string>

#include "clients/launch_plan.h"
#include "records/provider.h"

namespace quvix::clients::agy {

// A provider with a key: `agy "--gemini_dir=%TANDRO_AGY_DIR%"` in its private profile; without
// one, the signed-in account, with `--model` when the provider names a model. A refused
// provider gives the display text of its error.
std::expected<TerminalLaunchPlan, std::string> build_antigravity_launch(const Provider& provider);

} // namespace quvix::clients::agy
