#pragma once
// Providers stored before common snippets existed still carry the shared settings in their own
// settingsConfig. Once a snippet is known, every such provider whose settings hold the whole
// snippet is marked as using it (`commonConfigEnabled`) and the snippet's content is taken
// out of its stored settings, so that it is not written twice.

#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"

namespace quvix::clients::shared::common_config {

// Claude, Codex and Gemini only; a blank snippet does nothing. Providers that already have a
// `commonConfigEnabled` value are left alone. A settings or snippet text that does not parse
// means "does not use the snippet"; a failed strip is logged and the provider still marked;
// a failed save ends the run (providers saved before stay saved).
Result<void> normalize_legacy_common_config_providers(database::DatabaseHandle& db, AppType app,
                                                      std::string_view snippet);

// Whether settings stored before snippets existed hold the whole snippet, one per client with a
// snippet. A settings or snippet text that does not parse means "no".
bool legacy_uses_claude_snippet(const Json& settings, std::string_view snippet);
bool legacy_uses_codex_snippet(const Json& settings, std::string_view snippet);
bool legacy_uses_gemini_snippet(const Json& settings, std::string_view snippet);

// Reads the app's stored snippet and, when there is one, normalises the app's providers by it.
Result<void> adopt_common_config_for_providers(database::DatabaseHandle& db, AppType app);

// The once-per-installation carry-over at start-up: for claude, claude-desktop, codex,
// gemini, grokbuild and agy, what `adopt_common_config_for_providers` does; any other app
// succeeds without change.
Result<void> migrate_legacy_common_config_usage(database::DatabaseHandle& db, AppType app);

} // namespace quvix::clients::shared::common_config
