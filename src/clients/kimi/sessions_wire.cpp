#include "clients/kimi/sessions_wire.h"

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <spdlog/spdlog.h>

#include "clients/early_messages.h"
#include "clients/kimi/paths.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::kimi {

namespace fs = std::filesystem;

namespace {

auto kimi_sessions_log() { return core::log::log_target("quvix_lib::session_manager::providers::kimi"); }

// The line a deletion leaves in Kimi's session_index.jsonl.
struct KimiIndexDeletion {
    std::string session_id;
    bool deleted = true;
};

const core::codec::RecordCodec<KimiIndexDeletion>& kimi_index_deletion_codec() {
    static const core::codec::RecordCodec<KimiIndexDeletion> codec = [] {
        core::codec::RecordCodec<KimiIndexDeletion> c("KimiIndexDeletion");
        c.required("sessionId", &KimiIndexDeletion::session_id).required("deleted", &KimiIndexDeletion::deleted);
        return c;
    }();
    return codec;
}

} // namespace

namespace {

// A parsed line's slot in the list, twice over for the spare room of a list that doubles.
constexpr std::size_t kKwlSlotBytes = 2 * sizeof(KimiWireLine);

// One read of the log: its lines, or none when they outgrew what the budget had free beside
// their shares. The rest of such a log is only measured, for the share a second read waits for.
struct KwlPass {
    std::optional<KimiWireLines> lines;
    std::size_t need = 0; // the most the lines and a parse beside them were estimated to hold
};

std::string kwl_past_budget() {
    shared::note_session_value_skipped();
    return std::string(kKimiWirePastBudget);
}

// `progressed`: lines an earlier read showed `progress` already; it is shown only those after.
std::expected<KwlPass, std::string> kwl_read_pass(const fs::path& path, const KimiWireProgress& progress,
                                                  std::optional<std::uintmax_t> size, std::size_t first_share,
                                                  std::size_t& progressed) {
    const auto limits = shared::session_value_limits();
    KimiWireLines out;
    std::size_t reserved = 0;
    const auto reserve = [&](std::size_t bytes) {
        shared::SessionMemoryShare share(bytes);
        reserved += share.bytes();
        if (share.bytes() > 0) out.shares.push_back(std::move(share));
    };
    // Taken before anything is held, so it may wait for its whole amount; a share taken beside
    // it never waits.
    reserve(first_share);
    // Kimi never compresses its log: the bytes are read as they lie, whatever the name, and the
    // positions handed out count the bytes on disk.
    auto opened = shared::new_buffered_line_reader(path);
    if (!opened) return std::unexpected(system_text(opened.error()));
    shared::LineReader& reader = *opened;
    // The estimate of what the lines hold (parsed values and slots), the values of the whole
    // log, and the most that was held with a line's parse beside it.
    std::size_t held = 0;
    std::size_t nodes = 0;
    std::size_t peak = 0;
    bool measuring = false;
    while (true) {
        auto line = shared::read_line_bytes(reader);
        if (!line) return std::unexpected(line.error().text());
        if (!*line) break;
        KimiWireLine out_line;
        out_line.offset = (*line)->position.offset;
        out_line.len = (*line)->position.len;
        const std::string_view text = (*line)->bytes;
        held += kKwlSlotBytes;
        // A line nested past what the message builders descend into (they render and walk
        // arguments recursively) is taken as no JSON, where it still keeps its index.
        const bool parse = !(*line)->oversized && shared::json_nesting_within(text);
        shared::JsonTextShape shape;
        if (parse) {
            shape = shared::measure_json_text(text);
            nodes += shape.nodes;
        }
        // The whole log is one value to the budgets, as every line of it is held at once.
        if (!shared::session_value_fits(shared::JsonTextShape{nodes, held + shape.parsed_bytes, shape.depth}))
            return std::unexpected(std::string(kKimiWirePastBudget));
        // The parser holds a string of the line while it reads it, beside the value it builds.
        const std::size_t need = held + (parse ? shape.parsed_bytes + text.size() : 0);
        peak = std::max(peak, need);
        // Past the whole budget, the log cannot be held even with no other reader.
        if (need > limits.shared_bytes) return std::unexpected(kwl_past_budget());
        if (!measuring && need >= limits.reserve_from_bytes && need > reserved) {
            // Taken beside the shares held, which never waits: a reader waiting while it holds
            // lines it has no share for could hold them past the budget. Doubled, so that a
            // long log takes few shares.
            reserve(std::max(need - reserved, reserved));
            if (reserved < need) {
                // The budget is held by others: the lines go now, and a second read waits for
                // all the log needs at once, holding nothing.
                measuring = true;
                out = KimiWireLines{};
                reserved = 0;
            }
        }
        if (measuring) {
            held += shape.parsed_bytes;
            continue;
        }
        if (parse) {
            Json value = Json::parse(text, nullptr, false);
            if (!value.is_discarded()) {
                out_line.value = std::move(value);
                held += shape.parsed_bytes;
            }
        }
        out.lines.push_back(std::move(out_line));
        if (progress && out.lines.size() > progressed) {
            progressed = out.lines.size();
            const double read =
                !size || *size == 0 ? 0.0 : static_cast<double>(reader.offset()) / static_cast<double>(*size);
            if (!progress(out.lines, read)) return std::unexpected(std::string(kEarlyMessagesStopped));
        }
    }
    KwlPass pass;
    pass.need = std::max(peak, held);
    if (!measuring) pass.lines = std::move(out);
    return pass;
}

} // namespace

std::expected<KimiWireLines, std::string> read_kimi_wire_lines(const fs::path& path, const KimiWireProgress& progress) {
    // A log far beyond what a session writes is refused by its size before it is read.
    constexpr std::uintmax_t kKimiMaxWireBytes = 256ULL << 20;
    std::error_code size_ec;
    const auto size = fs::file_size(path, size_ec);
    if (!size_ec && size > kKimiMaxWireBytes)
        return std::unexpected("session log too large: " + std::to_string(size) + " bytes");
    const auto limits = shared::session_value_limits();
    // Room for the values beside the strings: most logs are read once.
    std::size_t share = size_ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(4 * size, limits.shared_bytes));
    std::size_t progressed = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto pass = kwl_read_pass(path, progress, size_ec ? std::nullopt : std::optional(size), share, progressed);
        if (!pass) return std::unexpected(std::move(pass.error()));
        if (pass->lines) return std::move(*pass->lines);
        share = pass->need;
    }
    // Outgrown twice: the log grew while it was read, or others took the budget meanwhile.
    return std::unexpected(kwl_past_budget());
}

namespace {

struct KimiBranchSpan {
    std::optional<std::pair<std::string, std::size_t>> base;
    std::size_t first = 0;
    std::size_t end = 0;
};

// The indexes of the branch switch records, in file order.
std::vector<std::size_t> collect_agent_switch_points(const std::vector<KimiWireLine>& lines) {
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& value = lines[i].value;
        if (!value.is_object()) continue;
        auto type = value.find("type");
        if (type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "agent.switched")
            points.push_back(i);
    }
    return points;
}

} // namespace

std::expected<std::vector<std::size_t>, std::string> select_kimi_branch_lines(const std::vector<KimiWireLine>& lines) {
    std::map<std::string, KimiBranchSpan> branches;
    std::string current = "main";
    KimiBranchSpan span;
    for (const std::size_t s : collect_agent_switch_points(lines)) {
        const Json& record = lines[s].value;
        span.end = s;
        branches[current] = span;
        auto branch = record.find("branch");
        if (branch == record.end() || !branch->is_string()) return std::unexpected("Invalid Kimi branch");
        // Looked up member by member: a base that is an array or a text holds no branch.
        const auto base_member = [&](const char* key) {
            auto base = record.find("base");
            if (base == record.end() || !base->is_object()) return Json();
            auto it = base->find(key);
            return it == base->end() ? Json() : *it;
        };
        const Json base_branch = base_member("branch");
        if (!base_branch.is_string()) return std::unexpected("Invalid Kimi branch base");
        const Json base_line = base_member("line");
        std::size_t line_index = 0;
        if (base_line.is_number_unsigned())
            line_index = static_cast<std::size_t>(base_line.get<std::uint64_t>());
        else if (base_line.is_number_integer() && base_line.get<std::int64_t>() >= 0)
            line_index = static_cast<std::size_t>(base_line.get<std::int64_t>());
        else
            return std::unexpected("Invalid Kimi branch line");
        current = branch->get<std::string>();
        span = KimiBranchSpan{std::pair{base_branch.get<std::string>(), line_index}, s + 1, 0};
    }
    span.end = lines.size();
    branches[current] = span;

    std::vector<std::pair<std::size_t, std::size_t>> segments;
    std::set<std::string> visited;
    std::string name = current;
    std::size_t limit = lines.size();
    while (true) {
        if (!visited.insert(name).second) return std::unexpected("Kimi branch chain contains a cycle");
        auto found = branches.find(name);
        if (found == branches.end()) return std::unexpected("Unknown Kimi branch");
        const KimiBranchSpan& b = found->second;
        const std::size_t stop = std::min(b.end, limit);
        segments.emplace_back(b.first, std::max(stop, b.first));
        if (!b.base) break;
        name = b.base->first;
        limit = b.base->second;
    }
    std::vector<std::size_t> selected;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        for (std::size_t i = it->first; i < it->second; ++i) selected.push_back(i);
    return selected;
}

bool is_valid_kimi_session_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::vector<fs::path> get_kimi_sessions_dir() { return {kimi::get_kimi_code_home_dir() / "sessions"}; }

std::expected<bool, std::string> delete_kimi_session(const fs::path& session_root, const fs::path& source_path,
                                                     std::string_view session_id) {
    if (!is_valid_kimi_session_id(session_id)) return std::unexpected("Invalid Kimi session ID");
    const fs::path relative = source_path.lexically_relative(session_root);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(core::text::path_to_text(part));
    const auto unexpected_source = [&] {
        return std::unexpected("Unexpected Kimi session source: " + core::text::path_to_text(source_path));
    };
    // A ".." would name a folder outside the root that merely looks like a session.
    for (const auto& part : parts)
        if (part == ".." || part == "." || part.empty()) return unexpected_source();
    if (parts.size() != 5 || parts[2] != "agents" || parts[3] != "main" || parts[4] != "wire.jsonl")
        return unexpected_source();
    const fs::path session_dir = source_path.parent_path().parent_path().parent_path();
    if (core::text::path_to_text(session_dir.filename()) != session_id)
        return std::unexpected("Kimi session directory does not match session ID: " +
                               core::text::path_to_text(session_dir));
    if (auto checked = shared::check_delete_target(session_root, session_dir.parent_path(), session_dir); !checked)
        return std::unexpected(checked.error());
    std::error_code ec;
    ec = platform::remove_tree_not_following_links(session_dir);
    if (ec)
        return std::unexpected("Failed to delete Kimi session directory " + core::text::path_to_text(session_dir) +
                               ": " + IoError::from_error_code(ec).text());

    if (session_root.has_parent_path()) {
        const fs::path index = session_root.parent_path() / "session_index.jsonl";
        std::ofstream out(index, std::ios::binary | std::ios::app);
        if (out) out << kimi_index_deletion_codec().write({std::string(session_id), true}).dump() << '\n';
        out.flush();
        if (!out)
            kimi_sessions_log()->warn("Failed to record Kimi session deletion in session_index.jsonl: {}",
                                      IoError::from_errno(errno).text());
    }
    const fs::path dirty = session_root / ".index-dirty";
    fs::create_directories(dirty, ec);
    if (ec) {
        kimi_sessions_log()->warn("Failed to mark Kimi session index dirty: {}", IoError::from_error_code(ec).text());
    } else {
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const fs::path marker =
            dirty / core::text::path_from_text((std::string(session_id) + "." + std::to_string(now)));
        std::ofstream touch(marker, std::ios::binary);
        if (!touch)
            kimi_sessions_log()->warn("Failed to mark Kimi session index dirty: {}", IoError::from_errno(errno).text());
    }
    return true;
}

} // namespace quvix::clients::kimi
