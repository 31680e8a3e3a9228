#pragma once

#include "clients/client.h"

namespace quvix::clients::claude {

const ClientModule& claude_module();

} // namespace quvix::clients::claude

namespace quvix::clients::claude {

// Fills `ANTHROPIC_DEFAULT_{HAIKU,SONNET,OPUS}_MODEL` missing from the `env` object from the
// older `ANTHROPIC_SMALL_FAST_MODEL` / `ANTHROPIC_MODEL`; true when something was added.
bool backfill_claude_default_model_env(Json& settings);

} // namespace quvix::clients::claude
