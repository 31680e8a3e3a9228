#include "clients/codex/codex_live_write.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "clients/codex/catalog.h"
#include "clients/codex/codex_auth.h"
#include "clients/codex/config_return.h"
#include "clients/codex/managed_auth.h"
#include "clients/codex/model_catalog.h"
#include "clients/codex/shipped_models.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/mode/mode_controller.h"
#include "settings/accessors.h"

namespace quvix::clients::codex {

namespace cc = codex;

namespace {

constexpr const char* kDirectLogTarget = "quvix_lib::services::provider::codex_direct";
constexpr const char* kOfficialProviderId = "codex-official";

std::optional<std::string> provider_type(const Provider& provider) {
    return provider.meta ? provider.meta->providerType : std::nullopt;
}

bool nonblank_string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !core::text::is_blank(it->get_ref<const std::string&>());
}

std::optional<format::toml::Document> parse_toml_text(std::string_view text) {
    if (!format::decode_live_text("config.toml", std::string(text))) return std::nullopt;
    return format::toml::Document::parse(text, nullptr);
}

const format::toml::Value* root_string(const format::toml::Document& document, std::string_view key) {
    const format::toml::Item* item = document.root().get(key);
    if (!item || !item->is_value() || !item->value->is_string()) return nullptr;
    return &*item->value;
}

// The routes a non-official provider's `config` names, so that the rewrite can tell a route
// this program wrote for another provider from one the user added.
void collect_known_routes(const Provider& provider, std::vector<std::pair<std::string, std::string>>& routes) {
    std::string config = format::toml::provider_config_text(provider.settingsConfig);
    auto document = parse_toml_text(config);
    if (!document) return;
    if (const format::toml::Value* id_value = root_string(*document, "model_provider")) {
        std::string id(core::text::trim_white_space(id_value->as_string().value_or("")));
        const format::toml::Item* providers = document->root().get("model_providers");
        const format::toml::Table* table = providers ? providers->table_like() : nullptr;
        const format::toml::Item* entry = table && !id.empty() && id != kCustomProviderKey ? table->get(id) : nullptr;
        const format::toml::Table* entry_table = entry ? entry->table_like() : nullptr;
        const format::toml::Item* url = entry_table ? entry_table->get("base_url") : nullptr;
        if (url && url->is_value() && url->value->is_string())
            routes.emplace_back(id, std::string(core::text::trim_white_space(url->value->as_string().value_or(""))));
    }
    if (const format::toml::Value* url = root_string(*document, "openai_base_url")) {
        std::string trimmed(core::text::trim_white_space(url->as_string().value_or("")));
        if (!trimmed.empty()) routes.emplace_back("tandro", trimmed);
    }
}

CodexRouteTarget route_target(const CodexRoute& route, std::uint8_t& custom_auth_mode) {
    custom_auth_mode = 4;
    if (std::holds_alternative<RouteOfficial>(route)) {
        if (settings::is_unify_codex_session_history_enabled()) return TargetOfficialUnified{};
        return TargetOfficial{};
    }
    if (const auto* custom = std::get_if<RouteCustom>(&route)) {
        custom_auth_mode = static_cast<std::uint8_t>(custom->mode);
        return TargetCustom{custom->table};
    }
    if (const auto* built_in = std::get_if<RouteBuiltIn>(&route)) return TargetBuiltIn{built_in->id, built_in->table};
    if (const auto* own = std::get_if<RouteUserOwn>(&route))
        return TargetUserOwn{own->id, own->table, own->login_route,
                             own->login_route && settings::is_unify_codex_session_history_enabled()};
    return TargetUnrouted{};
}

std::optional<Json> parse_auth_bytes(const std::optional<format::Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    auto parsed = parse_json(*bytes);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

} // namespace

// ---- provider classification ----------------------------------------------------------------

std::optional<std::string> provider_codex_oauth_binding(const Provider& provider) {
    if (!provider.meta) return std::nullopt;
    // A binding left as spaces names no account: treating it as one would send the write
    // down the signed-in route with nobody to sign in as.
    auto account = provider.meta->bound_account_id("codex_oauth");
    if (!account) return std::nullopt;
    std::string_view trimmed = core::text::trim_white_space(*account);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool is_xai_oauth_provider(const Provider& provider) { return provider_type(provider) == "xai_oauth"; }

bool is_github_copilot_provider(const Provider& provider) {
    if (provider_type(provider) == "github_copilot") return true;
    const Json& settings = provider.settingsConfig;
    std::string urls;
    if (settings.is_object())
        for (const char* key : {"baseUrl", "baseURL", "base_url"})
            if (auto it = settings.find(key); it != settings.end() && it->is_string()) urls += it->get<std::string>();
    urls += cc::get_codex_model_provider_base_url(format::toml::provider_config_text(settings)).value_or("");
    return core::text::ascii_lower(urls).find("githubcopilot.com") != std::string::npos;
}

bool uses_codex_official_login(const Provider& provider) { return is_codex_direct_provider(provider); }

bool is_codex_direct_provider(const Provider& provider) {
    return provider.category == "official" || detect_codex_direct_provider(provider);
}

bool detect_codex_direct_provider(const Provider& provider) {
    const bool official_id = provider.id == kOfficialProviderId;
    const bool official_category = provider.category == "official";
    if (official_id && official_category) return true;
    const Json& settings = provider.settingsConfig;
    if (!settings.is_object()) return false;
    auto auth = settings.find("auth");
    if (auth == settings.end() || !auth->is_object()) return false;
    auto config = settings.find("config");
    if (config != settings.end() && !config->is_null() && !config->is_string()) return false;
    for (const char* key : {"baseUrl", "baseURL", "base_url"})
        if (nonblank_string_member(settings, key)) return false;
    if (config != settings.end() && config->is_string()) {
        std::string text = config->get<std::string>();
        if (auto stripped = cc::strip_legacy_custom_openai_provider(text)) text = std::move(*stripped);
        if (cc::get_codex_bearer_token(text) || cc::get_codex_model_provider_base_url(text)) return false;
        if (auto document = parse_toml_text(text)) {
            if (const format::toml::Value* id = root_string(*document, "model_provider")) {
                // as_string() answers a copy: the view is taken of a string that outlives it.
                const std::string named = id->as_string().value_or("");
                const std::string_view trimmed = core::text::trim_white_space(named);
                if (!trimmed.empty() && trimmed != "openai") return false;
            }
        }
    }
    if (auto account = provider_codex_oauth_binding(provider); account && !core::text::is_blank(*account)) return true;
    if (nonblank_string_member(*auth, "OPENAI_API_KEY")) return false;
    if (official_id) return true;
    return official_category;
}

Json codex_provider_auth_object(const Provider& provider) {
    const Json& settings = provider.settingsConfig;
    if (settings.is_object())
        if (auto auth = settings.find("auth"); auth != settings.end() && auth->is_object()) return *auth;
    return Json::object();
}

cc::CodexApiFormat codex_provider_api_format(const Provider& provider) {
    return cc::codex_api_format(provider.meta ? provider.meta->apiFormat : std::nullopt);
}

Result<CodexProjection> render_provider_codex_config(const Provider& provider) {
    return project_codex_provider(provider.settingsConfig, uses_codex_official_login(provider),
                                  is_xai_oauth_provider(provider) || is_github_copilot_provider(provider));
}

std::vector<std::pair<std::string, format::toml::Value>>
codex_provider_optional_settings(const Provider& provider, const CodexProjection& projection) {
    auto settings = projection.optional_settings;
    if (cc::codex_web_search_unsupported(provider.settingsConfig, render_codex_canonical_config(projection),
                                         codex_provider_api_format(provider))) {
        // The provider's own value would be overridden by the later entry anyway; one entry
        // keeps the list a plain key set.
        std::erase_if(settings, [](const auto& entry) { return entry.first == "web_search"; });
        settings.emplace_back("web_search", format::toml::Value::string("disabled"));
    }
    return settings;
}

std::vector<std::pair<std::string, format::toml::Value>>
codex_provider_projected_options(const std::optional<Provider>& provider) {
    if (!provider) return {};
    auto projection = render_provider_codex_config(*provider);
    if (!projection) {
        core::log::live_logger(kDirectLogTarget)
            ->warn("无法投影 Codex 供应商 {} 的独有字段，切走时不清理它们: {}", provider->id,
                   projection.error().display());
        return {};
    }
    return codex_provider_optional_settings(*provider, *projection);
}

// ---- the plan -------------------------------------------------------------------------------

Result<CodexLivePlan> plan_codex_live_write(database::DatabaseHandle& db, const std::optional<Provider>& previous,
                                            const std::optional<Provider>& target,
                                            const std::optional<Json>& account_auth) {
    CodexLivePlan plan;
    auto catalogue = TRY(database::dao::query_providers_of_app(db, "codex"));
    for (const auto& [id, provider] : catalogue) {
        // A direct card's login is not offered to the stash: the cards travel with the
        // synchronised database, so one held there may be another device's sign-in.
        if (uses_codex_official_login(provider)) continue;
        if (auto key = cc::get_codex_auth_openai_api_key(codex_provider_auth_object(provider)))
            plan.known_api_keys.push_back(*key);
        collect_known_routes(provider, plan.transform.known_routes);
    }

    if (!target) {
        plan.transform.target = TargetUnrouted{};
        plan.auth_action = CodexAuthAction::Keep;
    } else {
        CodexProjection projection = TRY(render_provider_codex_config(*target));
        plan.transform.target = route_target(projection.route, plan.custom_auth_mode);
        const bool official = uses_codex_official_login(*target);
        if (account_auth) {
            plan.auth_action = CodexAuthAction::AccountLogin;
            plan.auth_document = *account_auth;
        } else if (official) {
            plan.auth_action = CodexAuthAction::ProviderLogin;
            plan.auth_document = codex_provider_auth_object(*target);
        } else {
            plan.auth_action = CodexAuthAction::FollowProvider;
            // Without an endpoint of its own Codex stays on OpenAI's, which takes the key
            // only from auth.json: left out, the card would come back signed out. The user's
            // own set-up kept its key there too.
            Json auth = codex_provider_auth_object(*target);
            if ((std::holds_alternative<TargetUnrouted>(plan.transform.target) ||
                 std::holds_alternative<TargetUserOwn>(plan.transform.target)) &&
                cc::get_codex_auth_openai_api_key(auth))
                plan.auth_document = std::move(auth);
        }
        plan.transform.model_settings = projection.model_settings;
        plan.transform.nested_settings = projection.nested_settings;
        plan.transform.optional_settings = codex_provider_optional_settings(*target, projection);

        auto catalog = cc::build_codex_model_catalog_json(
            target->settingsConfig, render_codex_canonical_config(projection), codex_provider_api_format(*target));
        if (catalog) plan.model_catalog_text = cc::render_codex_model_catalog(*catalog);
        plan.transform.managed_catalog = plan.model_catalog_text.has_value();
        // A bearer route that asks for OpenAI auth gets the value the write settles from the
        // login Codex is left with; every other route keeps its own.
        if (const auto* custom = std::get_if<TargetCustom>(&plan.transform.target))
            plan.requires_openai_auth_slot =
                plan.custom_auth_mode == static_cast<std::uint8_t>(CodexAuthMode::Bearer) &&
                custom->table.get("requires_openai_auth") != nullptr;
        plan.user_auth_file_text = user_codex_auth_file_text(target->settingsConfig);
        plan.target_id = target->id;
    }

    if (previous) {
        plan.previous_id = previous->id;
        if (uses_codex_official_login(*previous) && !provider_codex_oauth_binding(*previous))
            plan.previous_official_auth = codex_provider_auth_object(*previous);
        plan.transform.strip_settings = codex_provider_projected_options(previous);
    }
    return plan;
}

Result<void> check_codex_live_plan(database::DatabaseHandle& db, const Provider& provider) {
    TRY(plan_codex_live_write(db, std::nullopt, provider, std::nullopt));
    return {};
}

// ---- signed-in accounts -----------------------------------------------------------------------

Result<CodexSwitchAccounts> prepare_codex_switch_accounts(const std::shared_ptr<CodexAccountAccess>& sign_in,
                                                          const std::optional<Provider>& previous,
                                                          const Provider& target) {
    CodexSwitchAccounts accounts;
    if (uses_codex_official_login(target)) accounts.target_account = provider_codex_oauth_binding(target);
    if (accounts.target_account)
        accounts.target_account_auth = TRY(run_codex_account_fetch_thread(*accounts.target_account, sign_in));
    if (previous) {
        auto outgoing = provider_codex_oauth_binding(*previous);
        if (outgoing && outgoing != accounts.target_account) {
            // Codex may have rotated the outgoing account's tokens in auth.json; they are the
            // newest and must reach the store before the file is replaced.
            accounts.previous_adoption = TRY(run_codex_live_adoption_thread(*outgoing, sign_in));
            accounts.previous_account = outgoing;
        }
    }
    return accounts;
}

// ---- the write ------------------------------------------------------------------------------

namespace {

// A target written only while the file still holds what the decision was made from; a file
// changed since is refused rather than overwritten on a stale reading.
format::LiveTransform guarded_replacement(std::optional<format::Bytes> expected,
                                          std::optional<format::Bytes> replacement) {
    return [expected = std::move(expected), replacement = std::move(replacement)](
               const std::string& path,
               const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        if (current != expected) return std::unexpected(format::LiveError::conflict(path));
        return replacement;
    };
}

struct CodexLiveAuthRead {
    bool readable = true;
    std::optional<format::Bytes> bytes;
    std::optional<Json> auth; // null: present but not JSON
};

CodexLiveAuthRead read_codex_live_auth_file(bool warn) {
    CodexLiveAuthRead out;
    auto bytes = live::read_file_if_exists(core::text::path_to_utf8(cc::get_codex_auth_json_path()));
    if (!bytes) {
        if (warn)
            core::log::live_logger(kDirectLogTarget)
                ->warn("读取 Codex auth.json 失败，这次不改动它: {}", format::live_error_display(bytes.error()));
        out.readable = false;
        return out;
    }
    out.bytes = std::move(*bytes);
    out.auth = parse_auth_bytes(out.bytes);
    return out;
}

// The text written as `auth.json`: the user's own file as it was when it holds this very login
// (its key order, layout and final line break kept), else the login with sorted keys.
std::string codex_auth_file_text(const CodexLivePlan& plan, const Json& auth) {
    if (plan.user_auth_file_text) {
        auto kept = parse_json(*plan.user_auth_file_text);
        if (kept && cc::sorted_json_keys(*kept) == cc::sorted_json_keys(auth)) return *plan.user_auth_file_text;
    }
    return to_json_pretty(cc::sorted_json_keys(auth));
}

// The user's own `auth.json` text when the file holds the very login it held, only in the
// layout this program writes (a card that took the login from the stash wrote it so): the
// card taken over from that file gives it back as it was.
std::optional<std::string> user_layout_of_kept_login(const CodexLivePlan& plan, const CodexLiveAuthRead& live) {
    if (!plan.user_auth_file_text || !live.readable || !live.bytes || !live.auth || live.auth->is_null())
        return std::nullopt;
    if (*live.bytes == *plan.user_auth_file_text) return std::nullopt;
    auto own = parse_json(*plan.user_auth_file_text);
    if (!own) return std::nullopt;
    const Json sorted = cc::sorted_json_keys(*live.auth);
    if (cc::sorted_json_keys(*own) != sorted || *live.bytes != to_json_pretty(sorted)) return std::nullopt;
    return plan.user_auth_file_text;
}

bool codex_live_auth_owned(const std::optional<Json>& live, const CodexSwitchAccounts& accounts) {
    if (!live) return false;
    for (const auto* account : {&accounts.target_account, &accounts.previous_account})
        if (*account && cc::is_codex_live_auth_owned_by_account(*live, **account)) return true;
    return false;
}

CodexDirectAuthContext codex_direct_context(const CodexLivePlan& plan, codex::LoginStash stash,
                                            std::optional<Json> live_auth, bool owned) {
    CodexDirectAuthContext context;
    context.stash = std::move(stash);
    context.kind = codex_direct_auth_kind(plan);
    if (plan.auth_document) context.payload = *plan.auth_document;
    // The user's own set-up takes its key from auth.json: a login kept there instead would be
    // sent to their provider's endpoint, so it is stashed like any other.
    context.preserve = context.kind == CodexDirectAuthPlanKind::ApiKeyProvider &&
                       !std::holds_alternative<TargetUserOwn>(plan.transform.target) &&
                       settings::is_codex_official_auth_preserved_on_switch();
    context.provider_keys = plan.known_api_keys;
    context.live_auth = std::move(live_auth);
    context.previous_card_login = plan.previous_official_auth;
    context.owned = owned;
    return context;
}

// How Codex keeps its credentials decides whether the provider may lean on the login.
bool settle_requires_openai_auth(const CodexLivePlan& plan, const CodexDirectAuthDecision& decision,
                                 std::string_view config_text) {
    using Mode = cc::CodexCredentialsStoreMode;
    switch (cc::codex_config_credentials_store_mode(config_text)) {
    case Mode::File:
        return decision.requires_openai_auth;
    case Mode::Ephemeral:
        return false;
    case Mode::Keyring:
    case Mode::Auto:
    case Mode::Other:
        break;
    }
    if (codex_direct_auth_kind(plan) == CodexDirectAuthPlanKind::ApiKeyProvider)
        return settings::is_codex_official_auth_preserved_on_switch();
    return true;
}

std::filesystem::path codex_data_dir() { return config::resolve_app_config_dir(); }

void record_codex_history(const CodexWriteContext& context, const Result<live::LiveRunReport>& report) {
    // Codex clients learn of catalogue and login changes from this history, also after a
    // failed write (a settled earlier operation may have changed the files). After a good
    // one the engine already holds what the files contain: no need to read them again.
    codex::CodexFilesHeld held;
    if (report) {
        auto take = [&](std::optional<std::optional<std::string>>& slot, const std::filesystem::path& path) {
            if (const auto* bytes = report->content_of(core::text::path_to_utf8(path))) slot = *bytes;
        };
        take(held.config, cc::get_codex_config_toml_path());
        take(held.auth, cc::get_codex_auth_json_path());
        take(held.catalog, cc::get_codex_model_catalog_path());
    }
    codex::record_codex_client_fingerprints(context.engine_dir, held);
}

AppError login_stash_unreadable(const std::filesystem::path& stash_path, const std::string& cause) {
    return AppError::localized(
        "codex.login_stash_unreadable",
        fmt::format("Codex 登录暂存 {} 无法解析（{}）。这次切换要把 auth.json "
                    "里的登录存进去，照写会覆盖暂存里原有的登录。请修复或移走这个文件后重试。本次没有写入任何文件",
                    core::text::path_to_utf8(stash_path), cause),
        fmt::format("The Codex login stash {} cannot be parsed ({}). This switch needs to save the login from "
                    "auth.json into it, and writing it would overwrite the logins it already holds. Repair or "
                    "move the file away and try again. Nothing was written",
                    core::text::path_to_utf8(stash_path), cause));
}

// The plan's config transform with `requires_openai_auth` settled where the plan left it open.
CodexConfigTransform settled_transform(const CodexLivePlan& plan, const CodexDirectAuthDecision& decision,
                                       std::string_view config_text) {
    CodexConfigTransform transform = plan.transform;
    if (auto* custom = std::get_if<TargetCustom>(&transform.target); custom && plan.requires_openai_auth_slot)
        custom->table.set("requires_openai_auth", format::toml::Item(format::toml::Value::boolean(
                                                      settle_requires_openai_auth(plan, decision, config_text))));
    return transform;
}

void add_auth_file(std::vector<live::LiveFileSpec>& files, const CodexLivePlan& plan, const CodexLiveAuthRead& live,
                   const CodexDirectAuthDecision& decision) {
    if (live.readable && decision.action != CodexAuthFileAction::Keep) {
        std::optional<format::Bytes> text;
        if (decision.action == CodexAuthFileAction::Write) text = codex_auth_file_text(plan, *decision.auth);
        files.push_back(
            {core::text::path_to_utf8(cc::get_codex_auth_json_path()), true, guarded_replacement(live.bytes, text)});
    } else if (auto own = user_layout_of_kept_login(plan, live)) {
        files.push_back(
            {core::text::path_to_utf8(cc::get_codex_auth_json_path()), true, guarded_replacement(live.bytes, *own)});
    }
}

// config.toml: the editor's edits first, then the transform; `seen` learns the bytes the
// write found. With `back_to`, the file as it was under that card is the base.
live::LiveFileSpec config_file_spec(CodexConfigTransform transform, const format::toml::EditorMerge& merge,
                                    const CodexConfigReturns& returns,
                                    std::shared_ptr<std::optional<format::Bytes>> seen,
                                    std::optional<std::string> back_to) {
    std::vector<format::TomlStep> steps;
    if (!merge.edits.empty())
        steps.push_back(
            [edits = merge.edits, policy = merge.on_conflict](const std::string& path, format::toml::Document& doc) {
                return format::toml::apply_toml_key_ops(path, doc, edits, policy);
            });
    steps.push_back(std::move(transform));
    return {core::text::path_to_utf8(cc::get_codex_config_toml_path()), true,
            [rewrite = format::toml_steps_transform(std::move(steps)), returns, seen,
             back_to = std::move(back_to)](const std::string& path, const std::optional<format::Bytes>& current) {
                *seen = current;
                if (back_to)
                    if (auto base = codex_config_return_base(returns, current, *back_to)) return rewrite(path, *base);
                return rewrite(path, current);
            }};
}

live::LiveFileSpec catalog_file_spec(const std::string& catalog_text) {
    return {core::text::path_to_utf8(cc::get_codex_model_catalog_path()), false,
            [text = catalog_text](const std::string&, const std::optional<format::Bytes>&)
                -> format::LiveResult<std::optional<format::Bytes>> { return std::optional<format::Bytes>(text); }};
}

// The marker of a managed account's login: written with that login, removed with the login
// it marked.
Result<void> add_managed_auth_marker(std::vector<live::LiveFileSpec>& files, const CodexLivePlan& plan,
                                     const CodexDirectAuthDecision& decision, const CodexSwitchAccounts& accounts,
                                     bool owned) {
    const std::string marker_path = core::text::path_to_utf8(cc::get_codex_managed_auth_marker_path());
    auto marker = live::read_file_if_exists(marker_path);
    if (!marker) return format::live_error_to_app_error(marker.error());
    if (plan.auth_action == CodexAuthAction::AccountLogin && decision.auth && accounts.target_account) {
        auto rendered = TRY(cc::render_codex_managed_auth_marker(*decision.auth, *accounts.target_account));
        if (rendered) files.push_back({marker_path, true, guarded_replacement(*marker, std::move(*rendered))});
    } else if (*marker) {
        const bool outgoing_missing =
            accounts.previous_adoption && accounts.previous_adoption->kind == CodexLiveAdoption::Kind::AccountMissing;
        if ((owned && decision.action == CodexAuthFileAction::Remove) || outgoing_missing)
            files.push_back({marker_path, true, guarded_replacement(*marker, std::nullopt)});
    }
    return ok();
}

Result<live::LiveFileSpec> login_stash_file_spec(const codex::LoginStash& to_write, const CodexLoginStashRead& stash,
                                                 const std::filesystem::path& stash_path) {
    std::string text;
    try {
        text = to_json_pretty(cc::serialize_codex_login_stash(to_write));
    } catch (const std::exception& e) {
        return AppError::message(fmt::format("序列化 Codex 登录暂存失败: {}", e.what()));
    }
    return live::LiveFileSpec{core::text::path_to_utf8(stash_path), true,
                              guarded_replacement(stash.raw, std::move(text))};
}

// The editor's edits are the user's own changes: no way back may undo them. A record that
// cannot be saved only loses the way back, as the next write finds the file is not the one it
// names.
void save_next_config_returns(const std::filesystem::path& data_dir, const CodexLivePlan& plan,
                              const format::toml::EditorMerge& merge, CodexConfigReturns returns,
                              const std::optional<format::Bytes>& seen, const live::LiveRunReport& report,
                              bool switching) {
    const auto* written = report.content_of(core::text::path_to_utf8(cc::get_codex_config_toml_path()));
    CodexConfigReturns next;
    if (merge.edits.empty())
        next = next_codex_config_returns(std::move(returns), seen, written ? *written : std::nullopt, *plan.target_id,
                                         switching ? plan.previous_id : std::nullopt);
    if (auto saved = save_codex_config_returns(data_dir, next); !saved)
        core::log::live_logger(kDirectLogTarget)
            ->warn("保存 Codex config.toml 的切回记录失败: {}", saved.error().display());
}

} // namespace

CodexDirectAuthPlanKind codex_direct_auth_kind(const CodexLivePlan& plan) {
    switch (plan.auth_action) {
    case CodexAuthAction::FollowProvider:
        return CodexDirectAuthPlanKind::ApiKeyProvider;
    case CodexAuthAction::Keep:
        return CodexDirectAuthPlanKind::NoTarget;
    case CodexAuthAction::ProviderLogin:
        return CodexDirectAuthPlanKind::CardLogin;
    case CodexAuthAction::AccountLogin:
        return CodexDirectAuthPlanKind::ManagedAccount;
    }
    return CodexDirectAuthPlanKind::NoTarget;
}

std::string read_codex_config_text() {
    auto bytes = live::read_file_if_exists(core::text::path_to_utf8(cc::get_codex_config_toml_path()));
    if (!bytes || !*bytes || !format::decode_live_text("config.toml", **bytes)) return {};
    return std::move(**bytes);
}

Result<live::LiveRunReport> write_codex_direct_live(const CodexWriteContext& context, const CodexLivePlan& plan,
                                                    const std::string& operation, const CodexSwitchAccounts& accounts,
                                                    const live::PendingTarget& apply_context,
                                                    const format::toml::EditorMerge& merge) {
    auto live_operation = TRY(live::begin_live_operation(context.services, context.engine_dir, "codex"));
    // Under the lock: Codex may have refreshed or removed the adopted login since.
    if (accounts.previous_account && accounts.previous_adoption)
        TRY_VOID(verify_codex_outgoing_live_auth(*accounts.previous_account, *accounts.previous_adoption));

    CodexLiveAuthRead live = read_codex_live_auth_file(true);
    const bool owned = codex_live_auth_owned(live.auth, accounts);
    const std::filesystem::path data_dir = codex_data_dir();
    // Only logins this device's auth.json held enter its stash (Codex's sign-ins belong to the
    // device, not to the cards another device uploads).
    CodexLoginStashRead stash = read_codex_login_stash(data_dir, {}, live.auth);
    CodexDirectAuthDecision decision =
        decide_codex_direct_auth(codex_direct_context(plan, std::move(stash.stash), live.auth, owned));
    const std::string config_text = read_codex_config_text();
    // Codex may rewrite auth.json at any moment (a token refresh); from here on the decision
    // stands only while the file still holds what it was made from.
    live::fault::step("codex-auth-decided");

    const std::filesystem::path stash_path = codex_login_stash_path(data_dir);
    if (stash.unreadable && decision.stash_to_write) return login_stash_unreadable(stash_path, *stash.unreadable);

    CodexConfigTransform transform = settled_transform(plan, decision, config_text);
    std::vector<live::LiveFileSpec> files;
    add_auth_file(files, plan, live, decision);
    // A switch back to a card rewrites the file as it was under that card while every change
    // since was this program's own; the editor's edits are checked against the live file, so
    // a write that carries them rewrites that one.
    const bool switching = operation == "switch" && plan.target_id && plan.previous_id != plan.target_id;
    CodexConfigReturns returns = read_codex_config_returns(data_dir);
    auto seen = std::make_shared<std::optional<format::Bytes>>();
    files.push_back(config_file_spec(std::move(transform), merge, returns, seen,
                                     switching && merge.edits.empty() ? plan.target_id : std::nullopt));
    if (plan.model_catalog_text) files.push_back(catalog_file_spec(*plan.model_catalog_text));
    TRY_VOID(add_managed_auth_marker(files, plan, decision, accounts, owned));
    if (decision.stash_to_write)
        files.push_back(TRY(login_stash_file_spec(*decision.stash_to_write, stash, stash_path)));

    auto report = live::run_live_operation(live_operation.dir(), live_operation.key(), operation, files, apply_context,
                                           live::standard_commit(context.services, context.engine_dir, "codex"));
    record_codex_history(context, report);
    if (report && plan.target_id)
        save_next_config_returns(data_dir, plan, merge, std::move(returns), *seen, *report, switching);
    return report;
}

std::optional<Json> preview_codex_direct_auth(const CodexLivePlan& plan, const CodexSwitchAccounts& accounts) {
    CodexLiveAuthRead live = read_codex_live_auth_file(false);
    const bool owned = codex_live_auth_owned(live.auth, accounts);
    CodexLoginStashRead stash = read_codex_login_stash(codex_data_dir(), {}, live.auth);
    CodexDirectAuthDecision decision =
        decide_codex_direct_auth(codex_direct_context(plan, std::move(stash.stash), live.auth, owned));
    switch (decision.action) {
    case CodexAuthFileAction::Remove:
        return std::nullopt;
    case CodexAuthFileAction::Keep:
        return live.auth;
    case CodexAuthFileAction::Write:
        return decision.auth;
    }
    return std::nullopt;
}

namespace {

// The card's own `auth.json` as the user laid it out since (the same values, another layout),
// read before a switch away from it; none when the file holds anything else.
std::optional<std::string> relaid_own_auth_file(const Provider& card) {
    auto own = user_codex_auth_file_text(card.settingsConfig);
    if (!own) return std::nullopt;
    CodexLiveAuthRead live = read_codex_live_auth_file(false);
    if (!live.readable || !live.bytes || !live.auth || live.auth->is_null()) return std::nullopt;
    std::string text(live.bytes->data(), live.bytes->size());
    if (text == *own) return std::nullopt;
    auto kept = parse_json(*own);
    if (!kept || cc::sorted_json_keys(*kept) != cc::sorted_json_keys(*live.auth)) return std::nullopt;
    return text;
}

// The way back to the card gives the file as the user left it: the card keeps that text.
void keep_relaid_auth_file(database::DatabaseHandle& db, const std::string& card_id, const std::string& text) {
    auto stored = database::dao::query_provider_by_id(db, card_id, "codex");
    if (!stored || !*stored) return;
    Json settings = (*stored)->settingsConfig;
    // Only while the card still keeps the file's values, as it did when the switch began.
    auto own = user_codex_auth_file_text(settings);
    if (!own) return;
    auto kept = parse_json(*own);
    auto now = parse_json(text);
    if (!kept || !now || cc::sorted_json_keys(*kept) != cc::sorted_json_keys(*now)) return;
    settings[kCodexUserFilesMember][kCodexUserAuthFile] = text;
    if (auto saved = database::dao::update_provider_settings_config(db, "codex", card_id, settings); !saved)
        core::log::live_logger(kDirectLogTarget)
            ->warn("保存用户整理过的 Codex auth.json 失败，切回时按原先的样子写回: {}", saved.error().display());
}

} // namespace

Result<void> write_codex_provider_live_op(database::DatabaseHandle& db, const CodexWriteContext& context,
                                          const format::toml::EditorMerge& merge, const CodexWriteMode& mode) {
    if (std::holds_alternative<CodexEditsOnly>(mode))
        return write_codex_editor_edits(context.services, context.engine_dir,
                                        core::text::path_to_utf8(cc::get_codex_config_toml_path()), merge);
    const auto& write = std::get<CodexProviderWrite>(mode);
    CodexSwitchAccounts accounts = TRY(prepare_codex_switch_accounts(context.sign_in, write.previous, write.provider));
    CodexLivePlan plan = TRY(plan_codex_live_write(db, write.previous, write.provider, accounts.target_account_auth));
    live::PendingTarget apply_context =
        live::new_live_apply_context(write.make_current ? std::optional<std::string>(write.provider.id) : std::nullopt);
    const bool leaving = write.previous && write.previous->id != write.provider.id;
    const auto relaid = leaving ? relaid_own_auth_file(*write.previous) : std::nullopt;
    TRY(write_codex_direct_live(context, plan, write.make_current ? "switch" : "apply", accounts, apply_context,
                                merge));
    if (relaid) keep_relaid_auth_file(db, write.previous->id, *relaid);
    return {};
}

Result<bool> reapply_official_codex_provider(database::DatabaseHandle& db, const CodexWriteContext& context) {
    // Held until the write is done, so no other writer of Codex's files slips in between.
    live::mode::ClientConfigGuard guard =
        TRY(live::mode::check_mode_settled(AppType::Codex, context.services, context.engine_dir));
    auto provider = TRY(database::load_current_provider(db, AppType::Codex));
    if (!provider) return false;
    if (provider->category != "official" && !uses_codex_official_login(*provider)) return false;
    TRY_VOID(write_codex_provider_live_op(db, context, format::toml::EditorMerge{},
                                          CodexProviderWrite{provider, *provider, false}));
    return true;
}

// ---- the editor's edits alone -------------------------------------------------------------------

format::LiveTransform toml_editor_edits_transform(std::vector<format::toml::EditorEdit> edits,
                                                  format::toml::ConflictPolicy policy) {
    return format::toml_steps_transform(
        {[edits = std::move(edits), policy](const std::string& path, format::toml::Document& doc) {
            return format::toml::apply_toml_key_ops(path, doc, edits, policy);
        }});
}

Result<void> write_codex_editor_edits(const live::LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                      const std::string& config_path, const format::toml::EditorMerge& merge) {
    if (merge.edits.empty()) return {};
    auto operation = TRY(live::begin_live_operation(services, engine_dir, "codex"));
    std::vector<live::LiveFileSpec> files{
        {config_path, false, toml_editor_edits_transform(merge.edits, merge.on_conflict)}};
    TRY(live::run_live_operation(operation.dir(), operation.key(), "apply", files,
                                 live::new_live_apply_context(std::nullopt),
                                 live::standard_commit(services, engine_dir, "codex")));
    return {};
}

} // namespace quvix::clients::codex
