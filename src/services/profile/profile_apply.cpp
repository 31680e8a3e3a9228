// Applying a saved profile to one scope. Forgiving by design: something the profile names that
// no longer exists, or one change that fails, becomes a warning and the rest still applies;
// only a missing profile, an unreadable payload or a failed database read or marker write
// stops the operation.

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/dao/skills.h"
#include "services/profile/profile.h"
#include "services/provider/switch.h"

namespace quvix::services::profile {

namespace {

using ChangeFn = std::function<Result<void>(const std::string& id, bool enabled)>;

// Steps 7 and 8 of the apply: missing ids first, then the changes, each failure a warning.
void profile_apply_enabled(const std::vector<std::pair<std::string, bool>>& present,
                           const std::vector<std::string>& wanted, std::string_view app_key, std::string_view kind,
                           const ChangeFn& change, std::vector<std::string>& warnings) {
    // The whole plan is worked out from the two lists before the first change runs, so what one
    // change does to the stored state cannot alter which others are made.
    EnabledChangesPlan plan = plan_enabled_changes(present, wanted);
    for (const auto& id : plan.missing)
        warnings.push_back(fmt::format("[{}] {} '{}' no longer exists, skipped", app_key, kind, id));
    // A failed change does not end the loop: with three changes of which the second fails, the
    // first and third are still made and one warning is added.
    for (const auto& [id, enabled] : plan.changes)
        if (auto changed = change(id, enabled); !changed)
            warnings.push_back(fmt::format("[{}] toggle {} '{}' -> {} failed: {}", app_key, kind, id, enabled,
                                           changed.error().display()));
}

// An error comes back only when one of the two lookups fails. A provider that is gone and a switch
// that fails both end in a warning and a successful return, so the caller goes on to the MCP
// servers, skills and prompt.
Result<void> profile_apply_provider(const app::AppState& state, database::DatabaseHandle& db, AppType app,
                                    const std::string& provider_id, std::vector<std::string>& warnings) {
    const std::string_view app_key = app_type_as_str(app);
    auto providers = TRY(database::dao::query_providers_of_app(db, app_key));
    const bool exists =
        std::any_of(providers.begin(), providers.end(), [&](const auto& entry) { return entry.first == provider_id; });
    if (!exists) {
        warnings.push_back(fmt::format("[{}] provider '{}' no longer exists, skipped", app_key, provider_id));
        return {};
    }
    // Switching to the provider that is already current would redo its side effects (live
    // files, MCP re-synchronisation) for nothing.
    auto current = TRY(clients::shared::get_current_provider_for_app(state, app));
    // With no current provider the optional is empty and the switch goes ahead.
    if (current && *current == provider_id) return {};
    auto switched = provider::switch_provider_for_app(state, app, provider_id);
    if (!switched) {
        warnings.push_back(
            fmt::format("[{}] switch provider '{}' failed: {}", app_key, provider_id, switched.error().display()));
        return {};
    }
    // A switch that succeeded can still carry warnings of its own; they join the caller's list
    // behind those already there.
    for (auto& warning : switched->warnings) warnings.push_back(std::move(warning));
    return {};
}

// The id has two meanings here: a non-empty one names the prompt to enable, an empty one means
// that the scope had no prompt when it was saved. A profile that recorded nothing about prompts
// does not reach this function, because the caller skips it.
Result<void> profile_apply_prompt(const app::AppState& state, database::DatabaseHandle& db, AppType app,
                                  const std::string& prompt_id, const ProfileClientServices& services,
                                  std::vector<std::string>& warnings) {
    const std::string_view app_key = app_type_as_str(app);
    auto prompts = TRY(database::dao::query_prompts_of_app(db, app_key));
    if (!prompt_id.empty()) {
        auto it = std::find_if(prompts.begin(), prompts.end(), [&](const auto& e) { return e.first == prompt_id; });
        if (it == prompts.end()) {
            warnings.push_back(fmt::format("[{}] prompt '{}' no longer exists, skipped", app_key, prompt_id));
        } else if (!it->second.enabled) {
            // A prompt whose stored flag is already set is left as it is, without a call to the
            // service.
            if (auto enabled = services.enable_prompt_for_app(state, app, prompt_id); !enabled)
                warnings.push_back(
                    fmt::format("[{}] enable prompt '{}' failed: {}", app_key, prompt_id, enabled.error().display()));
        }
        return {};
    }
    // The profile recorded "no prompt": clear every enabled one, calling nothing when none is.
    const bool any_enabled =
        std::any_of(prompts.begin(), prompts.end(), [](const auto& e) { return e.second.enabled; });
    if (!any_enabled) return {};
    // The list is asked of the service instead of reusing the rows read above, because each entry
    // is handed back whole in the save below and has to carry the content the service currently
    // reports.
    auto listed = services.get_prompts_for_app(state, app);
    if (!listed) {
        warnings.push_back(fmt::format("[{}] read prompts failed: {}", app_key, listed.error().display()));
        return {};
    }
    // Each enabled prompt is saved by itself with its flag off; one that fails becomes a warning
    // and the next is still tried.
    for (auto& [id, prompt] : *listed) {
        if (!prompt.enabled) continue;
        prompt.enabled = false;
        if (auto saved = services.upsert_prompt_for_app(state, app, id, prompt); !saved)
            warnings.push_back(
                fmt::format("[{}] disable prompt '{}' failed: {}", app_key, id, saved.error().display()));
    }
    return {};
}

} // namespace

// Compares what exists with what the profile wants and reports only the differences. With present
// a on, b off, c on and wanted b, d, the changes are a off, b on, c off, and d is missing. Changes
// keep the order of `present`, missing ids that of `wanted`. Nothing is called or stored here.
EnabledChangesPlan plan_enabled_changes(const std::vector<std::pair<std::string, bool>>& present,
                                        const std::vector<std::string>& wanted) {
    EnabledChangesPlan plan;
    for (const auto& [id, enabled] : present) {
        // Wanting is plain membership in the list, so an id that is not listed is wanted off; an
        // empty list turns off whatever is on.
        const bool want = std::find(wanted.begin(), wanted.end(), id) != wanted.end();
        if (want != enabled) plan.changes.emplace_back(id, want);
    }
    // An id listed twice in `wanted` and absent from `present` is reported twice.
    for (const auto& id : wanted) {
        const bool exists =
            std::any_of(present.begin(), present.end(), [&](const auto& entry) { return entry.first == id; });
        if (!exists) plan.missing.push_back(id);
    }
    return plan;
}

// The order is: save the profile being left, load the new one, then provider, MCP servers, skills,
// prompt, and the marker last. On success the result is the list of warnings, so a caller has to
// look at it to learn whether everything was applied.
Result<std::vector<std::string>> apply_profile_payload(const app::AppState& state, const std::string& id,
                                                       ProfileScope scope) {
    auto& db = *TRY(app::require_database(state));
    const std::string_view scope_text = profile_scope_text(scope);
    const AppType app = profile_scope_app(scope);
    const std::string_view app_key = app_type_as_str(app);
    std::vector<std::string> warnings;

    // Autosave: the profile being left takes the present state of the scope, so switching
    // between profiles never loses what changed since the last switch.
    auto marker = TRY(database::dao::read_current_profile_id(db, scope_text));
    // Applying the profile that is already current skips the autosave. Otherwise the present state
    // would overwrite the saved one first, and the apply would have nothing left to restore.
    if (marker && *marker != id) {
        if (auto saved = update_profile_record(state, *marker, std::nullopt, true, scope); !saved)
            warnings.push_back(
                fmt::format("autosave profile '{}' before switch failed: {}", *marker, saved.error().display()));
    }

    // Read after the autosave, so an unknown id is noticed only once the profile being left has
    // been saved; no provider, server, skill or prompt has been touched by then.
    auto row = TRY(database::dao::query_profile_by_id(db, id));
    if (!row) return AppError::invalid_input("Profile not found: " + id);
    auto payload = core::codec::read_profile_payload_text(row->payload);
    if (!payload) return AppError::config("解析 profile payload 失败: " + payload.error().text());

    // This only adds a warning. Parts with no recorded value are skipped below and the marker is
    // still written.
    if (!payload_has_scope_data(*payload, scope))
        warnings.push_back(fmt::format("no {} configuration captured in this project yet; marked as current without "
                                       "changes (it will be saved automatically when you switch away)",
                                       scope_text));

    // An absent value means that the profile recorded nothing for this part, and the part is left
    // alone. The provider goes before the MCP servers because its switch can re-synchronise them;
    // the toggles below then have the last word.
    if (const auto& provider_id = payload->providers.at(scope))
        TRY_VOID(profile_apply_provider(state, db, app, *provider_id, warnings));

    const ProfileClientServices services = profile_client_services();
    // An absent list and an empty one differ: absent skips the servers, while empty is a recorded
    // "none" and turns off each server now enabled for this client.
    if (const auto& wanted = payload->mcp.at(scope)) {
        // Read after the provider switch, so the flags compared are those the switch left behind.
        auto servers = TRY(database::dao::query_all_mcp_servers(db));
        std::vector<std::pair<std::string, bool>> present;
        present.reserve(servers.size());
        for (const auto& [server_id, server] : servers)
            present.emplace_back(server_id, mcp_apps_is_enabled(server.apps, app));
        profile_apply_enabled(
            present, *wanted, app_key, "MCP",
            [&](const std::string& server_id, bool enabled) {
                return services.set_mcp_server_enabled_for_app(state, server_id, app, enabled);
            },
            warnings);
    }
    // Works as for the servers, with the flags taken from each skill's own set of clients.
    if (const auto& wanted = payload->skills.at(scope)) {
        auto skills = TRY(database::dao::query_all_skills(db));
        std::vector<std::pair<std::string, bool>> present;
        present.reserve(skills.size());
        for (const auto& [skill_id, skill] : skills)
            present.emplace_back(skill_id, mcp_apps_is_enabled(skill.apps, app));
        profile_apply_enabled(
            present, *wanted, app_key, "skill",
            [&](const std::string& skill_id, bool enabled) {
                return services.toggle_skill_for_app(state, skill_id, app, enabled);
            },
            warnings);
    }
    if (const auto& prompt_id = payload->prompts.at(scope))
        TRY_VOID(profile_apply_prompt(state, db, app, *prompt_id, services, warnings));

    // Written last, so an error return above leaves the marker at the profile that was current
    // before, although changes made up to then stay. Warnings do not hold it back.
    TRY_VOID(database::dao::write_current_profile_id(db, scope_text, id));
    return warnings;
}

void emit_profile_applied(app::Application& app, const app::AppState& state, const std::string& id,
                          ProfileScope scope) {
    auto log = core::log::log_target(kProfileLogTarget);
    const AppType client = profile_scope_app(scope);
    // Stays empty when there is no database, when the lookup fails or when no provider is current;
    // the event is sent in each of these cases with an empty `providerId`.
    std::string provider_id;
    if (state.db)
        if (auto current = clients::shared::get_current_provider_for_app(state, client); current && *current)
            provider_id = **current;
    // The shell's sink may throw when the page side is gone; an event that cannot be sent
    // does not undo an apply that has already happened.
    try {
        // The outer braces of the value make one JSON object with two keys.
        app.events().emit("provider-switched",
                          Json{{"appType", std::string(app_type_as_str(client))}, {"providerId", provider_id}});
    } catch (const std::exception& e) {
        log->error("发射 provider-switched 事件失败: {}", e.what());
    }
    // The second event has its own try block, so a failure to send the first does not keep it from
    // being sent.
    try {
        app.events().emit("profile-applied",
                          Json{{"profileId", id}, {"scope", std::string(profile_scope_text(scope))}});
    } catch (const std::exception& e) {
        log->error("发射 profile-applied 事件失败: {}", e.what());
    }
}

} // namespace quvix::services::profile
