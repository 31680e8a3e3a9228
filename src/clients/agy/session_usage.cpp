#include "clients/agy/session_usage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "clients/agy/conversation_records.h"
#include "clients/agy/transcripts.h"
#include "clients/shared/session_files.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "database/session_rows.h"
#include "database/sqlite.h"
#include "platform/fs.h"

namespace quvix::clients::agy {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using AgJson = Json;

auto ag_log() { return core::log::log_target("quvix_lib::services::session_usage_agy"); }

std::optional<std::uint64_t> ag_step_index(const AgJson& step) {
    auto it = step.find("step_index");
    if (it == step.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

} // namespace

std::uint64_t agy_transcript_step_key(const AgJson& step) {
    return ag_step_index(step).value_or(std::numeric_limits<std::uint64_t>::max());
}

namespace {

const std::string* ag_text(const AgJson& step, const char* key) {
    auto it = step.find(key);
    return it != step.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool ag_is(const AgJson& step, const char* key, std::string_view value) {
    const std::string* text = ag_text(step, key);
    return text != nullptr && *text == value;
}

bool ag_done_response(const AgJson& step) {
    return ag_is(step, "type", "PLANNER_RESPONSE") && ag_is(step, "status", "DONE") && ag_step_index(step);
}

// A count that is a whole number from 0 to the largest signed 64-bit value; 0 otherwise.
std::uint64_t ag_count(const AgJson& step, const char* key) {
    auto it = step.find(key);
    if (it == step.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : v;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    return 0;
}

// ASCII letters only, whatever the process's locale.
std::string ag_lower(std::string text) { return core::text::ascii_lower(text); }

// The length of the character at `at` (a byte that starts none counts alone), and whether it
// is white space: every kind, an ideographic or no-break space included, as the trims below.
std::size_t ag_char_at(std::string_view text, std::size_t at, bool& space) {
    const std::size_t length = std::max<std::size_t>(1, core::text::utf8_sequence_length(text, at));
    space = core::text::is_blank(text.substr(at, length));
    return length;
}

std::string_view ag_trim(std::string_view text) { return core::text::trim_white_space(text); }

bool ag_usable_model(std::string_view model) {
    const std::string_view trimmed = ag_trim(model);
    return !trimmed.empty() && ag_lower(std::string(trimmed)) != "unknown";
}

// The model the user switched to in a message, if it names one.
std::optional<std::string> ag_selected_model(std::string_view content) {
    const auto marker = content.find("Model Selection");
    if (marker == std::string_view::npos) return std::nullopt;
    const auto to = content.find(" to ", marker);
    if (to == std::string_view::npos) return std::nullopt;
    std::string_view name = content.substr(to + 4);
    for (std::string_view end : {std::string_view(". "), std::string_view("\n"), std::string_view("`")})
        if (const auto cut = name.find(end); cut != std::string_view::npos) {
            name = name.substr(0, cut);
            break;
        }
    name = ag_trim(name);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    name = ag_trim(name);
    if (name.empty() || ag_lower(std::string(name)) == "none") return std::nullopt;
    return std::string(name);
}

// "Gemini 3 Pro (High)" -> "gemini-3-pro-high"; a name without a space is kept.
std::string ag_normalise_model(const std::string& name) {
    if (name.find(' ') == std::string::npos) return name;
    std::string lowered = ag_lower(name);
    std::string replaced;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        if (lowered.compare(i, 2, " (") == 0) {
            replaced.push_back('-');
            ++i;
        } else if (lowered[i] != '(' && lowered[i] != ')') {
            replaced.push_back(lowered[i]);
        }
    }
    std::string out;
    bool in_word = false;
    for (std::size_t i = 0; i < replaced.size();) {
        bool space = false;
        const std::size_t length = ag_char_at(replaced, i, space);
        if (!space) {
            if (!in_word && !out.empty()) out.push_back('-');
            out.append(replaced, i, length);
        }
        in_word = !space;
        i += length;
    }
    return out;
}

std::string ag_fingerprint_part(const fs::path& file) {
    std::error_code ec;
    const auto modified = fs::last_write_time(file, ec);
    const auto size = ec ? 0 : fs::file_size(file, ec);
    if (ec) return "0:0";
    return std::to_string(database::modified_nanos(modified)) + ":" + std::to_string(size);
}

std::string ag_sql_text(const database::SqlError& e) { return e.message; }

std::optional<std::string> ag_blob_bytes(const database::SqlValue& value) {
    if (const auto* blob = std::get_if<database::Blob>(&value))
        return std::string(blob->bytes.begin(), blob->bytes.end());
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

std::optional<std::string> ag_generation_model(std::string_view blob) {
    std::vector<std::string> candidates;
    if (auto ids = decode_generation_model_id(blob); ids && ids->response && ids->response->model_id)
        candidates.push_back(*ids->response->model_id);
    if (auto meta = decode_generation_metadata(blob); meta && meta->response && meta->response->model)
        candidates.push_back(*meta->response->model);
    for (const auto& candidate : candidates)
        if (ag_usable_model(candidate)) return std::string(ag_trim(candidate));
    return std::nullopt;
}

std::optional<AgyStepTiming> ag_generation_timing(std::string_view blob) {
    auto timing = decode_generation_timing(blob);
    if (!timing || !timing->response || !timing->response->first_token || !timing->response->streaming)
        return std::nullopt;
    const auto first = duration_millis(*timing->response->first_token);
    const auto streaming = duration_millis(*timing->response->streaming);
    if (!first || !streaming || *first < 0 || *streaming < 0) return std::nullopt;
    std::int64_t latency = 0;
    if (__builtin_add_overflow(*first, *streaming, &latency) || latency <= 0) return std::nullopt;
    return AgyStepTiming{latency, *first};
}

std::uint32_t ag_clamp32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// A step is known by its request id in the client's ledger; one seen again is refreshed with
// what the transcript and the conversation database say of it now.
constexpr database::SessionRowSource kAgyRows{.app_type = "agy",
                                              .data_source = "agy_session",
                                              .dedup = database::SessionRowDedup::ledger,
                                              .cost_multiplier = "1",
                                              .input_token_semantics = 2,
                                              .refresh_known = true};

// A step written before takes the step's values now, keeping its latency and first-token time
// where the step has none and its model where the step's is unknown.
Result<void> ag_refresh_step(database::SessionRowWriter& writer, database::SessionRow& row) {
    const std::optional<database::StoredSessionRow> stored = TRY(writer.stored(row.request_id));
    if (!stored) {
        writer.skip();
        return {};
    }
    // A later read without the database must not turn a known model back into unknown.
    if (row.model == "unknown" && stored->model != "unknown") {
        row.model = stored->model;
        row.request_model = stored->request_model;
    }
    const database::SessionRowCosts cost = writer.costs(row.model, row.counts, database::CostDecimal::from_int(1));
    const database::TokenCounts& was = stored->counts;
    const bool changed = row.model != stored->model || *row.request_model != stored->request_model ||
                         row.counts.input != was.input || row.counts.output != was.output ||
                         row.counts.cache_read != was.cache_read || row.counts.cache_creation != was.cache_creation ||
                         cost.total != stored->total_cost ||
                         (row.latency_ms > 0 && row.latency_ms != stored->latency_ms) ||
                         (row.first_token_ms && row.first_token_ms != stored->first_token_ms);
    if (!changed) {
        writer.skip();
        return {};
    }
    (void)TRY(writer.update(row.request_id,
                            {.model = row.model,
                             .request_model = row.request_model,
                             .counts = row.counts,
                             .cost = cost,
                             .latency_ms = row.latency_ms > 0 ? row.latency_ms : stored->latency_ms,
                             .first_token_ms = row.first_token_ms ? row.first_token_ms : stored->first_token_ms}));
    return {};
}

Result<void> ag_write_steps(database::SessionRowWriter& writer, const std::string& conversation_id,
                            const std::vector<const AgJson*>& ordered,
                            const std::unordered_map<std::uint64_t, std::string>& models,
                            const std::unordered_map<std::uint64_t, AgyStepTiming>& timings,
                            const AgyCursorValues& cursor, bool with_fingerprint) {
    for (const AgJson* step : ordered) {
        if (!ag_done_response(*step)) continue;
        const std::uint64_t index = *ag_step_index(*step);
        const std::array<std::uint64_t, 4> tokens{ag_count(*step, "input_tokens"), ag_count(*step, "output_tokens"),
                                                  ag_count(*step, "cache_read_tokens"),
                                                  ag_count(*step, "cache_write_tokens")};
        if (tokens[0] == 0 && tokens[1] == 0 && tokens[2] == 0 && tokens[3] == 0) continue;
        database::SessionRow row;
        row.request_id = "agy:" + conversation_id + ":" + std::to_string(index);
        row.provider_id = "_agy_session";
        std::string request_model = "unknown";
        if (const std::string* own = ag_text(*step, "model"); own != nullptr && ag_usable_model(*own))
            request_model = *own;
        else if (auto found = models.find(index); found != models.end())
            request_model = found->second;
        row.model = ag_normalise_model(request_model);
        row.request_model = std::move(request_model);
        row.counts = {ag_clamp32(tokens[0]), ag_clamp32(tokens[1]), ag_clamp32(tokens[2]), ag_clamp32(tokens[3])};
        if (auto timing = timings.find(index); timing != timings.end()) {
            row.latency_ms = timing->second.latency_ms;
            row.first_token_ms = timing->second.first_token_ms;
        }
        if (auto created = step->find("created_at"); created != step->end())
            if (auto ms = shared::json_timestamp_to_millis(*created)) row.created_at = *ms / 1000;
        row.session_id = conversation_id;
        if (TRY(writer.add(row)) == database::SessionRowOutcome::known) TRY_VOID(ag_refresh_step(writer, row));
    }
    database::SessionCursorRow saved{
        .key = cursor.key, .last_modified = cursor.modified, .last_byte_offset = cursor.size};
    if (with_fingerprint) saved.parser_state = cursor.fingerprint;
    return writer.save_cursor(saved);
}

} // namespace

std::expected<std::optional<fs::path>, std::string> resolve_agy_conversation_db(const fs::path& transcript) {
    const fs::path logs = transcript.parent_path();
    const fs::path system = logs.parent_path();
    const fs::path conversation = system.parent_path();
    const fs::path brain = conversation.parent_path();
    if (!transcript.has_parent_path() || !logs.has_parent_path() || !system.has_parent_path() ||
        !conversation.has_parent_path())
        return std::unexpected("Missing transcript session directory");
    if (brain.filename() != "brain" || !brain.has_parent_path()) return std::unexpected("Missing Antigravity root");
    if (conversation.filename().empty()) return std::unexpected("Missing session id");
    const fs::path root = brain.parent_path();
    fs::path candidate = root / "conversations" / conversation.filename();
    candidate += ".db";
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return std::optional<fs::path>();
    const fs::path canonical_root = platform::canonical_path(root, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec).text());
    const fs::path canonical = platform::canonical_path(candidate, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec).text());
    auto r = canonical_root.begin();
    auto c = canonical.begin();
    for (; r != canonical_root.end(); ++r, ++c)
        if (c == canonical.end() || *r != *c)
            return std::unexpected("Conversation database is outside the Antigravity root");
    return std::optional<fs::path>(canonical);
}

std::string agy_conversation_db_fingerprint(const fs::path& transcript) {
    auto db = resolve_agy_conversation_db(transcript);
    if (!db || !*db) return "none";
    fs::path wal = **db;
    wal += "-wal";
    return ag_fingerprint_part(**db) + ":" + ag_fingerprint_part(wal);
}

std::expected<std::map<std::uint64_t, AgyStepGeneration>, std::string>
read_agy_step_generations(const fs::path& transcript, const std::vector<std::uint64_t>& steps) {
    std::map<std::uint64_t, AgyStepGeneration> out;
    auto db = resolve_agy_conversation_db(transcript);
    if (!db) return std::unexpected(db.error());
    if (!*db) return out;
    // Read-only and without a busy wait: a database Antigravity holds locked fails at once.
    auto conn = database::Connection::open(**db, database::OpenMode::ReadOnly);
    if (!conn) return std::unexpected(ag_sql_text(conn.error()));
    // One read: the steps and their generations as of the same moment.
    database::Transaction read(*conn);
    if (auto begun = read.begin_sql(); !begun) return std::unexpected(ag_sql_text(begun.error()));
    auto metadata = conn->prepare("SELECT metadata FROM steps WHERE idx=?1 AND step_type=15");
    if (!metadata) return std::unexpected(ag_sql_text(metadata.error()));
    auto generation = conn->prepare("SELECT data FROM gen_metadata WHERE idx=?1");
    if (!generation) return std::unexpected(ag_sql_text(generation.error()));
    for (const std::uint64_t index : steps) {
        if (index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
        metadata->reset();
        if (auto b = metadata->bind(1, static_cast<std::int64_t>(index)); !b)
            return std::unexpected(ag_sql_text(b.error()));
        auto row = metadata->step();
        if (!row) return std::unexpected(ag_sql_text(row.error()));
        if (!*row) continue;
        const auto meta_bytes = ag_blob_bytes(metadata->value(0));
        if (!meta_bytes) continue;
        auto step_meta = decode_step_metadata(*meta_bytes);
        if (!step_meta || !step_meta->generation) continue;
        const std::int64_t gen_index = step_meta->generation->index.value_or(0);
        if (gen_index < 0) continue;
        generation->reset();
        if (auto b = generation->bind(1, gen_index); !b) return std::unexpected(ag_sql_text(b.error()));
        auto gen_row = generation->step();
        if (!gen_row) return std::unexpected(ag_sql_text(gen_row.error()));
        if (!*gen_row) continue;
        const auto blob = ag_blob_bytes(generation->value(0));
        if (!blob) continue;
        auto model = ag_generation_model(*blob);
        if (!model) continue;
        out.emplace(index, AgyStepGeneration{std::move(*model), ag_generation_timing(*blob)});
    }
    return out;
}

Result<AgyTranscriptCounts> import_agy_transcript(database::DatabaseHandle& db, const std::string& conversation_id,
                                                  const std::vector<AgJson>& steps, const fs::path& transcript,
                                                  const AgyCursorValues& cursor) {
    std::vector<const AgJson*> ordered;
    ordered.reserve(steps.size());
    for (const AgJson& step : steps) ordered.push_back(&step);
    // A step without a usable index sorts as the largest index, so that it keeps its place
    // among the others that have none (and among any that carry that very index).
    std::stable_sort(ordered.begin(), ordered.end(), [](const AgJson* a, const AgJson* b) {
        return agy_transcript_step_key(*a) < agy_transcript_step_key(*b);
    });

    std::unordered_map<std::uint64_t, std::string> models;
    std::optional<std::string> current;
    for (const AgJson* step : ordered) {
        const auto index = ag_step_index(*step);
        if (!index) continue;
        if (ag_is(*step, "type", "USER_INPUT")) {
            if (const std::string* content = ag_text(*step, "content"))
                if (auto selected = ag_selected_model(*content)) current = std::move(selected);
        } else if (ag_is(*step, "type", "PLANNER_RESPONSE") && current) {
            models[*index] = *current;
        }
    }

    // The steps whose rows are complete (known, with their latency) need nothing from the
    // conversation database. The look-up's batch only reads and is dropped before the
    // database is opened.
    database::SessionRowPrices prices;
    std::unordered_set<std::uint64_t> completed;
    {
        auto lookup = TRY(database::SessionRowWriter::begin(db, kAgyRows, prices));
        for (const AgJson* step : ordered) {
            if (!ag_done_response(*step)) continue;
            const auto index = *ag_step_index(*step);
            const std::string request_id = "agy:" + conversation_id + ":" + std::to_string(index);
            if (!TRY(lookup.in_ledger(request_id))) continue;
            const std::optional<database::StoredSessionRow> stored = TRY(lookup.stored(request_id));
            if (!stored || stored->latency_ms > 0) completed.insert(index);
        }
    }

    std::vector<std::uint64_t> wanted;
    for (const AgJson* step : ordered) {
        if (!ag_done_response(*step)) continue;
        const auto index = *ag_step_index(*step);
        const std::string* own = ag_text(*step, "model");
        const bool has_model = (own != nullptr && ag_usable_model(*own)) || models.contains(index);
        if (!(has_model && completed.contains(index))) wanted.push_back(index);
    }
    std::unordered_map<std::uint64_t, AgyStepTiming> timings;
    bool with_fingerprint = true;
    if (!wanted.empty()) {
        auto generations = read_agy_step_generations(transcript, wanted);
        if (generations) {
            for (auto& [index, generation] : *generations) {
                models.try_emplace(index, generation.model);
                if (generation.timing) timings[index] = *generation.timing;
            }
        } else {
            ag_log()->debug("Antigravity {}: cannot read native models: {}", conversation_id, generations.error());
            with_fingerprint = false;
        }
    }

    auto writer = TRY(database::SessionRowWriter::begin(db, kAgyRows, prices));
    TRY_VOID(ag_write_steps(writer, conversation_id, ordered, models, timings, cursor, with_fingerprint));
    const SessionSyncResult counts = TRY(writer.commit());
    return AgyTranscriptCounts{counts.imported, counts.skipped};
}

Result<SessionSyncResult> import_agy_session_usage(database::DatabaseHandle& db) {
    std::vector<std::pair<std::string, fs::path>> transcripts;
    std::set<std::string> seen;
    for (const AgyBrainRoot& root : agy_session_locations())
        for (auto& [id, path] : list_agy_transcripts(root.brain))
            if (seen.insert(id).second) transcripts.emplace_back(id, path);
    SessionSyncResult result;
    if (transcripts.empty()) return result;
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));

    for (const auto& [id, path] : transcripts) {
        database::bump(result.files_scanned);
        AgyCursorValues values;
        values.key = "agy:" + path_display(path.native());
        std::error_code ec;
        const auto modified = fs::last_write_time(path, ec);
        const auto size = ec ? 0 : fs::file_size(path, ec);
        if (ec) {
            result.errors.push_back("Cannot read Antigravity transcript: " + IoError::from_error_code(ec).text());
            continue;
        }
        values.modified = database::modified_nanos(modified);
        values.size = static_cast<std::int64_t>(size);
        values.fingerprint = agy_conversation_db_fingerprint(path);
        if (auto found = cursors.find(values.key);
            found != cursors.end() && found->second.last_modified == values.modified &&
            found->second.last_byte_offset == values.size && found->second.parser_state == values.fingerprint)
            continue;
        auto steps = read_agy_transcript_steps(path);
        if (!steps) {
            result.errors.push_back(steps.error());
            continue;
        }
        auto counts = import_agy_transcript(db, id, *steps, path, values);
        if (!counts) {
            result.errors.push_back("Antigravity " + id + ": " + counts.error().display());
            continue;
        }
        database::bump(result.imported, counts->imported);
        database::bump(result.skipped, counts->skipped);
    }
    return result;
}

} // namespace quvix::clients::agy
