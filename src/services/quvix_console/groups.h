#pragma once
// The account's groups: fetched from the console with the pricing table (and, when a group's
// model family is still unknown, the account's model list), merged into one list, and kept
// for 30 seconds per console and access token. Also the shared rules about group names.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/quvix_groups/group_record.h"
#include "records/quvix_groups/group_rules.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

inline constexpr const char* kUnresolvedPlatform = "quvix_unresolved";

using records::quvix_groups::QuvixGroup;

Json quvix_group_to_json(const QuvixGroup& group);
// The web interface sends groups back under the same keys; none when the shape is wrong.
core::codec::ReadResult<QuvixGroup> quvix_group_from_json(const Json& value);

// Groups of the account, merged and sorted by name; served from the cache while fresh.
Result<std::vector<QuvixGroup>> fetch_quvix_groups_with_pricing(const StoredQuvixSession& session);
// The merge of the groups reply and the pricing reply, without defaults, sorted by name.
// `account_models` (the account's model list reply) is asked for only when a group's family
// is still unknown; nothing leaves such groups unresolved.
std::vector<QuvixGroup> read_quvix_groups_with_pricing(const Json& groups_reply, const Json& pricing,
                                                       const std::function<std::optional<Json>()>& account_models);
// list_quvix_account_groups: the stored session's groups as JSON.
Result<Json> list_quvix_account_groups();

// ---- the merge, step by step ------------------------------------------------------------

void parse_quvix_group_map(const Json& reply, std::vector<QuvixGroup>& groups);
void collect_quvix_group_entries(const Json& value, std::vector<QuvixGroup>& groups);
std::optional<QuvixGroup> parse_quvix_group_entry(const Json& value);
void merge_quvix_pricing_into_groups(std::vector<QuvixGroup>& groups, const Json& pricing);
using PricingGroupModels = std::map<std::string, std::vector<std::string>>;
void collect_pricing_group_models(const Json& value, PricingGroupModels& map);
void fill_codex_auto_group(std::vector<QuvixGroup>& groups);
void enrich_unresolved_quvix_groups(std::vector<QuvixGroup>& groups, const std::vector<std::string>& account_models);

std::vector<std::string> read_model_name_list(const Json* value);
std::vector<std::string> read_group_name_list(const Json* value);
// The same list into `out`, which it replaces (keeping its room).
void read_group_name_list(const Json* value, std::vector<std::string>& out);
std::optional<double> json_number_or_numeric_text(const Json* value);

std::int64_t quvix_group_id_from_name(std::string_view name);
bool is_quvix_default_group_name(std::string_view name);
using records::quvix_groups::classify_quvix_group_label;
using records::quvix_groups::classify_quvix_models_platform;
bool is_unresolved_quvix_group(const QuvixGroup& group);
bool is_quvix_image_group(const QuvixGroup& group);

namespace detail {
// The group list last fetched, for 30 s per account; groups_testing.h forgets it.
struct GroupsCache {
    std::mutex lock; // held across a whole fetch
    std::optional<std::string> key;
    std::chrono::steady_clock::time_point fetched_at;
    std::vector<QuvixGroup> groups;
};
GroupsCache& quvix_groups_cache();
} // namespace detail

} // namespace quvix::services::quvix_console
