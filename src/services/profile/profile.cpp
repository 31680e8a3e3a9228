#include "services/profile/profile.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/skills.h"
#include "services/mcp/mcp_service.h"
#include "services/prompt/prompt_service.h"
#include "services/provider/switch.h"
#include "services/skill/placement.h"

namespace quvix::services::profile {

namespace {

std::int64_t profile_now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 36 characters, lower-case, hyphenated; version 4, RFC 4122 variant.
Result<std::string> profile_new_uuid_v4() { return core::text::secret_uuid_v4(); }

// The payload as stored. An id that is not valid UTF-8 (a row written by another program)
// cannot be written as JSON text; replacing its bytes would record an id that names nothing,
// so the profile is refused instead.
Result<std::string> profile_payload_text(const ProfilePayload& payload) {
    const Json value = core::codec::write_profile_payload(payload);
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* current = pending.back();
        pending.pop_back();
        if (current->is_string() && !utf8_is_valid(current->get_ref<const std::string&>()))
            return AppError::config("序列化 profile payload 失败: invalid UTF-8 in the id " +
                                    utf8_lossy(current->get_ref<const std::string&>()));
        if (current->is_structured())
            for (const Json& child : *current) pending.push_back(&child);
    }
    return core::codec::write_profile_payload_text(payload);
}

Result<std::string> profile_trimmed_name(std::string_view name) {
    std::string trimmed(core::text::trim_white_space(name));
    if (trimmed.empty()) return AppError::invalid_input("Profile name is empty");
    return trimmed;
}

} // namespace

app::FifoMutex& profile_lock() {
    static app::FifoMutex mutex;
    return mutex;
}

// ---- snapshots ---------------------------------------------------------------------------

Result<ProfilePayload> capture_scope_snapshot(const app::AppState& state, ProfileScope scope) {
    auto& db = *TRY(app::require_database(state));
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    auto skills = TRY(database::dao::query_all_skills(db));
    const AppType app = profile_scope_app(scope);

    ProfilePayload payload;
    payload.providers.at(scope) = TRY(clients::shared::get_current_provider_for_app(state, app));
    // Claude Desktop has no MCP or skill flag, so its lists come out empty.
    std::vector<std::string> mcp;
    for (const auto& [id, server] : servers)
        if (mcp_apps_is_enabled(server.apps, app)) mcp.push_back(id);
    payload.mcp.at(scope) = std::move(mcp);
    std::vector<std::string> enabled_skills;
    for (const auto& [id, skill] : skills)
        if (mcp_apps_is_enabled(skill.apps, app)) enabled_skills.push_back(id);
    payload.skills.at(scope) = std::move(enabled_skills);

    auto prompts = TRY(database::dao::query_prompts_of_app(db, app_type_as_str(app)));
    std::string enabled_prompt; // "" records "no prompt enabled", which applying restores
    for (const auto& [id, prompt] : prompts)
        if (prompt.enabled) {
            enabled_prompt = id;
            break;
        }
    payload.prompts.at(scope) = std::move(enabled_prompt);
    return payload;
}

bool payload_has_scope_data(const ProfilePayload& payload, ProfileScope scope) {
    return payload.providers.at(scope).has_value() || payload.mcp.at(scope).has_value() ||
           payload.skills.at(scope).has_value() || payload.prompts.at(scope).has_value();
}

void replace_payload_scope(ProfilePayload& stored, const ProfilePayload& fresh, ProfileScope scope) {
    stored.providers.at(scope) = fresh.providers.at(scope);
    stored.mcp.at(scope) = fresh.mcp.at(scope);
    stored.skills.at(scope) = fresh.skills.at(scope);
    stored.prompts.at(scope) = fresh.prompts.at(scope);
}

// ---- stored profiles ------------------------------------------------------------------------

Result<ProfileRow> create_profile_record(const app::AppState& state, std::string_view name, ProfileScope scope) {
    std::string trimmed = TRY(profile_trimmed_name(name));
    auto& db = *TRY(app::require_database(state));
    ProfilePayload payload = TRY(capture_scope_snapshot(state, scope));
    const std::int64_t now = profile_now_seconds();
    std::string id = TRY(profile_new_uuid_v4());
    std::string text = TRY(profile_payload_text(payload));
    ProfileRow row{std::move(id), std::move(trimmed), std::move(text), std::nullopt, now, now};
    TRY_VOID(database::dao::upsert_profile_row(db, row));
    return row;
}

Result<ProfileRow> update_profile_record(const app::AppState& state, const std::string& id,
                                         const std::optional<std::string>& name, bool resnapshot,
                                         std::optional<ProfileScope> scope) {
    auto& db = *TRY(app::require_database(state));
    auto found = TRY(database::dao::query_profile_by_id(db, id));
    if (!found) return AppError::invalid_input("Profile not found: " + id);
    ProfileRow row = std::move(*found);
    if (name) row.name = TRY(profile_trimmed_name(*name));
    if (resnapshot) {
        if (!scope) return AppError::invalid_input("Resnapshot requires a profile scope");
        auto stored = core::codec::read_profile_payload_text(row.payload);
        if (!stored) return AppError::config("解析 profile payload 失败: " + stored.error().text());
        ProfilePayload fresh = TRY(capture_scope_snapshot(state, *scope));
        replace_payload_scope(*stored, fresh, *scope);
        row.payload = TRY(profile_payload_text(*stored));
    }
    // `created_at` and the ordering hint keep their stored values.
    row.updated_at = profile_now_seconds();
    TRY_VOID(database::dao::upsert_profile_row(db, row));
    return row;
}

Result<void> delete_profile_record(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    (void)TRY(database::dao::delete_profile_row(db, id));
    for (ProfileScope scope : kProfileScopes) {
        auto marker = TRY(database::dao::read_current_profile_id(db, profile_scope_text(scope)));
        if (marker && *marker == id)
            TRY_VOID(database::dao::write_current_profile_id(db, profile_scope_text(scope), std::nullopt));
    }
    return {};
}

Result<void> clear_current_profile(const app::AppState& state, ProfileScope scope) {
    auto& db = *TRY(app::require_database(state));
    return database::dao::write_current_profile_id(db, profile_scope_text(scope), std::nullopt);
}

Result<ProfileListing> list_profiles_with_current(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    const auto rows = TRY(database::dao::query_all_profiles(db));
    ProfileListing listing;
    std::optional<std::string>* markers[] = {&listing.current_ids.claude, &listing.current_ids.claude_desktop,
                                             &listing.current_ids.codex};
    for (std::size_t i = 0; i < kProfileScopes.size(); ++i) {
        *markers[i] = TRY(database::dao::read_current_profile_id(db, profile_scope_text(kProfileScopes[i])));
    }
    listing.profiles.reserve(rows.size());
    for (const auto& row : rows) listing.profiles.push_back(parse_profile_payload(row));
    return listing;
}

SavedProfile parse_profile_payload(const ProfileRow& row) {
    SavedProfile view{row.id, row.name, {}, row.created_at, row.updated_at};
    auto payload = core::codec::read_profile_payload_text(row.payload);
    if (payload)
        view.payload = std::move(*payload);
    else
        core::log::log_target(kProfileLogTarget)
            ->warn("解析 profile '{}' payload 失败，使用默认值: {}", row.id, payload.error().text());
    return view;
}

// ---- seams for neighbouring areas ----------------------------------------------------------------

namespace {

std::mutex& profile_services_mutex() {
    static std::mutex mutex;
    return mutex;
}

ProfileClientServices& profile_services_slot() {
    static ProfileClientServices services = default_profile_client_services();
    return services;
}

} // namespace

ProfileClientServices default_profile_client_services() {
    ProfileClientServices s;
    // Without the client's lock: the profile's application holds what it needs.
    s.set_mcp_server_enabled_for_app = [](const app::AppState& state, const std::string& id, AppType app,
                                          bool enabled) -> Result<void> {
        auto* db = TRY(app::require_database(state));
        return mcp::set_managed_mcp_server_enabled(*db, id, app, enabled);
    };
    s.toggle_skill_for_app = [](const app::AppState& state, const std::string& id, AppType app,
                                bool enabled) -> Result<void> {
        if (!state.db) return AppError::message("应用状态不可用");
        return skill::toggle_skill_for_app(*state.db, id, app, enabled);
    };
    s.enable_prompt_for_app = prompt::enable_prompt_for_app;
    s.get_prompts_for_app = prompt::list_prompts_for_app;
    s.upsert_prompt_for_app = prompt::upsert_prompt_for_app;
    return s;
}

ProfileClientServices profile_client_services() {
    std::lock_guard lock(profile_services_mutex());
    return profile_services_slot();
}

void set_profile_client_services(ProfileClientServices services) {
    std::lock_guard lock(profile_services_mutex());
    profile_services_slot() = std::move(services);
}

} // namespace quvix::services::profile
