#pragma once
// The `{env, config}` shape of Gemini-style provider settings, which Gemini CLI and
// Antigravity's key profiles both read.

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::shared {

// The shape of provider settings: `env` an object when present, `config` an object or null.
// Settings that are not an object pass.
Result<void> validate_gemini_settings_json(const Json& settings);

} // namespace quvix::clients::shared
