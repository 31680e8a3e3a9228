#pragma once
// The Codex live write and key-field editor wired to the application: the write context and
// the editor's needs built from the application's state, the editor view the provider
// services show, and the rewrite of the official Codex provider that a settings save sets off
// when the history unification switch changes how it is written.

#include <optional>
#include <string>

#include "clients/codex/codex_editor.h"
#include "clients/codex/codex_live_write.h"
#include "core/result.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::clients::codex {

// The database-backed commit, the engine directory under the home directory, and no Codex
// sign-in manager until that area is built (an account-bound provider is then refused).
CodexWriteContext codex_write_context(app::Application& app);

// The editor's needs served from the database: the current Codex provider through the
// settings with the database as fallback.
CodexEditorEnv codex_editor_env(app::Application& app);

// The Codex branch of the provider editor view: without `meta` the stored provider's meta
// (found by `provider_id`) is used.
Result<format::toml::ProviderEditorView> build_codex_editor_view_for_app(app::Application& app, const Json& settings,
                                                                         const std::optional<std::string>& category,
                                                                         const std::optional<std::string>& provider_id,
                                                                         std::optional<ProviderMeta> meta);

Result<void> reapply_official_codex_provider_for_app(app::Application& app);

} // namespace quvix::clients::codex
