#include "clients/codex/history/migrations.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "clients/codex/codex_config.h"
#include "clients/codex/history/backup_set.h"
#include "clients/codex/history/provider_rules.h"
#include "clients/codex/history/session_rewrite.h"
#include "clients/codex/history/state_db.h"
#include "clients/codex/history/template_migration.h"
#include "clients/codex/history/toml_util.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "database/dao/providers.h"
#include "database/local_time.h"
#include "format/toml/toml_document.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include <spdlog/spdlog.h>

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;
namespace toml = format::toml;

const std::array<std::string_view, 48> KNOWN_THIRD_PARTY_PROVIDER_IDS = {
    "quvix",       "aicodemirror",
    "aicoding",    "aigocode",
    "aihubmix",    "ark_agentplan",
    "bailian",     "bailing",
    "byteplus",    "claudecn",
    "compshare",   "compshare_coding",
    "crazyrouter", "ctok",
    "cubence",     "deepseek",
    "dmxapi",      "doubaoseed",
    "eflowcode",   "etok",
    "kimi",        "lemondata",
    "longcat",     "micu",
    "minimax",     "minimax_en",
    "modelscope",  "novita",
    "nvidia",      "openrouter",
    "packycode",   "patewayai",
    "pipellm",     "qianfan_coding",
    "relaxycode",  "rightcode",
    "runapi",      "shengsuanyun",
    "siliconflow", "siliconflow_en",
    "sssaicode",   "stepfun",
    "stepfun_en",  "therouter",
    "xiaomi_mimo", "xiaomi_mimo_token_plan",
    "zhipu_glm",   "zhipu_glm_en",
};

namespace {

std::mutex g_history_mutex;

// Visits the `model_provider` item of every entry of `profiles` (tables or inline tables).
template <class F> void for_each_profile_provider(const toml::Document& document, F&& visit) {
    const toml::Item* profiles = document.root().get("profiles");
    const toml::Table* table = profiles ? profiles->table_like() : nullptr;
    if (!table) return;
    for (const toml::Entry& entry : table->entries) {
        const toml::Table* profile = entry.item.table_like();
        if (!profile) continue;
        visit(profile->get("model_provider"));
    }
}

// The live config.toml of the current Codex home; an unreadable file counts as empty.
std::string live_config_text() {
    auto text = codex::read_codex_config_toml_text();
    return text ? std::move(*text) : std::string();
}

CodexHistoryMigrationOutcome skipped(std::string reason) {
    CodexHistoryMigrationOutcome outcome;
    outcome.skip_reason = std::move(reason);
    return outcome;
}

struct MovedHistory {
    std::uint64_t files = 0;
    std::uint64_t rows = 0;
};

// Session files first, then thread rows, into one backup set.
Result<MovedHistory> move_history(const fs::path& codex_home, const std::set<std::string>& sources,
                                  std::string_view target, const fs::path& backup_set_dir) {
    MovedHistory moved;
    moved.files = TRY(migrate_codex_session_files(codex_home, sources, target, backup_set_dir));
    moved.rows = TRY(migrate_codex_state_db_bucket(codex_home, sources, target, backup_set_dir));
    return moved;
}

} // namespace

std::unique_lock<std::mutex> lock_codex_history() { return std::unique_lock(g_history_mutex); }

std::optional<std::string_view> known_third_party_provider_id(std::string_view text) {
    for (std::string_view id : KNOWN_THIRD_PARTY_PROVIDER_IDS)
        if (core::text::eq_ignore_ascii_case(id, text)) return id;
    return std::nullopt;
}

bool is_known_third_party_provider_id(std::string_view text) { return known_third_party_provider_id(text).has_value(); }

std::optional<std::string> read_codex_model_provider(std::string_view config_toml_text) {
    auto document = parse_codex_toml(config_toml_text);
    if (!document) return std::nullopt;
    if (auto provider = toml_item_string(document->root().get("model_provider"))) {
        std::string value = trimmed(*provider);
        if (!value.empty()) return value;
    }
    return std::string("openai");
}

bool codex_toml_has_provider_table(const toml::Document& document, std::string_view id) {
    const toml::Item* providers = document.root().get("model_providers");
    if (!providers || !providers->is_table()) return false;
    const toml::Item* entry = providers->table->get(id);
    return entry && entry->is_table();
}

void add_referenced_provider_id(std::set<std::string>& ids, const toml::Document& document, const toml::Item* value) {
    auto text = toml_item_string(value);
    if (!text) return;
    std::string id = trimmed(*text);
    if (id.empty() || !is_known_third_party_provider_id(id) || !codex_toml_has_provider_table(document, id)) return;
    ids.insert(std::move(id));
}

std::set<std::string> collect_referenced_third_party_ids(const toml::Document& document) {
    std::set<std::string> ids;
    add_referenced_provider_id(ids, document, document.root().get("model_provider"));
    for_each_profile_provider(document,
                              [&](const toml::Item* value) { add_referenced_provider_id(ids, document, value); });
    return ids;
}

void add_known_provider_id(std::set<std::string>& ids, std::string_view text) {
    std::string id = trimmed(text);
    if (is_known_third_party_provider_id(id)) ids.insert(std::move(id));
}

std::string history_migration_completed_at() {
    const auto now = std::chrono::system_clock::now();
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const auto nanos = static_cast<long long>(((since_epoch % 1000000000) + 1000000000) % 1000000000);
    std::string fraction;
    if (nanos % 1000000 == 0) {
        if (nanos != 0) fraction = fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        fraction = fmt::format(".{:06}", nanos / 1000);
    } else {
        fraction = fmt::format(".{:09}", nanos);
    }
    return database::format_utc_time(now, "%Y-%m-%dT%H:%M:%S") + fraction + "+00:00";
}

Result<CodexHistoryMigrationOutcome> run_codex_third_party_history_bucket_migration(database::DatabaseHandle& db) {
    const settings::AppSettings snapshot = settings::read_settings_snapshot();
    if (snapshot.local_migrations && snapshot.local_migrations->codex_third_party_history_provider_bucket_v1 &&
        snapshot.local_migrations->codex_third_party_history_provider_bucket_v1->scanned_history_files)
        return skipped("already_migrated");

    const auto providers = TRY(database::dao::query_providers_of_app(db, "codex"));
    std::set<std::string> sources;
    for (const auto& [id, provider] : providers) {
        if (is_official_codex_provider(provider)) continue;
        add_known_provider_id(sources, provider.id);
        const std::optional<std::string> config = provider_config_toml(provider);
        if (!config) continue;
        auto document = parse_codex_toml(*config);
        if (!document) continue;
        for (const std::string& referenced : collect_referenced_third_party_ids(*document))
            add_known_provider_id(sources, referenced);
        // Providers written under "quvix" or "custom" say in their entry's name which
        // service they stand for.
        auto top = toml_item_string(document->root().get("model_provider"));
        if (!top) continue;
        const std::string key = trimmed(*top);
        if (key != "quvix" && key != "custom") continue;
        const toml::Item* table = document->root().get("model_providers");
        if (!table || !table->is_table()) continue;
        const toml::Item* entry = table->table->get(key);
        if (!entry || !entry->is_table()) continue;
        auto name = toml_item_string(entry->table->get("name"));
        if (!name) continue;
        const std::string display = trimmed(*name);
        if (auto known = known_third_party_provider_id(display))
            sources.insert(std::string(*known));
        else if (display == "E-FlowCode")
            sources.insert("eflowcode");
    }

    settings::CodexThirdPartyHistoryProviderBucketMigration record;
    record.target_provider_id = "custom";
    record.scanned_history_files = true;
    CodexHistoryMigrationOutcome outcome;
    if (sources.empty()) {
        record.completed_at = history_migration_completed_at();
        TRY_VOID(settings::set_codex_third_party_history_bucket_marker(record));
        return skipped("no_third_party_provider_ids");
    }

    const fs::path backup_set = new_history_backup_dir(kProviderMigrationBackupSetName);
    const fs::path codex_home = codex::get_codex_config_dir();
    const MovedHistory moved = TRY(move_history(codex_home, sources, "custom", backup_set));

    record.completed_at = history_migration_completed_at();
    record.source_provider_ids.assign(sources.begin(), sources.end());
    record.migrated_jsonl_files = moved.files;
    record.migrated_state_rows = moved.rows;
    TRY_VOID(settings::set_codex_third_party_history_bucket_marker(record));
    outcome.source_ids = record.source_provider_ids;
    outcome.migrated_jsonl_files = moved.files;
    outcome.migrated_state_rows = moved.rows;
    return outcome;
}

Result<CodexHistoryMigrationOutcome> run_codex_legacy_official_history_bucket_migration() {
    auto lock = lock_codex_history();
    const fs::path codex_home = codex::get_codex_config_dir();
    const std::string home_text = normalize_codex_dir_text(codex_home);
    if (settings::has_codex_legacy_official_history_bucket_marker_for_dir(home_text))
        return skipped("already_migrated");

    const std::string text = live_config_text();
    if (auto document = parse_codex_toml(text)) {
        bool in_use = false;
        auto check = [&](const toml::Item* value) {
            if (auto provider = toml_item_string(value); provider && trimmed(*provider) == "quvix-official")
                in_use = true;
        };
        check(document->root().get("model_provider"));
        for_each_profile_provider(*document, check);
        if (in_use) return skipped("legacy_route_in_use");
    }
    for (const fs::path& path : codex_state_db_paths(codex_home, text)) {
        std::error_code ec;
        if (fs::exists(path, ec) && !ec && !is_codex_state_db_lockable(path)) return skipped("state_db_unlockable");
    }

    const std::set<std::string> sources{"quvix-official"};
    const fs::path backup_set = new_history_backup_dir(kProviderMigrationBackupSetName);
    const MovedHistory moved = TRY(move_history(codex_home, sources, "openai", backup_set));

    settings::CodexLegacyOfficialHistoryBucketMigration record;
    record.completed_at = history_migration_completed_at();
    record.target_provider_id = "openai";
    record.migrated_jsonl_files = moved.files;
    record.migrated_state_rows = moved.rows;
    record.codex_config_dir = home_text;
    TRY_VOID(settings::set_codex_legacy_official_history_bucket_marker(record));
    CodexHistoryMigrationOutcome outcome;
    outcome.source_ids = {"quvix-official"};
    outcome.migrated_jsonl_files = moved.files;
    outcome.migrated_state_rows = moved.rows;
    return outcome;
}

Result<CodexHistoryMigrationOutcome> run_codex_official_history_unify_migration() {
    {
        const settings::AppSettings snapshot = settings::read_settings_snapshot();
        if (!snapshot.unify_codex_session_history) return skipped("unify_toggle_off");
        if (snapshot.unify_codex_migrate_existing != true) return skipped("stock_migration_not_requested");
    }
    auto lock = lock_codex_history();
    const fs::path codex_home = codex::get_codex_config_dir();
    const std::string home_text = normalize_codex_dir_text(codex_home);
    const std::string text = live_config_text();

    auto document = parse_codex_toml(text);
    if (!document) return skipped("live_not_unified");
    auto live_provider = toml_item_string(document->root().get("model_provider"));
    if (!live_provider || trimmed(*live_provider) != "custom") return skipped("live_not_unified");

    const std::optional<std::uint64_t> official_threads = count_codex_threads_for_provider(codex_home, text, "openai");
    if (!official_threads) {
        // Without a state database only the session files can still change; a recorded run
        // for this home already moved them.
        if (settings::has_codex_official_history_unify_marker_for_dir(home_text)) return skipped("already_migrated");
    } else if (*official_threads == 0) {
        return skipped("nothing_to_migrate");
    }

    const std::set<std::string> sources{"openai"};
    const fs::path backup_set = new_history_backup_dir(kUnifyBackupSetName);
    const MovedHistory moved = TRY(move_history(codex_home, sources, "custom", backup_set));
    TRY_VOID(write_history_backup_meta(backup_set, home_text));

    settings::CodexOfficialHistoryUnifyMigration record;
    record.completed_at = history_migration_completed_at();
    record.target_provider_id = "custom";
    record.migrated_jsonl_files = moved.files;
    record.migrated_state_rows = moved.rows;
    record.codex_config_dir = home_text;
    const bool stored = TRY(settings::record_codex_official_history_unify_marker(record));

    CodexHistoryMigrationOutcome outcome;
    outcome.source_ids = {"openai"};
    outcome.migrated_jsonl_files = moved.files;
    outcome.migrated_state_rows = moved.rows;
    if (!stored) outcome.skip_reason = "toggle_disabled_during_migration";
    return outcome;
}

void run_codex_history_migrations_task(database::DatabaseHandle& db) {
    auto log = core::log::log_target("quvix_lib");
    if (auto r = run_codex_third_party_history_bucket_migration(db); !r)
        log->warn("✗ Codex history provider bucket migration failed: {}", r.error().display());
    else if (r->skip_reason)
        log->debug("○ Codex history provider bucket migration skipped: {}", *r->skip_reason);
    else
        log->info("✓ Codex history provider bucket migration completed: sources={}, jsonl_files={}, state_rows={}",
                  r->source_ids.size(), r->migrated_jsonl_files, r->migrated_state_rows);

    if (auto r = run_codex_provider_template_migration(db); !r)
        log->warn("✗ Codex provider template bucket migration failed: {}", r.error().display());
    else if (r->skip_reason)
        log->debug("○ Codex provider template bucket migration skipped: {}", *r->skip_reason);
    else if (!r->migrated_provider_ids.empty())
        log->info("✓ Codex provider template bucket migration completed: providers={}",
                  r->migrated_provider_ids.size());

    if (auto r = run_codex_legacy_official_history_bucket_migration(); !r)
        log->warn("✗ Codex legacy official history bucket migration failed: {}", r.error().display());
    else if (r->skip_reason)
        log->debug("○ Codex legacy official history bucket migration skipped: {}", *r->skip_reason);
    else
        log->info("✓ Codex legacy official history bucket migration completed: jsonl_files={}, state_rows={}",
                  r->migrated_jsonl_files, r->migrated_state_rows);

    if (auto r = run_codex_official_history_unify_migration(); !r)
        log->warn("✗ Codex official history unify migration failed: {}", r.error().display());
    else if (r->skip_reason)
        log->debug("○ Codex official history unify migration skipped: {}", *r->skip_reason);
    else
        log->info("✓ Codex official history unify migration completed: jsonl_files={}, state_rows={}",
                  r->migrated_jsonl_files, r->migrated_state_rows);
}

std::optional<CodexHistorySplit> compute_codex_history_split(const std::optional<std::string>& previous_bucket,
                                                             std::string_view new_config_text) {
    if (settings::is_unify_codex_session_history_enabled()) return std::nullopt;
    const std::optional<std::string> current = read_codex_model_provider(new_config_text);
    if (!previous_bucket || !current) return std::nullopt;
    auto is_bucket = [](const std::string& id) { return id == "openai" || id == "custom"; };
    if (!is_bucket(*previous_bucket) || !is_bucket(*current) || *previous_bucket == *current) return std::nullopt;
    auto count = count_codex_threads_for_provider(codex::get_codex_config_dir(), new_config_text, *previous_bucket);
    if (!count || *count == 0) return std::nullopt;
    return CodexHistorySplit{*previous_bucket, *current, *count};
}

} // namespace quvix::clients::codex::history
