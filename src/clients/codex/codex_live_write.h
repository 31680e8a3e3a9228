#pragma once
// Writing a Codex provider into Codex's live files: the plan built from the whole Codex
// provider catalogue (the `config.toml` rewrite, what happens to `auth.json`, the managed
// model catalogue) and the one live operation that writes it, plus writing the key-field
// editor's edits alone.
//
// Nothing in planning touches Codex's files; every file change happens inside one live
// operation on target "codex", so `config.toml`, `auth.json` and the catalogue change
// together or not at all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clients/codex/codex_accounts.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_direct_auth.h"
#include "clients/codex/codex_projection.h"
#include "core/result.h"
#include "database/dao/provider_records.h"
#include "database/database.h"
#include "format/toml/toml_edit.h"
#include "live/live_operation.h"

namespace quvix::clients::codex {

using database::dao::Provider;

// ---- provider classification ----------------------------------------------------------------

// The Codex sign-in account a provider is bound to (`authBinding` of "codex_oauth").
std::optional<std::string> provider_codex_oauth_binding(const Provider& provider);
bool is_xai_oauth_provider(const Provider& provider);
bool is_github_copilot_provider(const Provider& provider);
// Codex's own login route: the official card, or a direct card that uses the ChatGPT login
// of `auth.json` rather than an API key and a route of its own.
bool uses_codex_official_login(const Provider& provider);
// The same question, by the name the provider service asks it.
bool is_codex_direct_provider(const Provider& provider);
// The test by id and settings alone: the category "official" decides only together with the
// official id or as the last rule.
bool detect_codex_direct_provider(const Provider& provider);
// The provider's `auth` when it is an object, else an empty object.
Json codex_provider_auth_object(const Provider& provider);
codex::CodexApiFormat codex_provider_api_format(const Provider& provider);

// The projection of the provider's settings with the flags its kind gives.
Result<CodexProjection> render_provider_codex_config(const Provider& provider);
// The projection's optional settings, with web search disabled where the provider cannot
// use it.
std::vector<std::pair<std::string, format::toml::Value>>
codex_provider_optional_settings(const Provider& provider, const CodexProjection& projection);
// The optional settings the provider live before a change wrote; empty (with a warning)
// when it cannot be projected.
std::vector<std::pair<std::string, format::toml::Value>>
codex_provider_projected_options(const std::optional<Provider>& provider);

// ---- the plan -------------------------------------------------------------------------------

enum class CodexAuthAction : std::uint8_t { FollowProvider = 0, Keep = 1, ProviderLogin = 2, AccountLogin = 3 };

struct CodexLivePlan {
    CodexConfigTransform transform;
    CodexAuthAction auth_action = CodexAuthAction::Keep;
    // ProviderLogin and AccountLogin: the login written. FollowProvider: the provider's `auth`
    // when its route names no endpoint, so that Codex reads the key from auth.json.
    std::optional<Json> auth_document;
    std::uint8_t custom_auth_mode = 4;
    std::optional<Json> previous_official_auth;
    std::vector<std::string> known_api_keys;
    std::optional<std::string> model_catalog_text;
    // The target's custom route table takes the `requires_openai_auth` the write settles.
    bool requires_openai_auth_slot = false;
    // The exact text of the user's own `auth.json` when the target was taken over from it:
    // written as it was whenever it holds the login being written.
    std::optional<std::string> user_auth_file_text;
    // The cards the write switches between: the way back to a card's `config.toml` follows them.
    std::optional<std::string> target_id;
    std::optional<std::string> previous_id;
};

Result<CodexLivePlan> plan_codex_live_write(database::DatabaseHandle& db, const std::optional<Provider>& previous,
                                            const std::optional<Provider>& target,
                                            const std::optional<Json>& account_auth);

// Plans only to learn whether the provider can be written.
Result<void> check_codex_live_plan(database::DatabaseHandle& db, const Provider& provider);

// ---- signed-in accounts -----------------------------------------------------------------------

// The accounts a provider write involves: the one it switches to with its login, and the one
// it switches away from with what became of its live tokens.
struct CodexSwitchAccounts {
    std::optional<std::string> previous_account;
    std::optional<CodexLiveAdoption> previous_adoption;
    std::optional<std::string> target_account;
    std::optional<Json> target_account_auth;
};

// Fetches the incoming account's login first, then adopts the outgoing account's live tokens;
// either failing fails the write before any file is touched.
Result<CodexSwitchAccounts> prepare_codex_switch_accounts(const std::shared_ptr<CodexAccountAccess>& sign_in,
                                                          const std::optional<Provider>& previous,
                                                          const Provider& target);

// ---- the write ------------------------------------------------------------------------------

// Where the write happens and what it tells the rest of the application.
struct CodexWriteContext {
    live::LiveCommitServices services;
    std::filesystem::path engine_dir;
    std::shared_ptr<CodexAccountAccess> sign_in; // the state's; none: a managed account is refused
};

// The plan's auth kind as the login rules name it.
CodexDirectAuthPlanKind codex_direct_auth_kind(const CodexLivePlan& plan);

// The text of the live `config.toml`; empty when it is missing, unreadable or not UTF-8.
std::string read_codex_config_text();

// One live operation on target "codex" changing up to five files together: `auth.json`,
// `config.toml` (the editor's edits first, then the provider's rewrite), the model catalogue,
// the managed-login marker and the login stash.
Result<live::LiveRunReport> write_codex_direct_live(const CodexWriteContext& context, const CodexLivePlan& plan,
                                                    const std::string& operation, const CodexSwitchAccounts& accounts,
                                                    const live::PendingTarget& apply_context,
                                                    const format::toml::EditorMerge& merge);

// What the write of this plan would leave in `auth.json` (none: no file), without writing
// anything or taking the operation lock; an unreadable `auth.json` counts as missing.
std::optional<Json> preview_codex_direct_auth(const CodexLivePlan& plan, const CodexSwitchAccounts& accounts = {});

struct CodexProviderWrite {
    std::optional<Provider> previous;
    Provider provider;
    bool make_current = false; // "switch" rather than "apply"
};
struct CodexEditsOnly {};
using CodexWriteMode = std::variant<CodexProviderWrite, CodexEditsOnly>;

Result<void> write_codex_provider_live_op(database::DatabaseHandle& db, const CodexWriteContext& context,
                                          const format::toml::EditorMerge& merge, const CodexWriteMode& mode);

// Writes Codex's live files again for the current Codex provider when it is an official one
// (a setting that changes how the official route is written has changed). Waits for Codex's
// configuration lock and refuses while an unfinished operation cannot be settled. True when
// it wrote; false for no current provider, an unknown id or a provider of another kind.
Result<bool> reapply_official_codex_provider(database::DatabaseHandle& db, const CodexWriteContext& context);

// ---- the editor's edits alone -------------------------------------------------------------------

// The editor-edits transform of `config.toml`: parse, filter the edits under the policy,
// store or remove each kept edit, render.
format::LiveTransform toml_editor_edits_transform(std::vector<format::toml::EditorEdit> edits,
                                                  format::toml::ConflictPolicy policy);

// Edits only: one "apply" operation on target "codex" that leaves the current provider as it
// is. No edits: nothing is written.
Result<void> write_codex_editor_edits(const live::LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                      const std::string& config_path, const format::toml::EditorMerge& merge);

} // namespace quvix::clients::codex
