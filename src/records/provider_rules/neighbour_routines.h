#pragma once
// Small list routines that features of other areas are built on: labels, keys, query
// pairs, audit entries and one enumeration's written form. Each is the rule its feature
// follows, kept here as a pure function (no files, database or network) so the feature can
// call it and tests can hold it to its rule. Grouped by the feature they serve.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/mcp_skill.h"

namespace quvix::records::provider_rules {

// ---- start-up and system integration ---------------------------------------------------

struct RunningProcess {
    std::string image_name;
    std::uint32_t pid = 0;
};
// "<image> (PID <pid>)" for each, in the listing's order.
std::vector<std::string> running_instance_labels(const std::vector<RunningProcess>& processes);

// A proxy text read from the system: tabs become spaces; characters below U+0020 and from
// U+007F to U+009F are dropped; everything else (non-ASCII included) stays.
std::string sanitize_system_proxy_text(std::string_view text);

// The audit entry of one provider the Gemini credential scrub changed: {"id", "removedKeys"},
// the names of the old `env` entries the new `env` lacks, in the old order.
Json gemini_scrub_audit_entry(std::string_view id, const Json& old_settings, const Json& new_settings);

// ---- provider live application -----------------------------------------------------------

// The servers enabled for DeepSeek Harness, id -> server specification, in stored order.
core::codec::OrderedMap<Json> dsh_enabled_mcp_servers(const std::vector<McpServer>& servers);

// ---- Claude Desktop configuration ----------------------------------------------------------

// ["enterpriseConfig", name] for each name, in order.
std::vector<std::vector<std::string>> claude_desktop_enterprise_paths(const std::vector<std::string>& names);

// ---- session usage ingestion ---------------------------------------------------------------

// The smallest integer among the `time` and `time0` entries of the object frames, starting
// from `start`; integers beyond i64, floats, strings and other types are ignored.
std::int64_t earliest_frame_time(const Json& frames, std::int64_t start);

// ---- usage statistics ----------------------------------------------------------------------

// "'<key>'" for each canonical app key, for an SQL list of values.
std::vector<std::string> quoted_sql_app_keys(const std::vector<std::string>& keys);

// ---- signed vendor queries and S3 signing ----------------------------------------------------

// Keeps A-Z, a-z, 0-9, "-", ".", "_", "~"; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode_strict(std::string_view text);
// "<name>=<value>", both percent-encoded, in the order given.
std::vector<std::string> encode_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// ---- Kimi sign-in ------------------------------------------------------------------------------

enum class KimiRegion : std::uint8_t { MainlandCn, Global };
std::string_view kimi_region_name(KimiRegion region); // "mainland-cn", "global"
Json kimi_region_to_json(KimiRegion region);

// ---- Quvix account -------------------------------------------------------------------------------

// The string `id`s of the object elements of a JSON list.
std::set<std::string> console_key_ids(const Json& list);

// ---- Quvix client deployment ---------------------------------------------------------------------

// The provider's `models` map re-keyed as "<prefix>/<model>" (the entry's `model` string, or
// the empty text); values unchanged, order kept, a later duplicate replacing the earlier
// value in the earlier place.
Json rekey_models_with_prefix(const Json& models, std::string_view prefix);
// "'<name>' { exit <code> }" for each pair, in order.
std::vector<std::string> powershell_exit_clauses(const std::vector<std::pair<std::string, int>>& table);
// Each text trimmed and ASCII-lower-cased; the empty text stays.
std::set<std::string> normalized_name_set(const std::vector<std::string>& names);

// ---- deep links ------------------------------------------------------------------------------------

// OpenCode model map from a link's names: trimmed, blanks skipped, one entry per name, each
// {"name": <trimmed>}.
Json opencode_models_from_link(const std::vector<std::string>& names);

// ---- session readers -------------------------------------------------------------------------------

struct CodexSessionItem {
    bool is_message = false; // the kind that carries a text
    std::optional<std::string> id;
    std::string text;
    std::optional<std::string> preview;
    Json rest; // what the other kinds carry, copied unchanged
    bool operator==(const CodexSessionItem&) const = default;
};
// Message items with an id get "<base>#<offset + place + 1>" and the preview `summarize`
// gives of their text; other items are copied unchanged.
std::vector<CodexSessionItem>
renumber_codex_session_items(const std::vector<CodexSessionItem>& items, std::string_view base_id, std::uint64_t offset,
                             const std::function<std::string(std::string_view)>& summarize);

// ---- tray ---------------------------------------------------------------------------------------------

struct TrayMenuItem {
    std::string id;
    std::string label;
    bool operator==(const TrayMenuItem&) const = default;
};
struct TrayFailedApp {
    std::string app_key;
    std::string display_name;
    std::string reason;
};
// `label_of(display name, reason)` is the tray's localized failure text; a reason over 60
// characters keeps 59 followed by "…".
std::vector<TrayMenuItem>
tray_failed_app_items(const std::vector<TrayFailedApp>& apps,
                      const std::function<std::string(std::string_view, std::string_view)>& label_of);

struct TrayProvider {
    std::string name;
    std::optional<std::string> detail;
};
// The trimmed name (over 32 characters: 31 and "…"); names shared by several providers get
// " · <detail>" or " #<n>" (n counted among that name, from 1).
std::vector<std::string> tray_provider_labels(const std::vector<TrayProvider>& providers);

// ---- tool installation ----------------------------------------------------------------------------------

// "\"${SHELL:-sh}\" <option> '<command>'", with " 2>/dev/null" while the option's position
// is below `quiet_below`.
std::vector<std::string> shell_probe_commands(const std::vector<std::string>& options, std::string_view command,
                                              std::size_t quiet_below);

} // namespace quvix::records::provider_rules
