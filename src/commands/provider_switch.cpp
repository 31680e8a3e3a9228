#include "commands/provider_switch.h"

#include <exception>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "clients/opencode/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/state_db.h"
#include "clients/opencode/omo_config.h"
#include "config/atomic_write.h"
#include "clients/claude/paths.h"
#include "config/paths.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/gemini/gemini_env.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/config_file.h"
#include "clients/kimi/official_accounts.h"
#include "clients/kimi/provider_settings.h"
#include "core/log/live_log.h"
#include "format/jsonc_document.h"
#include "clients/mcode/mcode_config.h"
#include "clients/opencode/config_document.h"
#include "clients/opencode/provider_entries.h"
#include "platform/process.h"
#include "clients/predicates.h"
#include "clients/dsh/dsh_rows.h"
#include "clients/kimi/kimi_lock.h"
#include "services/provider/live_settings.h"
#include "clients/omp/omp_providers.h"
#include "clients/pi/pi_providers.h"
#include "services/provider/resync.h"
#include "settings/accessors.h"
#include "core/text/unicode.h"

namespace quvix {

namespace services::provider {

namespace {

std::shared_ptr<spdlog::logger> provider_cmd_log() { return live::live_logger(std::string(kProviderLogTarget)); }

AppError provider_cmd_no_database() { return AppError::database("数据库未打开"); }

bool provider_cmd_is_history_bucket(std::string_view bucket) { return bucket == "openai" || bucket == "custom"; }

std::optional<std::string> provider_cmd_codex_bucket() {
    auto text = codex_config::read_codex_config_toml_text();
    if (!text) return std::nullopt;
    return codex_history::read_codex_model_provider(*text);
}

} // namespace

Result<SwitchResult> switch_provider_command(const store::AppState& state, AppType app, const std::string& id) {
    // The bucket before the switch; a failure here only leaves the hint out.
    std::optional<std::string> before;
    if (app == AppType::Codex) before = provider_cmd_codex_bucket();
    SwitchResult result = TRY(switch_provider_for_app(state, app, id));
    if (app != AppType::Codex || settings::is_unify_codex_session_history_enabled() || !before) return result;
    auto after_text = codex_config::read_codex_config_toml_text();
    if (!after_text) return result;
    auto after = codex_history::read_codex_model_provider(*after_text);
    if (!after || *after == *before || !provider_cmd_is_history_bucket(*before) ||
        !provider_cmd_is_history_bucket(*after))
        return result;
    auto threads =
        codex_history::count_codex_threads_for_provider(codex_config::get_codex_config_dir(), *after_text, *before);
    if (threads && *threads > 0) result.codexHistorySplit = CodexHistorySplit{*before, *after, *threads};
    return result;
}

// ---- current provider and lists ------------------------------------------------------------------

Result<std::string> current_provider_id_for_app(const store::AppState& state, AppType app) {
    switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop:
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::Grokbuild:
    case AppType::Agy: {
        auto id = TRY(get_current_provider_for_app(state, app));
        return id.value_or("");
    }
    case AppType::Kimi: {
        // Kimi's current provider is the one behind its default model in `config.toml`; the
        // managed group deploys under one fixed id, which stands for the group's card.
        std::string id = TRY(kimi_config::get_current_kimi_provider_id());
        if (id != "quvix-kimi") return id;
        auto current = TRY(load_current_provider_record(state, app));
        if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
        return id;
    }
    case AppType::Copilot: {
        // A file of the CLI that cannot be read means "no current provider" to the page.
        auto id = copilot_config::current_copilot_provider_id();
        if (!id) {
            provider_cmd_log()->warn("读取 GitHub Copilot CLI 默认模型失败: {}", id.error().display());
            return std::string();
        }
        return id->value_or("");
    }
    default: {
        auto current = TRY(load_current_provider_record(state, app));
        if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
        return std::string();
    }
    }
}

Result<bool> is_current_provider(const store::AppState& state, AppType app, const std::optional<std::string>& id) {
    auto current = TRY(get_current_provider_for_app(state, app));
    if (id) return current && *current == *id;
    return !current.has_value();
}

namespace {

// The stored providers brought in line with the client's own file: entries only in the file
// join the list, every provider's settings and name follow its live entry, and the membership
// flag records whether the file holds it.
Result<ProviderList> provider_cmd_refresh_from_live(const store::AppState& state, const std::string& app_key,
                                                    const Json& live,
                                                    const std::function<void(Provider&)>& normalize = {}) {
    auto stored = TRY(database::dao::query_providers_of_app(*state.db, app_key));
    auto live_name = [](const Json& entry) -> std::optional<std::string> {
        if (!entry.is_object()) return std::nullopt;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
    };
    for (auto it = live.begin(); it != live.end(); ++it) {
        bool known = false;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) known = true;
        if (known) continue;
        Provider added;
        added.id = it.key();
        added.name = live_name(it.value()).value_or(it.key());
        added.settingsConfig = it.value();
        stored.emplace_back(it.key(), std::move(added));
    }
    for (auto& [id, provider] : stored) {
        auto entry = live.find(id);
        const bool in_live = entry != live.end();
        if (in_live) {
            if (auto name = live_name(*entry)) provider.name = *name;
            provider.settingsConfig = *entry;
        }
        ensure_provider_meta(provider).liveConfigManaged = in_live;
        if (normalize) normalize(provider);
        TRY_VOID(database::dao::upsert_provider_row(*state.db, app_key, provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

// The stored Copilot providers brought in line with providers.json. A file that cannot be
// read leaves the list as stored; a row is written only when its settings or membership
// changed.
Result<ProviderList> provider_cmd_refresh_copilot(const store::AppState& state) {
    auto stored = TRY(database::dao::query_providers_of_app(*state.db, "copilot"));
    auto live = copilot_config::copilot_settings_by_provider();
    if (!live) {
        provider_cmd_log()->warn("Could not refresh Copilot providers.json: {}", live.error().display());
        return stored;
    }
    for (auto it = live->begin(); it != live->end(); ++it) {
        bool known = false;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) known = true;
        if (known) continue;
        Provider added;
        added.id = it.key();
        added.name = it.key();
        added.settingsConfig = it.value();
        stored.emplace_back(it.key(), std::move(added));
    }
    for (auto& [id, provider] : stored) {
        const Json before = provider.settingsConfig;
        // -1: no flag recorded.
        const int was_live = provider.meta && provider.meta->liveConfigManaged ? *provider.meta->liveConfigManaged : -1;
        if (provider.category != quvix::provider::kOfficialCategory)
            if (auto normal = copilot_config::normalize_copilot_provider_settings(provider.settingsConfig))
                provider.settingsConfig = std::move(*normal);
        bool in_live = false;
        auto entry = live->find(id);
        if (!quvix::provider::is_official_or_without_provider_block(provider) && entry != live->end()) {
            auto member = [&](const char* key) {
                auto found = entry->find(key);
                return found == entry->end() ? Json(nullptr) : *found;
            };
            provider.settingsConfig["provider"] = member("provider");
            provider.settingsConfig["models"] = member("models");
            in_live = true;
        }
        ensure_provider_meta(provider).liveConfigManaged = in_live;
        if (provider.settingsConfig == before && was_live == static_cast<int>(in_live)) continue;
        TRY_VOID(
            database::dao::upsert_provider_row(*state.db, "copilot", provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

} // namespace

Result<ProviderList> collect_live_provider_ids(const store::AppState& state, AppType app) {
    auto client_lock = lock_client_config_for_app(state, app);
    if (!state.db) return provider_cmd_no_database();
    const std::string app_key(app_type_as_str(app));
    switch (app) {
    case AppType::Mcode:
        return provider_cmd_refresh_from_live(state, app_key, TRY(mcode_config::read_mcode_live_config()));
    case AppType::Kimi:
        // Account labels live in the Kimi sign-in's store, which this build does not keep:
        // official cards are named from their ids.
        return provider_cmd_refresh_from_live(
            state, app_key, TRY(kimi_config::read_kimi_live_config()),
            [](Provider& provider) { kimi_config::normalize_kimi_official_provider_record(provider, std::nullopt); });
    case AppType::Dsh:
        // Profiles created since the last write (a new `headless` patch, say) are filled
        // first, so the list below reflects what every profile now holds.
        if (auto synced = resync_hooks().sync_dsh_harness_profiles(state); !synced)
            provider_cmd_log()->warn("Initializing DeepSeek Harness profiles failed: {}", synced.error().display());
        return provider_cmd_refresh_from_live(state, app_key, TRY(dsh_config::read_dsh_live_providers()));
    case AppType::Copilot:
        return provider_cmd_refresh_copilot(state);
    case AppType::Pi:
        return list_pi_providers_synced(state);
    case AppType::Omp:
        return list_omp_providers_synced(state);
    default:
        return database::dao::query_providers_of_app(*state.db, app_key);
    }
}

Result<void> add_provider_to_live(const store::AppState& state, AppType app, const std::string& id) {
    auto client_lock = lock_client_config_for_app(state, app);
    if (app == AppType::Kimi) {
        if (!state.db) return provider_cmd_no_database();
        auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, "kimi"));
        if (!stored) return provider_not_found_error(id);
        TRY_VOID(resolve_kimi_provider_credentials(stored->settingsConfig));
        ensure_provider_meta(*stored).liveConfigManaged = true;
        return add_kimi_provider_locked(id, stored->settingsConfig, state, *stored);
    }
    if (app == AppType::Copilot) return apply_copilot_provider_to_live(state, id);
    return AppError::invalid_input(fmt::format("{} adds providers through switch", app_type_as_str(app)));
}

namespace {

// Step 3 of a removal: the stored row (if any) is no longer in the live file.
Result<void> provider_cmd_mark_removed(const store::AppState& state, AppType app, const std::string& id) {
    const std::string app_key(app_type_as_str(app));
    auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, app_key));
    if (!stored) return {};
    ensure_provider_meta(*stored).liveConfigManaged = false;
    return database::dao::upsert_provider_row(*state.db, app_key, *stored, database::dao::ReplaceEndpoints::No);
}

Result<void> provider_cmd_remove_omo(const store::AppState& state, const Provider& provider) {
    const auto& variant = provider.category == "omo-slim" ? common_config::kOmoSlimVariant : common_config::kOmoVariant;
    TRY_VOID(database::dao::unmark_provider_current_in_category(*state.db, "opencode", provider.id, variant.category));
    auto current = TRY(database::dao::query_current_provider_in_category(*state.db, "opencode", variant.category));
    if (current) return common_config::write_omo_config_from_provider(*current, variant);
    return common_config::write_omo_config(variant, std::nullopt);
}

} // namespace

Result<void> remove_provider_from_live(const store::AppState& state, AppType app, const std::string& id) {
    auto client_lock = lock_client_config_for_app(state, app);
    if (!is_additive_app(app))
        return AppError::message(fmt::format("App {} does not support remove from live config", app_type_as_str(app)));
    if (!state.db) return provider_cmd_no_database();
    switch (app) {
    case AppType::Opencode: {
        auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, "opencode"));
        if (stored && (stored->category == "omo" || stored->category == "omo-slim"))
            return provider_cmd_remove_omo(state, *stored);
        TRY_VOID(remove_provider_from_app_live(state, app, id));
        return provider_cmd_mark_removed(state, app, id);
    }
    case AppType::Openclaw:
    case AppType::Hermes:
    case AppType::Mcode:
        TRY_VOID(remove_provider_from_app_live(state, app, id));
        return provider_cmd_mark_removed(state, app, id);
    case AppType::Kimi:
        return remove_kimi_provider_from_live_locked(id, state);
    case AppType::Dsh:
        return remove_dsh_provider_from_live(state, id);
    case AppType::Copilot: {
        auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, "copilot"));
        if (stored && quvix::provider::is_official_or_without_provider_block(*stored))
            return AppError::localized("copilot.switch.unsupported",
                                       "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                                       "GitHub Copilot CLI official cards are not enabled; use Open terminal to start "
                                       "one");
        return copilot_config::remove_copilot_provider_from_live(id, state);
    }
    case AppType::Pi:
        return remove_pi_provider_from_live(state, id);
    case AppType::Omp:
        return remove_omp_provider_from_live(state, id);
    default:
        // DeepSeek Harness removes through a writer of its own.
        return remove_provider_from_app_live(state, app, id);
    }
}

} // namespace services::provider

namespace {

// ---- OpenCode's default model -----------------------------------------------------------------------
// Read and written through OpenCode's client module, which keeps every other byte of the file.

Result<std::optional<std::string>> provider_cmd_get_opencode_model() {
    Json value = TRY(opencode_config::read_opencode_config_value());
    if (auto model = value.find("model"); model != value.end() && model->is_string())
        return std::optional<std::string>(model->get<std::string>());
    return std::optional<std::string>{};
}

Result<void> provider_cmd_set_opencode_model(const std::string& model) {
    std::string trimmed(text::trim_white_space(model));
    auto slash = trimmed.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == trimmed.size())
        return AppError::invalid_input(fmt::format("OpenCode model must be \"<provider>/<model>\": {}", trimmed));
    (void)TRY(opencode_config::edit_opencode_config([&](Json& root) -> Result<void> {
        root["model"] = trimmed;
        return {};
    }));
    return {};
}

Result<std::vector<std::string>> provider_cmd_opencode_provider_ids() {
    auto entries = TRY(opencode_config::list_opencode_live_provider_entries());
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries) ids.push_back(entry.id);
    return ids;
}

// ---- command plumbing --------------------------------------------------------------------------------

const store::AppState* provider_cmd_state(CommandContext& ctx) { return ctx.app.try_state<store::AppState>(); }

Result<AppType> provider_cmd_app_arg(CommandContext& ctx) {
    auto name = TRY(ctx.args().get<std::string>("app"));
    return parse_app_type(name);
}

// Runs the body on the blocking pool; a task that does not complete answers `join_prefix`
// followed by the cause.
template <class F> CommandOutcome provider_cmd_blocking(CommandContext& ctx, std::string_view join_prefix, F&& body) {
    try {
        return run_blocking(ctx.app, std::forward<F>(body));
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string(join_prefix) + e.what()));
    }
}

// A task command taking `app` and `id`.
void provider_cmd_add_app_id(CommandTable& table, std::string name, std::string join_prefix,
                             std::function<Result<Json>(const store::AppState&, AppType, const std::string&)> body) {
    table.add(CommandEntry{
        std::move(name), CommandKind::Task, true, [join_prefix, body](CommandContext& ctx) -> CommandOutcome {
            auto app = provider_cmd_app_arg(ctx);
            if (!app) return fail_with(app.error());
            auto id = ctx.args().get<std::string>("id");
            if (!id) return fail_with(id.error());
            const store::AppState* state = provider_cmd_state(ctx);
            if (!state) return std::unexpected(Json("应用状态不可用"));
            return provider_cmd_blocking(ctx, join_prefix,
                                         [&]() -> CommandOutcome { return to_outcome(body(*state, *app, *id)); });
        }});
}

// A task command taking `app`.
void provider_cmd_add_app(CommandTable& table, std::string name, std::string join_prefix,
                          std::function<Result<Json>(const store::AppState&, AppType)> body) {
    table.add(CommandEntry{
        std::move(name), CommandKind::Task, true, [join_prefix, body](CommandContext& ctx) -> CommandOutcome {
            auto app = provider_cmd_app_arg(ctx);
            if (!app) return fail_with(app.error());
            const store::AppState* state = provider_cmd_state(ctx);
            if (!state) return std::unexpected(Json("应用状态不可用"));
            return provider_cmd_blocking(ctx, join_prefix,
                                         [&]() -> CommandOutcome { return to_outcome(body(*state, *app)); });
        }});
}

} // namespace

void register_provider_switch_commands(CommandTable& table) {
    provider_cmd_add_app_id(table, "switch_provider", "供应商切换任务执行失败: ",
                            [](const store::AppState& state, AppType app, const std::string& id) -> Result<Json> {
                                return services::provider::switch_result_to_json(
                                    TRY(services::provider::switch_provider_command(state, app, id)));
                            });
    provider_cmd_add_app(table, "get_current_provider",
                         "读取当前供应商任务失败: ", [](const store::AppState& state, AppType app) -> Result<Json> {
                             return Json(TRY(services::provider::current_provider_id_for_app(state, app)));
                         });
    provider_cmd_add_app(table, "get_providers",
                         "读取供应商列表任务失败: ", [](const store::AppState& state, AppType app) -> Result<Json> {
                             auto list = TRY(services::provider::collect_live_provider_ids(state, app));
                             // One pass: a keyed insert per provider would search the
                             // object each time and grow with the square of the list.
                             codec::ObjectBuilder out;
                             for (const auto& [id, provider] : list)
                                 out.set(id, codec::Codec<Provider>::write(provider));
                             return out.take();
                         });
    provider_cmd_add_app_id(table, "add_provider_to_live_config", "供应商添加到应用任务失败: ",
                            [](const store::AppState& state, AppType app, const std::string& id) -> Result<Json> {
                                TRY_VOID(services::provider::add_provider_to_live(state, app, id));
                                return Json(true);
                            });
    provider_cmd_add_app_id(table, "remove_provider_from_live_config", "供应商从应用移除任务失败: ",
                            [](const store::AppState& state, AppType app, const std::string& id) -> Result<Json> {
                                TRY_VOID(services::provider::remove_provider_from_live(state, app, id));
                                return Json(true);
                            });
    // Closes the Codex desktop application with its child processes; nothing is started again.
    table.add(CommandEntry{"restart_codex", CommandKind::BuiltIn, true, [](CommandContext&) -> CommandOutcome {
                               auto killed = platform::kill_processes_by_image_name("Codex.exe");
                               if (!killed)
                                   return std::unexpected(Json("关闭 Codex 失败: " + killed.error().display()));
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{"read_live_provider_settings", CommandKind::InPlace, true,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto app = provider_cmd_app_arg(ctx);
                               if (!app) return fail_with(app.error());
                               return to_outcome(services::provider::read_live_settings(*app));
                           }});
    table.add(
        CommandEntry{"get_opencode_default_model", CommandKind::InPlace, true, [](CommandContext&) -> CommandOutcome {
                         auto model = provider_cmd_get_opencode_model();
                         if (!model) return fail_with(model.error());
                         return *model ? Json(**model) : Json(nullptr);
                     }});
    table.add(CommandEntry{"set_opencode_default_model", CommandKind::InPlace, true,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto model = ctx.args().get<std::string>("model");
                               if (!model) return fail_with(model.error());
                               return to_outcome(provider_cmd_set_opencode_model(*model));
                           }});
    table.add(CommandEntry{"get_opencode_live_provider_ids", CommandKind::InPlace, true,
                           [](CommandContext&) -> CommandOutcome {
                               auto ids = provider_cmd_opencode_provider_ids();
                               if (!ids) return fail_with(ids.error());
                               return Json(*ids);
                           }});
}

} // namespace quvix
