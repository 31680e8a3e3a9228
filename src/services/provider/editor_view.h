#pragma once
// The provider editor's key-field view: the client's configuration as writing the edited
// provider would leave it, and the edited entries such a write would not carry. Built by the
// per-client editors of the live engine; this picks the editor and its category hint.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::provider {

// The given category, unless `provider_id` names a stored provider of the app that is an
// official one (Codex sign-in/official, Gemini official or direct, Antigravity official,
// Copilot official or without a provider block): then "official".
Result<std::optional<std::string>> resolve_editor_category(const app::AppState& state, AppType app,
                                                           const std::optional<std::string>& provider_id,
                                                           const std::optional<std::string>& category);

// {settings, inactive} for Claude, Codex, Gemini and Grok Build; every other app is refused.
Result<Json> build_provider_editor_view(app::Application& app_handle, AppType app, const Json& settings,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& provider_id,
                                        const std::optional<ProviderMeta>& meta);

} // namespace quvix::services::provider
