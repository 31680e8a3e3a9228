#include "services/provider/switch.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "clients/live_commit.h"
#include "clients/claude_desktop/gateway_config.h"
#include "clients/opencode/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/claude/claude_apply.h"
#include "clients/gemini/gemini_apply.h"
#include "clients/grokbuild/grokbuild_apply.h"
#include "clients/opencode/omo_config.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/dsh/dsh_write_plan.h"
#include "clients/hermes/hermes_providers.h"
#include "live/live_engine.h"
#include "core/log/live_log.h"
#include "clients/codex/codex_live_write.h"
#include "clients/mcode/mcode_config.h"
#include "network/redact.h"
#include "clients/openclaw/openclaw_providers.h"
#include "clients/opencode/provider_entries.h"
#include "clients/predicates.h"
#include "clients/dsh/dsh_rows.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/omp/omp_providers.h"
#include "clients/pi/pi_providers.h"
#include "services/provider/resync.h"
#include "services/provider/validation.h"
#include "settings/accessors.h"
#include "settings/current_provider.h"
#include "core/text/unicode.h"

namespace quvix::services::provider {

namespace {

std::shared_ptr<spdlog::logger> switch_log() { return live::live_logger(std::string(kProviderLogTarget)); }

AppError switch_no_database() { return AppError::database("数据库未打开"); }

const Provider* switch_find(const ProviderList& providers, std::string_view id) {
    for (const auto& [key, provider] : providers)
        if (key == id) return &provider;
    return nullptr;
}

// The target of the lines that tell what reached a client's live files.
std::shared_ptr<spdlog::logger> apply_live_log() { return live::live_logger(std::string(kProviderLiveLogTarget)); }

// A reader's error quotes the value it could not use, which may be a key or a token written in
// the wrong place: every string of the settings is scrubbed from it before it is logged.
std::string apply_reader_error_for_log(std::string_view error, const Json& settings) {
    std::vector<std::string> strings;
    std::vector<const Json*> pending{&settings};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_string())
            strings.push_back(value->get<std::string>());
        else if (value->is_structured())
            for (const auto& child : *value) pending.push_back(&child);
    }
    // Longest first, so a secret that contains a shorter one is scrubbed whole.
    std::sort(strings.begin(), strings.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return redact_secrets(error, strings, 4);
}

// A legacy OpenCode entry that can define a provider on its own: a package and some model.
bool apply_opencode_entry_complete(const Json& entry) {
    if (!entry.is_object()) return false;
    auto npm = entry.find("npm");
    if (npm == entry.end() || !npm->is_string() || text::is_blank(npm->get_ref<const std::string&>())) return false;
    auto models = entry.find("models");
    return models != entry.end() && models->is_object() && !models->empty();
}

Result<void> apply_opencode_provider_live(const Provider& provider) {
    const std::string& id = provider.id;
    auto hint = provider.meta ? provider.meta->opencodeConfigFormat : std::nullopt;
    auto fragment = TRY(opencode_config::validate_opencode_provider_settings(id, provider.settingsConfig, hint));
    if (fragment.native) {
        (void)TRY(opencode_config::write_opencode_provider_to_live(id, fragment.entry, true));
        return {};
    }
    if (!apply_opencode_entry_complete(fragment.entry)) {
        // Only an id OpenCode already has may lean on the definition found there.
        bool known = false;
        for (const auto& entry : TRY(opencode_config::list_opencode_live_provider_entries()))
            if (entry.id == id) known = true;
        if (!known)
            return AppError::localized(
                "provider.opencode.custom_definition_required",
                "新的 OpenCode 供应商标识需要填写 npm 包和至少一个模型；只有配置中已有的同名供应商"
                "可以沿用默认定义",
                "A new OpenCode provider ID requires an npm package and at least one model; only "
                "an existing ID in the live config may inherit defaults");
    }
    auto typed = opencode_config::read_opencode_provider_config(fragment.entry);
    if (typed) {
        (void)TRY(opencode_config::write_opencode_provider_to_live(id, fragment.entry, false));
        apply_live_log()->info("OpenCode provider '{}' written to live config", id);
        return {};
    }
    apply_live_log()->warn("Failed to parse OpenCode provider config for '{}': {}", id,
                           apply_reader_error_for_log(typed.error(), fragment.entry));
    if (fragment.entry.is_object() && (fragment.entry.contains("npm") || fragment.entry.contains("options"))) {
        (void)TRY(opencode_config::write_opencode_provider_to_live(id, fragment.entry, false));
        apply_live_log()->info("OpenCode provider '{}' written as raw JSON to live config", id);
        return {};
    }
    return AppError::message(fmt::format(
        "OpenCode provider '{}' has invalid config structure for live config (must contain 'npm' or 'options')", id));
}

Result<void> apply_openclaw_provider_live(const Provider& provider) {
    const std::string& id = provider.id;
    const Json& settings = provider.settingsConfig;
    auto typed = openclaw_config::parse_openclaw_provider_config(settings);
    if (typed) {
        TRY_VOID(openclaw_config::write_openclaw_provider_config(id, *typed));
        apply_live_log()->info("OpenClaw provider '{}' written to live config", id);
        return {};
    }
    apply_live_log()->warn("Failed to parse OpenClaw provider config for '{}': {}", id,
                           apply_reader_error_for_log(typed.error(), settings));
    if (settings.is_object() &&
        (settings.contains("baseUrl") || settings.contains("api") || settings.contains("models"))) {
        TRY_VOID(openclaw_config::write_openclaw_provider_to_config(id, settings));
        apply_live_log()->info("OpenClaw provider '{}' written as raw JSON to live config", id);
        return {};
    }
    return AppError::message(fmt::format("OpenClaw provider '{}' has invalid config structure for live config (must "
                                         "contain 'baseUrl', 'api', or 'models')",
                                         id));
}

bool switch_is_omo_category(const Provider& provider) {
    return provider.category == "omo" || provider.category == "omo-slim";
}

// The client's name as its own error texts give it.
std::string_view switch_client_label(AppType app) {
    switch (app) {
    case AppType::ClaudeDesktop:
        return "Claude Desktop";
    case AppType::Opencode:
        return "OpenCode";
    case AppType::Openclaw:
        return "OpenClaw";
    case AppType::Hermes:
        return "Hermes";
    case AppType::Mcode:
        return "mcode";
    case AppType::Kimi:
        return "Kimi Code";
    case AppType::Dsh:
        return "DeepSeek Harness";
    case AppType::Copilot:
        return "GitHub Copilot CLI";
    case AppType::Agy:
        return "Antigravity";
    default:
        return app_type_as_str(app);
    }
}

// The writer of this client is not in this build: a clear refusal, never a fake success.
AppError switch_not_supported(AppType app) {
    return AppError::message(
        fmt::format("{} live configuration writes are not supported yet", switch_client_label(app)));
}

AppError agy_unsupported_error() {
    return AppError::localized("agy.switch.unsupported", "Antigravity 的卡片不需要启用，用「打开终端」启动即可",
                               "Antigravity cards are not enabled; use Open terminal to start one");
}

AppError copilot_unsupported_error() {
    return AppError::localized("copilot.switch.unsupported",
                               "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                               "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
}

// Error texts may carry a rendered source excerpt ("| line"); the one-line outcome log
// leaves those lines out.
std::string switch_drop_gutter_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!text::trim_white_space(line).starts_with("|")) {
            if (!first) out.push_back('\n');
            out.append(line);
            first = false;
        }
        start = end + 1;
    }
    return out;
}

bool switch_is_refusal(const AppError& error) {
    return error.kind() == AppError::Kind::Localized &&
           (error.key() == "agy.switch.unsupported" || error.key() == "copilot.switch.unsupported");
}

void switch_log_outcome(std::string_view app_key, const std::string& id, const Result<SwitchResult>& result) {
    if (result) {
        if (result->warnings.empty())
            switch_log()->info("[SWITCH] {} 切到 {} 完成", app_key, id);
        else
            switch_log()->warn("[SWITCH] {} 切到 {} 完成，有警告: {}", app_key, id,
                               live::debug_path_list(result->warnings));
    } else if (switch_is_refusal(result.error())) {
        switch_log()->info("[SWITCH] {} 拒绝切到 {}: {}", app_key, id, result.error().display());
    } else {
        switch_log()->error("[SWITCH] {} 切到 {} 失败: {}", app_key, id,
                            switch_drop_gutter_lines(result.error().display()));
    }
}

void switch_resync_mcp(const store::AppState& state, AppType app) {
    auto synced = sync_all_mcp_to_app(state, app);
    if (!synced)
        switch_log()->warn("切换供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}", app_type_as_str(app),
                           synced.error().display());
}

std::optional<Provider> switch_previous_provider(const store::AppState& state, AppType app,
                                                 const ProviderList& providers, Result<void>& error) {
    auto previous_id = get_current_provider_for_app(state, app);
    if (!previous_id) {
        error = std::unexpected(previous_id.error());
        return std::nullopt;
    }
    if (!*previous_id) return std::nullopt;
    const Provider* previous = switch_find(providers, **previous_id);
    if (!previous) return std::nullopt;
    return *previous;
}

// Codex step 3: a third-party switch with the official login not preserved should have
// taken `auth.json` away; when it is still there, say so.
void switch_check_codex_auth_cleanup(const Provider& provider, SwitchResult& result) {
    if (live::codex::uses_codex_official_login(provider)) return;
    if (settings::is_codex_official_auth_preserved_on_switch()) return;
    std::error_code ec;
    auto status = std::filesystem::status(codex_config::get_codex_auth_json_path(), ec);
    if (ec || !std::filesystem::exists(status)) return;
    switch_log()->warn("Codex auth.json still present after a preservation-off third-party switch");
    result.warnings.push_back("codex_auth_cleanup_failed");
}

// Undo of an additive live write whose `liveConfigManaged` could not be saved.
std::optional<Result<void>> switch_undo_live_write(const store::AppState& state, AppType app, const std::string& id) {
    switch (app) {
    case AppType::Pi:
    case AppType::Omp:
    case AppType::Copilot:
        return std::nullopt;
    case AppType::Kimi:
        return kimi_live_provider_locked(id, std::nullopt);
    default:
        return remove_provider_from_app_live(state, app, id);
    }
}

Result<SwitchResult> switch_live_apply_path(const store::AppState& state, AppType app, const std::string& id,
                                            const Provider& provider) {
    SwitchResult result;
    const std::string app_key(app_type_as_str(app));
    if (app == AppType::Agy) {
        TRY_VOID(settings::set_current_provider_id(app, id));
        if (!state.db) return switch_no_database();
        TRY_VOID(database::dao::mark_provider_current(*state.db, app_key, id));
    }
    TRY_VOID(apply_provider_to_live(state, app, provider));
    if (app == AppType::Hermes) {
        // The entry is written; making it Hermes' model default is a second write whose
        // failure the user hears about without losing the entry.
        if (auto defaults = hermes_config::switch_hermes_live_provider(id, provider.settingsConfig); !defaults) {
            const std::string shown = defaults.error().display();
            switch_log()->warn("Failed to update Hermes model defaults after switching to '{}': {}", id, shown);
            result.warnings.push_back("hermes_model_defaults_failed:" + shown);
        }
    }
    if (is_additive_app(app) && !(provider.meta && provider.meta->liveConfigManaged == true)) {
        Provider copy = provider;
        ensure_provider_meta(copy).liveConfigManaged = true;
        if (!state.db) return switch_no_database();
        auto saved = database::dao::upsert_provider_row(*state.db, app_key, copy, database::dao::ReplaceEndpoints::No);
        if (!saved) {
            auto undone = switch_undo_live_write(state, app, id);
            if (undone && !*undone)
                return AppError::message(
                    fmt::format("Failed to persist live_config_managed for '{}' after writing live "
                                "config: {}; additionally failed to roll back live config: {}",
                                id, saved.error().display(), undone->error().display()));
            return AppError::message(fmt::format("Failed to persist live_config_managed for '{}' after writing live "
                                                 "config; live changes were rolled back: {}",
                                                 id, saved.error().display()));
        }
    }
    switch_resync_mcp(state, app);
    return result;
}

// OpenCode's OMO categories: the category's current mark, the chosen variant's file from
// the provider now current there, and the other variant's provider part cleared.
Result<SwitchResult> switch_omo_provider(const store::AppState& state, const std::string& id,
                                         const Provider& provider) {
    const bool slim = provider.category == "omo-slim";
    const auto& chosen = slim ? common_config::kOmoSlimVariant : common_config::kOmoVariant;
    const auto& other = slim ? common_config::kOmoVariant : common_config::kOmoSlimVariant;
    if (!state.db) return switch_no_database();
    TRY_VOID(database::dao::mark_provider_current_in_category(*state.db, "opencode", id, chosen.category));
    auto current = TRY(database::dao::query_current_provider_in_category(*state.db, "opencode", chosen.category));
    if (current)
        TRY_VOID(common_config::write_omo_config_from_provider(*current, chosen));
    else
        TRY_VOID(common_config::write_omo_config(chosen, std::nullopt));
    // Clearing only touches a file the other variant already has; its failure is not the
    // switch's concern.
    if (auto dir = client_paths::get_opencode_config_path(); dir && dir->has_parent_path()) {
        auto located = common_config::locate_omo_config_file(other, dir->parent_path());
        if (located && *located) (void)common_config::write_omo_config(other, std::nullopt);
    }
    return SwitchResult{};
}

std::mutex& switch_hooks_mutex() {
    static std::mutex m;
    return m;
}
SwitchHooks& switch_hooks_slot() {
    static SwitchHooks hooks;
    return hooks;
}

} // namespace

// ---- records ---------------------------------------------------------------------------------

Json switch_result_to_json(const SwitchResult& result) {
    Json out = Json::object();
    out["warnings"] = result.warnings;
    if (result.codexHistorySplit) {
        Json split = Json::object();
        split["previousBucket"] = result.codexHistorySplit->previousBucket;
        split["currentBucket"] = result.codexHistorySplit->currentBucket;
        split["lockedThreads"] = result.codexHistorySplit->lockedThreads;
        out["codexHistorySplit"] = std::move(split);
    }
    return out;
}

AppError provider_not_found_error(std::string_view id) {
    return AppError::message(fmt::format("供应商 {} 不存在", id));
}

ProviderMeta& ensure_provider_meta(Provider& provider) {
    if (!provider.meta) provider.meta.emplace();
    return *provider.meta;
}

Result<std::optional<Provider>> load_current_provider_record(const store::AppState& state, AppType app) {
    if (!state.db) return switch_no_database();
    return store::load_current_provider(*state.db, app);
}

Result<std::optional<std::string>> get_current_provider_for_app(const store::AppState& state, AppType app) {
    if (!state.db) return switch_no_database();
    return settings::get_current_provider_for_app(store::current_provider_queries(*state.db), app);
}

const SwitchHooks& switch_hooks() {
    std::lock_guard lock(switch_hooks_mutex());
    return switch_hooks_slot();
}

void set_switch_hooks(SwitchHooks hooks) {
    std::lock_guard lock(switch_hooks_mutex());
    switch_hooks_slot() = std::move(hooks);
}

Result<void> sync_all_mcp_to_app(const store::AppState& state, AppType app) {
    // The MCP area installs its synchronisation through the switch's hooks; without it
    // there is nothing to bring in line. A copy, so a concurrent set_switch_hooks cannot
    // replace the function while it runs.
    std::function<Result<void>(const store::AppState&, AppType)> sync;
    {
        std::lock_guard lock(switch_hooks_mutex());
        sync = switch_hooks_slot().sync_all_mcp_to_app;
    }
    if (!sync) return {};
    return sync(state, app);
}

// ---- locks ------------------------------------------------------------------------------------

std::optional<mode::ClientConfigGuard> lock_client_config_for_app(const store::AppState& state, AppType app) {
    switch (app) {
    case AppType::Mcode:
    case AppType::Kimi:
    case AppType::Dsh:
    case AppType::Copilot:
        return store::lock_client_config(state, app_type_as_str(app));
    default:
        return std::nullopt;
    }
}

Result<mode::ClientConfigGuard> settle_client_config_for_app(const store::AppState& state, AppType app) {
    auto locks = state.client_locks ? state.client_locks : mode::shared_client_config_locks();
    return mode::check_mode_settled(*locks, app, live_commit_services(state.db), live::quvix_data_dir());
}

// ---- writing one provider live -------------------------------------------------------------------

Result<void> write_switch_app_provider_live(const store::AppState& state, AppType app, const Provider* previous,
                                            const Provider& provider, LiveWriteMode mode) {
    const bool make_current = mode == LiveWriteMode::Switch;
    std::optional<std::string> pointer = make_current ? std::optional<std::string>(provider.id) : std::nullopt;
    std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
    switch (app) {
    case AppType::Claude:
        return live::claude::apply_claude_provider(state, previous_copy, provider, pointer);
    case AppType::Codex: {
        if (!state.db) return switch_no_database();
        live::codex::CodexWriteContext context;
        context.services = live_commit_services(state.db);
        context.engine_dir = live::quvix_data_dir();
        return live::codex::write_codex_provider_live_op(
            *state.db, context, live::EditorMerge{},
            live::codex::CodexProviderWrite{previous_copy, provider, make_current});
    }
    case AppType::Gemini:
        return make_current ? live::gemini::switch_gemini_provider(state, provider)
                            : live::gemini::apply_gemini_provider(state, provider);
    case AppType::Grokbuild:
        return live::grokbuild::apply_grokbuild_provider(state, make_current ? "switch" : "apply", previous_copy,
                                                         provider, pointer);
    case AppType::ClaudeDesktop:
        return claude_desktop_config::write_claude_desktop_provider_config(
            state, make_current ? "switch" : "apply", provider, live::new_live_apply_context(pointer));
    default:
        return switch_not_supported(app);
    }
}

Result<void> apply_provider_to_live(const store::AppState& state, AppType app, const Provider& provider) {
    switch (app) {
    case AppType::Claude:
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::Grokbuild:
        // The provider is its own previous version: its owned keys are rewritten in place, and
        // "apply" never moves the current provider.
        return write_switch_app_provider_live(state, app, &provider, provider, LiveWriteMode::Apply);
    case AppType::ClaudeDesktop:
        TRY_VOID(claude_desktop_config::apply_claude_desktop_provider(state, provider));
        apply_live_log()->info("Claude Desktop 3P profile '{}' written for provider '{}'",
                               client_paths::kClaudeDesktopEntryId, provider.id);
        return {};
    case AppType::Opencode:
        return apply_opencode_provider_live(provider);
    case AppType::Openclaw:
        return apply_openclaw_provider_live(provider);
    case AppType::Hermes:
        TRY(hermes_config::write_hermes_provider_to_config(provider.id, provider.settingsConfig));
        apply_live_log()->debug("Hermes provider '{}' written to live config", provider.id);
        return ok();
    case AppType::Agy:
    case AppType::Copilot:
        return {};
    case AppType::Pi:
        return AppError::invalid_input("Pi providers use the Pi provider service");
    case AppType::Omp:
        return AppError::invalid_input("Oh My Pi providers use the Oh My Pi provider service");
    case AppType::Kimi:
        // Kimi's live entry is written under its configuration lock.
        return kimi_live_provider_locked(provider.id, provider.settingsConfig);
    case AppType::Mcode:
        return mcode_config::upsert_mcode_provider(provider.id, provider.settingsConfig);
    case AppType::Dsh:
        return dsh_config::write_dsh_provider_to_live(provider.id, provider.settingsConfig);
    }
    return switch_not_supported(app);
}

Result<void> apply_provider_live_with_previous(const store::AppState& state, AppType app, const Provider& provider,
                                               const Provider* previous) {
    // Only Claude and Grok Build replace keys by what the previous version owned; every other
    // writer works from the provider alone.
    if (app == AppType::Claude || app == AppType::Grokbuild)
        return write_switch_app_provider_live(state, app, previous ? previous : &provider, provider,
                                              LiveWriteMode::Apply);
    return apply_provider_to_live(state, app, provider);
}

Result<void> remove_provider_from_app_live(const store::AppState& state, AppType app, const std::string& id) {
    if (app == AppType::Opencode) return remove_opencode_live_provider(id);
    if (app == AppType::Openclaw) return remove_openclaw_live_provider(id);
    if (app == AppType::Hermes) return remove_hermes_live_provider(id);
    if (app == AppType::Mcode) return mcode_config::remove_mcode_provider(id);
    if (app == AppType::Kimi) return kimi_live_provider_locked(id, std::nullopt);
    if (app == AppType::Dsh) return dsh_config::switch_dsh_live_provider(id);
    if (app == AppType::Pi) return remove_pi_provider_from_live(state, id);
    if (app == AppType::Omp) return remove_omp_provider_from_live(state, id);
    return switch_not_supported(app);
}

Result<void> apply_copilot_provider_to_live(const store::AppState& state, const std::string& id) {
    if (!state.db) return switch_no_database();
    auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, "copilot"));
    if (!stored) return provider_not_found_error(id);
    if (quvix::provider::is_official_or_without_provider_block(*stored)) return copilot_unsupported_error();
    TRY_VOID(validate_provider_settings_shape(AppType::Copilot, *stored));
    ensure_provider_meta(*stored).liveConfigManaged = true;
    return copilot_config::add_copilot_provider_to_live(id, stored->settingsConfig, state, *stored);
}

// ---- the switch ---------------------------------------------------------------------------------

Result<SwitchResult> switch_provider_in_map(const store::AppState& state, AppType app, const std::string& id,
                                            const ProviderList& providers) {
    if (!switch_find(providers, id)) return provider_not_found_error(id);
    return switch_provider_core(state, app, id, providers);
}

Result<SwitchResult> switch_provider_core(const store::AppState& state, AppType app, const std::string& id,
                                          const ProviderList& providers) {
    const Provider* found = switch_find(providers, id);
    if (!found) return provider_not_found_error(id);
    const Provider& provider = *found;
    const std::string app_key(app_type_as_str(app));

    if (is_additive_app(app)) {
        switch_log()->info("[SWITCH] {} 写入 {}（累加式应用）", app_key, id);
    } else {
        auto previous_id = get_current_provider_for_app(state, app);
        std::string shown = previous_id && *previous_id ? **previous_id : std::string("（无）");
        switch_log()->info("[SWITCH] {} 直连：{} → {}，写客户端配置", app_key, shown, id);
    }

    SwitchResult result;
    switch (app) {
    case AppType::Claude:
    case AppType::Codex:
    case AppType::Grokbuild: {
        Result<void> previous_error;
        auto previous = switch_previous_provider(state, app, providers, previous_error);
        if (!previous_error) return std::unexpected(previous_error.error());
        TRY_VOID(write_switch_app_provider_live(state, app, previous ? &*previous : nullptr, provider,
                                                LiveWriteMode::Switch));
        if (app == AppType::Claude) switch_resync_mcp(state, app);
        if (app == AppType::Codex) switch_check_codex_auth_cleanup(provider, result);
        return result;
    }
    case AppType::Gemini:
        TRY_VOID(write_switch_app_provider_live(state, app, nullptr, provider, LiveWriteMode::Switch));
        return result;
    case AppType::ClaudeDesktop:
        TRY_VOID(write_switch_app_provider_live(state, app, nullptr, provider, LiveWriteMode::Switch));
        return result;
    case AppType::Opencode:
        if (switch_is_omo_category(provider)) return switch_omo_provider(state, id, provider);
        return switch_live_apply_path(state, app, id, provider);
    default:
        return switch_live_apply_path(state, app, id, provider);
    }
}

Result<SwitchResult> switch_provider_for_app(const store::AppState& state, AppType app, const std::string& id) {
    const std::string app_key(app_type_as_str(app));
    auto run = [&]() -> Result<SwitchResult> {
        auto client_lock = lock_client_config_for_app(state, app);
        switch (app) {
        case AppType::Pi:
            return switch_pi_provider(state, id);
        case AppType::Omp:
            return switch_omp_provider(state, id);
        case AppType::Agy:
            return agy_unsupported_error();
        case AppType::Copilot:
            TRY_VOID(apply_copilot_provider_to_live(state, id));
            return SwitchResult{};
        default:
            break;
        }
        if (!state.db) return switch_no_database();
        auto providers = TRY(database::dao::query_providers_of_app(*state.db, app_key));
        const Provider* provider = switch_find(providers, id);
        if (!provider) return provider_not_found_error(id);
        if (app == AppType::Opencode && switch_is_omo_category(*provider))
            return switch_provider_core(state, app, id, providers);
        if (app == AppType::Kimi) {
            // A card bound to a signed-in Kimi account needs that account on this computer.
            TRY_VOID(resolve_kimi_provider_credentials(provider->settingsConfig));
            Provider copy = *provider;
            ensure_provider_meta(copy).liveConfigManaged = true;
            TRY_VOID(switch_kimi_provider_locked(id, copy.settingsConfig, copy, state));
            return SwitchResult{};
        }
        if (app == AppType::Dsh) {
            // The write plan writes every profile and saves the row under the files' locks.
            Provider copy = *provider;
            ensure_provider_meta(copy).liveConfigManaged = true;
            TRY_VOID(save_dsh_provider_live(state, copy, false));
            return SwitchResult{};
        }
        std::optional<mode::ClientConfigGuard> settled;
        if (!client_lock) settled = TRY(settle_client_config_for_app(state, app));
        auto result = switch_provider_in_map(state, app, id, providers);
        settled.reset();
        return result;
    };
    auto result = run();
    switch_log_outcome(app_key, id, result);
    return result;
}

} // namespace quvix::services::provider
