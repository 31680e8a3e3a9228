#pragma once
// Prompts per client app, saved profiles, and the active profile of each profile scope
// (settings keys `current_profile_id_<scope>`). Each operation holds the connection lock
// for its whole duration; no transaction is used.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "records/prompt.h"

namespace quvix::database::dao {

// The stored row is the record itself.
using Prompt = quvix::Prompt;

struct ProfileRow {
    std::string id;
    std::string name;
    std::string payload; // the profile's JSON, stored and returned unchanged
    std::optional<std::int64_t> sort_order;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> updated_at;
    bool operator==(const ProfileRow&) const = default;
};

// Ordered by created_at, then id.
using PromptList = std::vector<std::pair<std::string, Prompt>>;

Result<PromptList> query_prompts_of_app(DatabaseHandle& db, std::string_view app);
// One prompt of the app, or none; a save reads only the row it replaces, never the whole list.
Result<std::optional<Prompt>> query_prompt_of_app(DatabaseHandle& db, std::string_view app, std::string_view id);
// Whether a prompt of the app other than `id` is enabled.
Result<bool> other_prompt_enabled(DatabaseHandle& db, std::string_view app, std::string_view id);
// The id of the first prompt in list order whose content equals `content` byte for byte.
Result<std::optional<std::string>> query_prompt_id_by_content(DatabaseHandle& db, std::string_view app,
                                                              std::string_view content);
Result<void> upsert_prompt_row(DatabaseHandle& db, std::string_view app, const Prompt& prompt);
Result<void> delete_prompt_row(DatabaseHandle& db, std::string_view app, std::string_view id);
// Every prompt of the list stored under `app` in one deferred transaction: all or none.
Result<void> upsert_prompt_rows(DatabaseHandle& db, std::string_view app, const PromptList& prompts);
// True when the whole table, every app together, holds no row (the first start's import asks).
Result<bool> is_prompts_table_empty(DatabaseHandle& db);

Result<std::vector<ProfileRow>> query_all_profiles(DatabaseHandle& db);
Result<std::optional<ProfileRow>> query_profile_by_id(DatabaseHandle& db, std::string_view id);
Result<void> upsert_profile_row(DatabaseHandle& db, const ProfileRow& row);
Result<bool> delete_profile_row(DatabaseHandle& db, std::string_view id);
// Scopes: "claude", "claude-desktop", "codex".
Result<std::optional<std::string>> read_current_profile_id(DatabaseHandle& db, std::string_view scope);
Result<void> write_current_profile_id(DatabaseHandle& db, std::string_view scope,
                                      const std::optional<std::string>& profile_id);

} // namespace quvix::database::dao
