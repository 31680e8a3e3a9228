#pragma once
// The one-time moves of Codex history between provider buckets, recorded per Codex home in
// the device settings (`localMigrations`):
//  - third-party bucket: sessions and threads under known third-party ids go to "custom";
//  - legacy official bucket: "quvix-official" goes to "openai";
//  - official unify: "openai" goes to "custom" while unification is on and the user asked
//    for existing history to move too.
// Plus the history hint of a Codex switch, and the lock that keeps the unify migration, the
// legacy migration and the restore apart.
//
// States of a migration: not recorded (runs at every start) -> recorded (skipped). A failed
// or skipped run writes no record (except "no_third_party_provider_ids"), so it runs again;
// it then finds already moved history in the target bucket and moves only what is left.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::database {
class DatabaseHandle;
}
namespace quvix::format::toml {
class Document;
struct Item;
} // namespace quvix::format::toml

namespace quvix::clients::codex::history {

extern const std::array<std::string_view, 48> KNOWN_THIRD_PARTY_PROVIDER_IDS;

struct CodexHistoryMigrationOutcome {
    std::vector<std::string> source_ids; // ascending
    std::optional<std::string> skip_reason;
    std::uint64_t migrated_jsonl_files = 0;
    std::uint64_t migrated_state_rows = 0;
    bool operator==(const CodexHistoryMigrationOutcome&) const = default;
};

// The hint a Codex switch returns when threads stay behind in the other bucket: the record of
// every switch result, written with it.

// The process-wide lock of the history operations that may run at the same time (the
// unify migration from start-up and from a settings change, the legacy migration, the
// restore, the clean-up of Codex backups). A plain mutex: taking it never fails, also
// after a holder ended with an error.
std::unique_lock<std::mutex> lock_codex_history();

bool is_known_third_party_provider_id(std::string_view text);
// The listed (lower-case) form of a known id matched ignoring ASCII case.
std::optional<std::string_view> known_third_party_provider_id(std::string_view text);

// None when the text is not TOML; else the top-level `model_provider` trimmed when it is a
// string with content, else "openai".
std::optional<std::string> read_codex_model_provider(std::string_view config_toml_text);

// The top-level `model_providers` is a standard table holding a standard table under `id`.
bool codex_toml_has_provider_table(const format::toml::Document& document, std::string_view id);
void add_referenced_provider_id(std::set<std::string>& ids, const format::toml::Document& document,
                                const format::toml::Item* value);
// Known third-party ids that the top-level or a profile's `model_provider` names and that
// have their own table in `model_providers`.
std::set<std::string> collect_referenced_third_party_ids(const format::toml::Document& document);
void add_known_provider_id(std::set<std::string>& ids, std::string_view text);

// Completion time in UTC, RFC 3339 with "+00:00" and the shortest exact fraction (0/3/6/9).
std::string history_migration_completed_at();

Result<CodexHistoryMigrationOutcome> run_codex_third_party_history_bucket_migration(database::DatabaseHandle& db);
Result<CodexHistoryMigrationOutcome> run_codex_legacy_official_history_bucket_migration();
Result<CodexHistoryMigrationOutcome> run_codex_official_history_unify_migration();

// The start-up task: third-party bucket, provider template, legacy official, official unify,
// each logged; a failure of one does not stop the next. Runs on a blocking worker.
void run_codex_history_migrations_task(database::DatabaseHandle& db);

// The history hint of a switch: `previous_bucket` read before the switch, `new_config_text`
// the live config.toml after it. None unless both buckets are "openai"/"custom", they
// differ, unification is off and threads are left under the previous bucket.
std::optional<CodexHistorySplit> compute_codex_history_split(const std::optional<std::string>& previous_bucket,
                                                             std::string_view new_config_text);

} // namespace quvix::clients::codex::history
