#pragma once
// Provider rows and their custom endpoints, the current-provider flags and the sort
// order. Every operation holds the connection lock for its whole duration; multi-row
// writes run in one deferred transaction that is rolled back on failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/dao/provider_records.h"
#include "database/database.h"

namespace quvix::database::dao {

// Insertion-ordered: the order of the list read.
using ProviderList = std::vector<std::pair<std::string, Provider>>;

// The app argument is the app's canonical key ("claude", "codex" ...).
Result<ProviderList> query_providers_of_app(DatabaseHandle& db, std::string_view app);
Result<std::optional<Provider>> query_provider_by_id(DatabaseHandle& db, std::string_view id, std::string_view app);
Result<std::unordered_set<std::string>> query_provider_ids_of_app(DatabaseHandle& db, std::string_view app);

// The sort_index column is a signed 64-bit integer: a larger position would be stored wrapped
// to a negative one, which no later read of the app accepts. Refused with "sortIndex out of
// range" before anything is written.
Result<void> check_sort_index_fits(const std::optional<std::uint64_t>& sort_index);

enum class ReplaceEndpoints : std::uint8_t { No, Yes };
Result<void> upsert_provider_row(DatabaseHandle& db, std::string_view app, const Provider& provider,
                                 ReplaceEndpoints replace_endpoints);
Result<void> delete_provider_row(DatabaseHandle& db, std::string_view app, std::string_view id);
Result<void> update_provider_settings_config(DatabaseHandle& db, std::string_view app, std::string_view id,
                                             const Json& settings);
Result<void> insert_provider_endpoint(DatabaseHandle& db, std::string_view app, std::string_view provider_id,
                                      std::string_view url);
Result<void> delete_provider_endpoint(DatabaseHandle& db, std::string_view app, std::string_view provider_id,
                                      std::string_view url);

// ---- current flags and sort order ---------------------------------------------------------

Result<void> mark_provider_current(DatabaseHandle& db, std::string_view app, std::string_view id);
Result<void> clear_current_provider_flag(DatabaseHandle& db, std::string_view app);
Result<std::optional<std::string>> query_current_provider_id(DatabaseHandle& db, std::string_view app);
// Every row of the app flagged current, in id order: one at most while the flags keep their
// rule, more in a database written elsewhere.
Result<std::vector<std::string>> query_current_provider_ids(DatabaseHandle& db, std::string_view app);
Result<void> mark_provider_current_in_category(DatabaseHandle& db, std::string_view app, std::string_view id,
                                               std::string_view category);
Result<void> unmark_provider_current_in_category(DatabaseHandle& db, std::string_view app, std::string_view id,
                                                 std::string_view category);
Result<bool> is_provider_current_in_category(DatabaseHandle& db, std::string_view app, std::string_view id,
                                             std::string_view category);
Result<std::optional<Provider>> query_current_provider_in_category(DatabaseHandle& db, std::string_view app,
                                                                   std::string_view category);
Result<std::int64_t> next_provider_sort_index(DatabaseHandle& db, std::string_view app);
Result<void> update_provider_sort_indexes(DatabaseHandle& db, std::string_view app,
                                          const std::vector<quvix::ProviderSortUpdate>& updates);
Result<bool> app_has_providers(DatabaseHandle& db, std::string_view app);
// Whether no app has any provider row: a first run.
Result<bool> providers_table_is_empty(DatabaseHandle& db);

} // namespace quvix::database::dao
