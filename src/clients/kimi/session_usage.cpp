#include "clients/kimi/session_usage.h"

#include <limits>
#include <optional>
#include <vector>

#include "clients/kimi/paths.h"
#include "clients/kimi/wire_parser.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "network/hmac.h"

namespace quvix::clients::kimi {

namespace {

namespace fs = std::filesystem;
using database::CostDecimal;
using database::SessionSyncResult;
using database::TokenCounts;

struct KimiUsageEntry {
    std::string request_id;
    TokenCounts counts;
    Json meta;
    std::int64_t time_ms = 0;
};

const Json* ku_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* ku_text(const Json& object, std::string_view key) {
    const Json* v = ku_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::uint32_t ku_count(const Json& usage, std::string_view key) {
    const Json* v = ku_member(usage, key);
    if (!v || !v->is_number_unsigned()) return 0;
    const auto n = v->get<std::uint64_t>();
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

std::int64_t ku_add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The usage entry of a line, when it is one of the agent's usage lines.
std::optional<KimiUsageEntry> ku_usage_entry(const Json& line, bool main_agent) {
    const std::string* type = ku_text(line, "type");
    if (!type) return std::nullopt;
    Json meta;
    const Json* usage = nullptr;
    if (main_agent) {
        if (*type != "agent.message.appended" && *type != "human.agent.message.appended") return std::nullopt;
        const Json* message = ku_member(line, "message");
        if (!message) return std::nullopt;
        const Json* inner = ku_member(*message, "message");
        const std::string* role = inner ? ku_text(*inner, "role") : nullptr;
        if (!role || *role != "assistant") return std::nullopt;
        const Json* m = ku_member(*message, "meta");
        meta = m ? *m : Json(nullptr);
        usage = ku_member(meta, "usage");
    } else {
        if (*type != "context.append_loop_event") return std::nullopt;
        const Json* event = ku_member(line, "event");
        const std::string* inner_type = event ? ku_text(*event, "type") : nullptr;
        if (!inner_type || *inner_type != "step.end") return std::nullopt;
        usage = ku_member(*event, "usage");
        const Json* id = ku_member(*event, "messageId");
        meta = Json::object();
        meta["messageId"] = id ? *id : Json(nullptr);
        meta["model"] = Json{{"provider", "subagent"}};
    }
    if (!usage || !usage->is_object()) return std::nullopt;
    const Json* time = ku_member(line, "time");
    auto time_ms = time ? kimi_time_ms(*time) : std::nullopt;
    if (!time_ms) return std::nullopt;
    KimiUsageEntry entry;
    entry.counts = {ku_count(*usage, "inputOther"), ku_count(*usage, "output"), ku_count(*usage, "inputCacheRead"),
                    ku_count(*usage, "inputCacheCreation"), 0};
    if (entry.counts.input == 0 && entry.counts.output == 0 && entry.counts.cache_read == 0 &&
        entry.counts.cache_creation == 0)
        return std::nullopt;
    const std::string* message_id = ku_text(meta, "messageId");
    const std::string id = message_id && !message_id->empty() ? *message_id : network::sha256_hex(line.dump());
    const Json* model = ku_member(meta, "model");
    const std::string* provider = model ? ku_text(*model, "provider") : nullptr;
    entry.request_id = "kimi:" + (provider ? *provider : std::string("unknown")) + ":" + id;
    entry.meta = std::move(meta);
    entry.time_ms = *time_ms;
    return entry;
}

struct KimiLogRead {
    KimiWireParser parser;
    std::vector<KimiUsageEntry> entries;
    std::int64_t bytes = 0;
};

Result<KimiLogRead> ku_read_log(const fs::path& path, bool main_agent, const std::string& agent) {
    std::ifstream file = TRY(shared::open_session_file(path));
    shared::SessionFileReader reader = TRY(shared::new_session_file_reader(path, std::move(file)));
    KimiLogRead read{main_agent ? kimi_wire_parser_new(std::nullopt) : kimi_wire_parser_new(agent), {}, 0};
    for (;;) {
        auto next = reader.next_line();
        if (!next) return std::unexpected(AppError::io_context(core::text::path_to_text(path), next.error()));
        if (!*next || !(*next)->complete) break;
        const shared::SessionLine& line = **next;
        read.bytes = static_cast<std::int64_t>(reader.consumed());
        if (line.oversized || !shared::json_nesting_within(line.text)) continue;
        Json parsed = Json::parse(line.text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        kimi_wire_feed(read.parser, parsed);
        if (auto entry = ku_usage_entry(parsed, main_agent)) read.entries.push_back(std::move(*entry));
    }
    return read;
}

enum class KimiRowOutcome : std::uint8_t { Imported, Skipped };

Result<KimiRowOutcome> ku_write_entry(database::Connection& conn, const KimiWireParser& parser,
                                      const KimiUsageEntry& entry, const std::string& session_id) {
    const std::string model = kimi_message_model(parser, entry.meta).value_or("unknown");
    const auto timing = kimi_message_timing(parser, entry.meta);
    const auto added_ledger =
        conn.execute("INSERT OR IGNORE INTO session_usage_dedup (data_source, request_id, semantic_id, has_entry_id) "
                     "VALUES ('kimi_session', ?1, ?1, 1)",
                     entry.request_id);
    if (!added_ledger) return std::unexpected(database::db_error("写入 Kimi 用量去重账本失败: ", added_ledger.error()));
    const std::int64_t new_latency = timing ? timing->latency : 0;
    if (*added_ledger > 0) {
        const auto costs = compute_kimi_costs(conn, model, entry.counts, CostDecimal::from_int(1));
        std::int64_t created_ms = entry.time_ms;
        if (timing && timing->start) created_ms = std::min(created_ms, ku_add_saturating(*timing->start, new_latency));
        const std::optional<std::int64_t> first = timing ? timing->first_token : std::nullopt;
        auto added = conn.execute(
            "INSERT OR IGNORE INTO proxy_request_logs (\n"
            "            request_id, provider_id, app_type, model, request_model, input_tokens, output_tokens, "
            "cache_read_tokens, cache_creation_tokens,\n"
            "            input_cost_usd, output_cost_usd, cache_read_cost_usd, cache_creation_cost_usd, "
            "total_cost_usd,\n"
            "            latency_ms, first_token_ms, status_code, session_id, provider_type, is_streaming, "
            "cost_multiplier, created_at, data_source, input_token_semantics\n"
            "        ) VALUES (?1, '_kimi_session', 'kimi', ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?15, ?16, "
            "200, ?12, 'kimi_session', 1, '1', ?13, 'kimi_session', ?14)",
            entry.request_id, model, std::int64_t{entry.counts.input}, std::int64_t{entry.counts.output},
            std::int64_t{entry.counts.cache_read}, std::int64_t{entry.counts.cache_creation}, costs[0], costs[1],
            costs[2], costs[3], costs[4], session_id, created_ms / 1000, std::int64_t{2}, new_latency, first);
        if (!added) return std::unexpected(database::db_error("插入 Kimi 会话用量失败: ", added.error()));
        return KimiRowOutcome::Imported;
    }

    auto stmt = conn.prepare("SELECT model, cost_multiplier, latency_ms, first_token_ms, created_at FROM "
                             "proxy_request_logs\n         WHERE request_id = ?1 AND app_type = 'kimi' AND "
                             "data_source = 'kimi_session'");
    const auto read_failed = [](const database::SqlError& e) {
        return std::unexpected(database::db_error("读取已入库的 Kimi 会话用量失败: ", e));
    };
    if (!stmt) return read_failed(stmt.error());
    if (auto b = stmt->bind(1, entry.request_id); !b) return read_failed(b.error());
    auto row = stmt->step();
    if (!row) return read_failed(row.error());
    if (!*row) return KimiRowOutcome::Skipped;
    auto stored_model = stmt->text(0);
    auto stored_multiplier = stmt->text(1);
    auto stored_latency = stmt->integer(2);
    auto stored_first = stmt->optional_integer(3);
    auto stored_created = stmt->integer(4);
    if (!stored_model) return read_failed(stored_model.error());
    if (!stored_multiplier) return read_failed(stored_multiplier.error());
    if (!stored_latency) return read_failed(stored_latency.error());
    if (!stored_first) return read_failed(stored_first.error());
    if (!stored_created) return read_failed(stored_created.error());
    stmt->reset();

    const bool model_changed = model != *stored_model && model != "unknown";
    const std::optional<std::int64_t> new_first = timing ? timing->first_token : std::nullopt;
    std::int64_t latency = 0;
    if (new_latency <= 0) {
        latency = *stored_latency;
    } else if (new_first) {
        latency = new_latency;
    } else if (*stored_first) {
        latency = *stored_latency;
    } else {
        latency = new_latency;
    }
    std::optional<std::int64_t> first = new_first ? new_first : *stored_first;
    if (first && *first > latency) first.reset();
    std::int64_t created_at = *stored_created;
    if (timing && timing->start)
        created_at = std::min(entry.time_ms, ku_add_saturating(*timing->start, latency)) / 1000;
    if (!model_changed && latency == *stored_latency && first == *stored_first && created_at == *stored_created)
        return KimiRowOutcome::Skipped;

    if (model_changed) {
        const CostDecimal multiplier = CostDecimal::parse(*stored_multiplier).value_or(CostDecimal::from_int(1));
        const auto costs = compute_kimi_costs(conn, model, entry.counts, multiplier);
        auto updated =
            conn.execute("UPDATE proxy_request_logs SET model = ?2, request_model = ?2,\n"
                         "             input_cost_usd = ?3, output_cost_usd = ?4, cache_read_cost_usd = ?5,\n"
                         "             cache_creation_cost_usd = ?6, total_cost_usd = ?7\n"
                         "             WHERE request_id = ?1 AND app_type = 'kimi' AND data_source = "
                         "'kimi_session'",
                         entry.request_id, model, costs[0], costs[1], costs[2], costs[3], costs[4]);
        if (!updated) return std::unexpected(database::db_error("更新 Kimi 会话模型失败: ", updated.error()));
    }
    auto timed = conn.execute("UPDATE proxy_request_logs SET latency_ms = ?2, first_token_ms = ?3, created_at = ?4\n"
                              "         WHERE request_id = ?1 AND app_type = 'kimi' AND data_source = 'kimi_session'",
                              entry.request_id, latency, first, created_at);
    if (!timed) return std::unexpected(database::db_error("更新 Kimi 会话耗时失败: ", timed.error()));
    return KimiRowOutcome::Imported;
}

Result<SessionSyncResult> ku_import_log(database::DatabaseHandle& db, const fs::path& path, const std::string& key,
                                        std::int64_t modified, const std::string& session_id,
                                        const std::string& agent) {
    KimiLogRead read = TRY(ku_read_log(path, agent == "main", agent));
    SessionSyncResult counts;
    counts.files_scanned = 1;
    auto lock = TRY(db.lock());
    database::Connection& conn = lock.conn();
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun)
        return std::unexpected(database::db_error("启动 Kimi 用量导入事务失败: ", begun.error()));
    const auto run = [&]() -> Result<void> {
        for (const auto& entry : read.entries) {
            const KimiRowOutcome outcome = TRY(ku_write_entry(conn, read.parser, entry, session_id));
            database::bump(outcome == KimiRowOutcome::Imported ? counts.imported : counts.skipped);
        }
        TRY_VOID(database::save_line_cursor(conn, key, modified, read.bytes));
        if (auto committed = conn.exec("COMMIT"); !committed)
            return std::unexpected(database::db_error("提交 Kimi 用量导入事务失败: ", committed.error()));
        return {};
    };
    if (auto done = run(); !done) {
        (void)conn.exec("ROLLBACK");
        return std::unexpected(done.error());
    }
    return counts;
}

void ku_entries(const fs::path& dir, const auto& visit) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) visit(it->path());
}

} // namespace

std::array<std::string, 5> compute_kimi_costs(database::Connection& conn, std::string_view model,
                                              const TokenCounts& counts, const CostDecimal& multiplier) {
    auto prices = database::lookup_model_prices(conn, model);
    if (!prices) return {"0", "0", "0", "0", "0"};
    const auto cost =
        database::compute_request_cost(counts, *prices, multiplier, database::app_counts_cache_in_input("kimi"));
    return {cost.input.to_string(), cost.output.to_string(), cost.cache_read.to_string(),
            cost.cache_creation.to_string(), cost.total.to_string()};
}

Result<SessionSyncResult> import_kimi_session_usage(database::DatabaseHandle& db, const fs::path& sessions) {
    SessionSyncResult result;
    // Every cursor of every client is read at once: a home without Kimi Code's sessions folder
    // reads none.
    std::error_code missing;
    if (!fs::is_directory(sessions, missing)) return result;
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    ku_entries(sessions, [&](const fs::path& group) {
        ku_entries(group, [&](const fs::path& session) {
            ku_entries(session / "agents", [&](const fs::path& agent_dir) {
                const fs::path log = agent_dir / "wire.jsonl";
                std::error_code ec;
                if (!fs::is_regular_file(fs::status(log, ec)) || ec) return;
                const auto size = fs::file_size(log, ec);
                if (ec) return;
                const auto time = ec ? fs::file_time_type{} : fs::last_write_time(log, ec);
                const std::int64_t modified = ec ? 0 : database::modified_nanos(time);
                const std::string key = "kimi:" + log.string();
                auto found = cursors.find(key);
                if (found != cursors.end() && found->second.last_modified == modified &&
                    found->second.last_line_offset == static_cast<std::int64_t>(size))
                    return;
                auto outcome = ku_import_log(db, log, key, modified, core::text::path_to_text(session.filename()),
                                             core::text::path_to_text(agent_dir.filename()));
                if (!outcome) {
                    result.errors.push_back("Kimi Code session " + log.string() + ": " + outcome.error().display());
                    return;
                }
                database::merge_sync_counts(result, *outcome);
            });
        });
    });
    return result;
}

Result<SessionSyncResult> import_kimi_session_usage(database::DatabaseHandle& db) {
    return import_kimi_session_usage(db, kimi::get_kimi_code_home_dir() / "sessions");
}

} // namespace quvix::clients::kimi
