#pragma once
// Saved profiles: capturing a client scope (current provider, enabled MCP servers and skills,
// enabled prompt) into a named snapshot, keeping the snapshots, and applying one back.
//
// The current profile of each scope is a settings row `current_profile_id_<scope>`. It is
// set only by applying a profile and removed by clearing it or deleting that profile;
// readers never check that the profile it names still exists.
//
// Every operation that changes profiles or markers runs under `profile_lock()`, held by the
// caller (the commands and the tray). Database calls lock the connection one at a time, so
// a multi-step operation is not one transaction; the profile lock is what keeps two profile
// operations from interleaving.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/fifo_mutex.h"
#include "core/result.h"
#include "database/dao/prompts.h"
#include "records/app_type.h"
#include "records/profile.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::profile {

using database::dao::ProfileRow;

inline constexpr std::string_view kProfileLogTarget = "quvix_lib::commands::profile";

// Process-wide; the commands and the tray's profile actions hold it for a whole operation.
app::FifoMutex& profile_lock();

// ---- snapshots ---------------------------------------------------------------------------

// The payload with only `scope` filled: the app's current provider (or null), the ids of the
// MCP servers and skills enabled for the app in stored order (always empty for Claude
// Desktop, which has no such flags), and the enabled prompt's id or "" when none is.
Result<ProfilePayload> capture_scope_snapshot(const app::AppState& state, ProfileScope scope);
// True when any section holds a value for the scope (an empty list or "" counts).
bool payload_has_scope_data(const ProfilePayload& payload, ProfileScope scope);
// Copies the scope's four values, absent ones included, from `fresh` over `stored`.
void replace_payload_scope(ProfilePayload& stored, const ProfilePayload& fresh, ProfileScope scope);

// ---- stored profiles ------------------------------------------------------------------------

// A new profile captured from `scope`; it does not become the scope's current profile.
Result<ProfileRow> create_profile_record(const app::AppState& state, std::string_view name, ProfileScope scope);
// Renames and/or re-captures one scope; `scope` is only used (and required) with
// `resnapshot`. Nothing is saved when any step fails.
Result<ProfileRow> update_profile_record(const app::AppState& state, const std::string& id,
                                         const std::optional<std::string>& name, bool resnapshot,
                                         std::optional<ProfileScope> scope);
// Deletes the row (a missing row is fine) and every marker naming it.
Result<void> delete_profile_record(const app::AppState& state, const std::string& id);
// Removes the scope's marker; the client is not touched.
Result<void> clear_current_profile(const app::AppState& state, ProfileScope scope);
// Every profile in stored order with the markers; a database failure as its display text.
Result<ProfileListing> list_profiles_with_current(const app::AppState& state);
// Never fails: a payload that does not read is logged and shown as the empty payload.
SavedProfile parse_profile_payload(const ProfileRow& row);

// ---- applying ------------------------------------------------------------------------------------

struct EnabledChangesPlan {
    std::vector<std::pair<std::string, bool>> changes; // (id, new flag), in present order
    std::vector<std::string> missing;                  // wanted ids that do not exist, in wanted order
    bool operator==(const EnabledChangesPlan&) const = default;
};
EnabledChangesPlan plan_enabled_changes(const std::vector<std::pair<std::string, bool>>& present,
                                        const std::vector<std::string>& wanted);

// Re-captures the scope's current profile (when another one), restores the profile's
// snapshot of the scope and makes it current. A missing provider, server, skill or prompt
// and a single failed change are warnings; a failed database read or marker write ends the
// operation with the error (changes made so far stay, the marker does not move).
Result<std::vector<std::string>> apply_profile_payload(const app::AppState& state, const std::string& id,
                                                       ProfileScope scope);
// `provider-switched` with the app's current provider and `profile-applied`. Never fails.
// The caller rebuilds the tray's menu after it: the tray sits above profiles (its actions
// apply them), so profiles do not reach up to it.
void emit_profile_applied(app::Application& app, const app::AppState& state, const std::string& id, ProfileScope scope);

// ---- seams for neighbouring areas ----------------------------------------------------------------

// The MCP, skill and prompt services that applying a profile changes the client through. Their
// areas install them when built; until then each default refuses with a clear "not supported
// yet" error, which the apply reports as that change's warning rather than pretending the
// client was changed.
struct ProfileClientServices {
    // Stores the server's flag for the app and writes it into / removes it from the client.
    std::function<Result<void>(const app::AppState&, const std::string& server_id, AppType, bool)>
        set_mcp_server_enabled_for_app;
    // Places the skill into / removes it from the client's skills directory and stores the flag.
    std::function<Result<void>(const app::AppState&, const std::string& skill_id, AppType, bool)> toggle_skill_for_app;
    // Makes the prompt the app's enabled one (prompt file and rows follow).
    std::function<Result<void>(const app::AppState&, AppType, const std::string& prompt_id)> enable_prompt_for_app;
    // The app's prompts as the prompt list command returns them.
    std::function<Result<database::dao::PromptList>(const app::AppState&, AppType)> get_prompts_for_app;
    // Saves one prompt of the app (the client's prompt file follows when it is the enabled one).
    std::function<Result<void>(const app::AppState&, AppType, const std::string& prompt_id,
                               const database::dao::Prompt&)>
        upsert_prompt_for_app;
};
ProfileClientServices default_profile_client_services();
ProfileClientServices profile_client_services();
void set_profile_client_services(ProfileClientServices services);

} // namespace quvix::services::profile
