#include "live/project/codex_live_write.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "codex_client/catalog.h"
#include "codex_config/codex_auth.h"
#include "codex_config/model_catalog.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_log.h"
#include "mode/mode_controller.h"
#include "settings/accessors.h"
#include "store/current_provider.h"
#include "text/unicode.h"

namespace quvix::live::codex {

namespace cc = codex_config;

namespace {

constexpr const char* kDirectLogTarget = "quvix_lib::services::provider::codex_direct";
constexpr const char* kOfficialProviderId = "codex-official";

std::optional<std::string> provider_type(const Provider& provider) {
    return provider.meta ? provider.meta->providerType : std::nullopt;
}

bool nonblank_string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !text::is_blank(it->get_ref<const std::string&>());
}

std::optional<toml::Document> parse_toml_text(std::string_view text) {
    if (!decode_live_text("config.toml", std::string(text))) return std::nullopt;
    return toml::Document::parse(text, nullptr);
}

const toml::Value* root_string(const toml::Document& document, std::string_view key) {
    const toml::Item* item = document.root().get(key);
    if (!item || !item->is_value() || !item->value->is_string()) return nullptr;
    return &*item->value;
}

// The routes a non-official provider's `config` names, so that the rewrite can tell a route
// this program wrote for another provider from one the user added.
void collect_known_routes(const Provider& provider, std::vector<std::pair<std::string, std::string>>& routes) {
    std::string config = provider_config_text(provider.settingsConfig);
    auto document = parse_toml_text(config);
    if (!document) return;
    if (const toml::Value* id_value = root_string(*document, "model_provider")) {
        std::string id(text::trim_white_space(id_value->as_string().value_or("")));
        const toml::Item* providers = document->root().get("model_providers");
        const toml::Table* table = providers ? providers->table_like() : nullptr;
        const toml::Item* entry = table && !id.empty() && id != kCustomProviderKey ? table->get(id) : nullptr;
        const toml::Table* entry_table = entry ? entry->table_like() : nullptr;
        const toml::Item* url = entry_table ? entry_table->get("base_url") : nullptr;
        if (url && url->is_value() && url->value->is_string())
            routes.emplace_back(id, std::string(text::trim_white_space(url->value->as_string().value_or(""))));
    }
    if (const toml::Value* url = root_string(*document, "openai_base_url")) {
        std::string trimmed(text::trim_white_space(url->as_string().value_or("")));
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
    return TargetUnrouted{};
}

// Runs one blocking sign-in call on a thread of its own; an exception escaping it is the
// thread ending abnormally.
template <class T, class F> Result<T> run_on_own_thread(F&& body, const char* abnormal_end) {
    std::optional<Result<T>> outcome;
    bool crashed = false;
    std::thread worker([&] {
        try {
            outcome.emplace(body());
        } catch (...) {
            crashed = true;
        }
    });
    worker.join();
    if (crashed || !outcome) return AppError::message(abnormal_end);
    if (!*outcome) return AppError::message(outcome->error().display());
    return std::move(*outcome);
}

AppError sign_in_unavailable(const std::string& account_id) {
    return AppError::message(fmt::format(
        "Codex OAuth 账号 {} 认证失败，请重新登录 ChatGPT 账号: 此版本未提供 Codex 账号登录管理", account_id));
}

std::optional<Json> parse_auth_bytes(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    auto parsed = parse_json(*bytes);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

// The live login is one this program put there for an API-key provider: nothing but an API
// key, and one of the catalogue's own.
bool live_auth_is_managed_api_key(const CodexLivePlan& plan, const Json& live) {
    if (!cc::codex_auth_is_api_key_only(live)) return false;
    auto key = cc::get_codex_auth_openai_api_key(live);
    return std::find(plan.known_api_keys.begin(), plan.known_api_keys.end(), *key) != plan.known_api_keys.end();
}

// A login some official card of the catalogue keeps a copy of.
bool is_saved_login(const CodexLivePlan& plan, const Json& live) {
    if (plan.previous_official_auth && *plan.previous_official_auth == live) return true;
    return std::find(plan.known_official_auths.begin(), plan.known_official_auths.end(), live) !=
           plan.known_official_auths.end();
}

} // namespace

// ---- provider classification ----------------------------------------------------------------

std::optional<std::string> provider_codex_oauth_binding(const Provider& provider) {
    if (!provider.meta) return std::nullopt;
    // A binding left as spaces names no account: treating it as one would send the write
    // down the signed-in route with nobody to sign in as.
    auto account = provider.meta->bound_account_id("codex_oauth");
    if (!account) return std::nullopt;
    std::string_view trimmed = text::trim_white_space(*account);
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
    urls += cc::get_codex_model_provider_base_url(provider_config_text(settings)).value_or("");
    std::transform(urls.begin(), urls.end(), urls.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return urls.find("githubcopilot.com") != std::string::npos;
}

bool uses_codex_official_login(const Provider& provider) {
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
            if (const toml::Value* id = root_string(*document, "model_provider")) {
                std::string_view trimmed = text::trim_white_space(*id->as_string());
                if (!trimmed.empty() && trimmed != "openai") return false;
            }
        }
    }
    if (auto account = provider_codex_oauth_binding(provider); account && !text::is_blank(*account)) return true;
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

std::vector<std::pair<std::string, toml::Value>> codex_provider_optional_settings(const Provider& provider,
                                                                                  const CodexProjection& projection) {
    auto settings = projection.optional_settings;
    if (cc::codex_web_search_unsupported(provider.settingsConfig, render_codex_canonical_config(projection),
                                         codex_provider_api_format(provider))) {
        // The provider's own value would be overridden by the later entry anyway; one entry
        // keeps the list a plain key set.
        std::erase_if(settings, [](const auto& entry) { return entry.first == "web_search"; });
        settings.emplace_back("web_search", toml::Value::string("disabled"));
    }
    return settings;
}

std::vector<std::pair<std::string, toml::Value>>
codex_provider_projected_options(const std::optional<Provider>& provider) {
    if (!provider) return {};
    auto projection = render_provider_codex_config(*provider);
    if (!projection) {
        live_logger(kDirectLogTarget)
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
        if (uses_codex_official_login(provider)) {
            Json auth = codex_provider_auth_object(provider);
            if (!provider_codex_oauth_binding(provider) && cc::codex_auth_has_account_credentials(auth))
                plan.known_official_auths.push_back(std::move(auth));
            continue;
        }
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
        }
        plan.transform.model_settings = projection.model_settings;
        plan.transform.nested_settings = projection.nested_settings;
        plan.transform.optional_settings = codex_provider_optional_settings(*target, projection);

        auto catalog = cc::build_codex_model_catalog_json(
            target->settingsConfig, render_codex_canonical_config(projection), codex_provider_api_format(*target));
        if (catalog) plan.model_catalog_text = cc::render_codex_model_catalog(*catalog);
        plan.transform.managed_catalog = plan.model_catalog_text.has_value();
    }

    if (previous) {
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

Result<Json> fetch_codex_account_live_auth(const CodexSignIn* sign_in, const std::string& account_id) {
    if (!sign_in || !sign_in->fetch_live_auth) return sign_in_unavailable(account_id);
    return run_on_own_thread<Json>([&] { return sign_in->fetch_live_auth(account_id); },
                                   "Codex OAuth token 获取线程异常退出");
}

Result<std::optional<std::string>> adopt_codex_live_credentials(const CodexSignIn* sign_in,
                                                                const std::string& account_id) {
    if (!sign_in || !sign_in->adopt_live_credentials) return sign_in_unavailable(account_id);
    return run_on_own_thread<std::optional<std::string>>([&] { return sign_in->adopt_live_credentials(account_id); },
                                                         "Codex OAuth live 凭据采纳线程异常退出");
}

Result<CodexSwitchAccounts> prepare_codex_switch_accounts(const CodexSignIn* sign_in,
                                                          const std::optional<Provider>& previous,
                                                          const Provider& target) {
    CodexSwitchAccounts accounts;
    if (uses_codex_official_login(target)) accounts.target_account = provider_codex_oauth_binding(target);
    if (accounts.target_account)
        accounts.target_account_auth = TRY(fetch_codex_account_live_auth(sign_in, *accounts.target_account));
    if (previous) {
        auto outgoing = provider_codex_oauth_binding(*previous);
        if (outgoing && outgoing != accounts.target_account) {
            // Codex may have refreshed the outgoing account's tokens in auth.json; they are the
            // newest and must reach the store before the file is replaced.
            TRY(adopt_codex_live_credentials(sign_in, *outgoing));
            accounts.previous_account = outgoing;
        }
    }
    return accounts;
}

// ---- the write ------------------------------------------------------------------------------

CodexAuthOutcome decide_codex_auth(const CodexLivePlan& plan, const std::optional<Json>& live_auth) {
    auto write = [](const Json& content) { return CodexAuthOutcome{true, content}; };
    const CodexAuthOutcome keep{false, std::nullopt};
    const CodexAuthOutcome remove{live_auth.has_value(), std::nullopt};
    const bool managed = live_auth && live_auth_is_managed_api_key(plan, *live_auth);
    switch (plan.auth_action) {
    case CodexAuthAction::Keep:
        return keep;
    case CodexAuthAction::AccountLogin:
        return plan.auth_document ? write(*plan.auth_document) : keep;
    case CodexAuthAction::ProviderLogin: {
        const Json payload = plan.auth_document.value_or(Json::object());
        if (cc::codex_auth_json_has_any_credential(payload)) {
            // A login of the user's own that no card keeps a copy of would be lost: it stays,
            // and the card's login waits until Codex holds no such login.
            const bool users_own = live_auth && !managed && cc::codex_auth_json_has_any_credential(*live_auth) &&
                                   *live_auth != payload && !is_saved_login(plan, *live_auth);
            return users_own ? keep : write(payload);
        }
        // An official card without a saved login uses whatever login Codex holds; only an API
        // key this program put there for another provider has to go.
        return managed ? remove : keep;
    }
    case CodexAuthAction::FollowProvider:
        // The provider's key travels in config.toml. A key left in auth.json by an earlier
        // API-key provider goes; a login of the user's own stays where it is.
        return managed ? remove : keep;
    }
    return keep;
}

Result<LiveRunReport> write_codex_direct_live(const CodexWriteContext& context, const CodexLivePlan& plan,
                                              const std::string& operation, const CodexSwitchAccounts& accounts,
                                              const PendingTarget& apply_context, const EditorMerge& merge) {
    (void)accounts;
    auto live_operation = TRY(begin_live_operation(context.services, context.engine_dir, "codex"));

    std::vector<LiveFileSpec> files;
    const std::string auth_path = cc::get_codex_auth_json_path().string();
    if (plan.auth_action != CodexAuthAction::Keep) {
        // Decided from the bytes the engine hands over, so a file changed since is decided
        // again rather than overwritten on a stale reading. The engine's one reading also
        // tells whether the file can be read at all.
        files.push_back(
            {auth_path, true,
             [plan](const std::string&, const std::optional<Bytes>& bytes) -> LiveResult<std::optional<Bytes>> {
                 CodexAuthOutcome outcome = decide_codex_auth(plan, parse_auth_bytes(bytes));
                 if (!outcome.changed) return bytes;
                 if (!outcome.content) return std::optional<Bytes>();
                 return std::optional<Bytes>(to_json_pretty(cc::sorted_json_keys(*outcome.content)));
             },
             [](const LiveError& error) {
                 live_logger(kDirectLogTarget)
                     ->warn("读取 Codex auth.json 失败，这次不改动它: {}", live_error_to_app_error(error).display());
             }});
    }

    std::vector<TomlStep> steps;
    if (!merge.edits.empty())
        steps.push_back(
            [edits = merge.edits, policy = merge.on_conflict](const std::string& path, toml::Document& doc) {
                return apply_toml_key_ops(path, doc, edits, policy);
            });
    steps.push_back(plan.transform);
    files.push_back({cc::get_codex_config_toml_path().string(), true, toml_steps_transform(std::move(steps))});

    if (plan.model_catalog_text)
        files.push_back({cc::get_codex_model_catalog_path().string(), false,
                         [text = *plan.model_catalog_text](const std::string&, const std::optional<Bytes>&)
                             -> LiveResult<std::optional<Bytes>> { return std::optional<Bytes>(text); }});

    auto report = run_live_operation(live_operation.dir(), live_operation.key(), operation, files, apply_context,
                                     standard_commit(context.services, context.engine_dir, "codex"));
    // Codex clients learn of catalogue and login changes from this history, also after a
    // failed write (a settled earlier operation may have changed the files). After a good
    // one the engine already holds what the files contain: no need to read them again.
    codex_client::CodexFilesHeld held;
    if (report) {
        auto take = [&](std::optional<std::optional<std::string>>& slot, const std::filesystem::path& path) {
            if (const auto* bytes = report->content_of(path.string())) slot = *bytes;
        };
        take(held.config, cc::get_codex_config_toml_path());
        take(held.auth, cc::get_codex_auth_json_path());
        take(held.catalog, cc::get_codex_model_catalog_path());
    }
    codex_client::record_codex_client_fingerprints(context.engine_dir, held);
    return report;
}

Result<void> write_codex_provider_live_op(database::DatabaseHandle& db, const CodexWriteContext& context,
                                          const EditorMerge& merge, const CodexWriteMode& mode) {
    if (std::holds_alternative<CodexEditsOnly>(mode))
        return write_codex_editor_edits(context.services, context.engine_dir, cc::get_codex_config_toml_path().string(),
                                        merge);
    const auto& write = std::get<CodexProviderWrite>(mode);
    CodexSwitchAccounts accounts = TRY(prepare_codex_switch_accounts(context.sign_in, write.previous, write.provider));
    CodexLivePlan plan = TRY(plan_codex_live_write(db, write.previous, write.provider, accounts.target_account_auth));
    PendingTarget apply_context =
        new_live_apply_context(write.make_current ? std::optional<std::string>(write.provider.id) : std::nullopt);
    TRY(write_codex_direct_live(context, plan, write.make_current ? "switch" : "apply", accounts, apply_context,
                                merge));
    return {};
}

Result<bool> reapply_official_codex_provider(database::DatabaseHandle& db, const CodexWriteContext& context) {
    // Held until the write is done, so no other writer of Codex's files slips in between.
    mode::ClientConfigGuard guard = TRY(mode::check_mode_settled(AppType::Codex, context.services, context.engine_dir));
    auto provider = TRY(store::load_current_provider(db, AppType::Codex));
    if (!provider) return false;
    if (provider->category != "official" && !uses_codex_official_login(*provider)) return false;
    TRY_VOID(write_codex_provider_live_op(db, context, EditorMerge{}, CodexProviderWrite{provider, *provider, false}));
    return true;
}

// ---- the editor's edits alone -------------------------------------------------------------------

LiveTransform toml_editor_edits_transform(std::vector<EditorEdit> edits, ConflictPolicy policy) {
    return toml_steps_transform({[edits = std::move(edits), policy](const std::string& path, toml::Document& doc) {
        return apply_toml_key_ops(path, doc, edits, policy);
    }});
}

Result<void> write_codex_editor_edits(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                      const std::string& config_path, const EditorMerge& merge) {
    if (merge.edits.empty()) return {};
    auto operation = TRY(begin_live_operation(services, engine_dir, "codex"));
    std::vector<LiveFileSpec> files{{config_path, false, toml_editor_edits_transform(merge.edits, merge.on_conflict)}};
    TRY(run_live_operation(operation.dir(), operation.key(), "apply", files, new_live_apply_context(std::nullopt),
                           standard_commit(services, engine_dir, "codex")));
    return {};
}

std::pair<std::optional<std::string>, std::optional<std::string>>
codex_planned_file_entry(const std::optional<Bytes>& content, std::optional<std::string> text) {
    return {live_digest(content), std::move(text)};
}

} // namespace quvix::live::codex
