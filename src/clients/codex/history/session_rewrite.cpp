#include "clients/codex/history/session_rewrite.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "clients/codex/history/backup_set.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_json.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include <spdlog/spdlog.h>

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;

detail::SessionRewriteInterleave& detail::session_rewrite_interleave() {
    static SessionRewriteInterleave interleave;
    return interleave;
}

namespace {

constexpr std::string_view kLogTarget = "quvix_lib::codex_history_migration";

void run_interleave(const fs::path& path) {
    std::function<void(const fs::path&)> hook;
    {
        auto& interleave = detail::session_rewrite_interleave();
        std::lock_guard lock(interleave.mutex);
        hook = interleave.hook;
    }
    if (hook) hook(path);
}

// Cheap test before parsing: most lines of a log are long conversation items that can
// never be a metadata line.
bool may_be_session_meta(std::string_view line) {
    return line.find("\"session_meta\"") != std::string_view::npos &&
           line.find("\"model_provider\"") != std::string_view::npos;
}

// The payload of a session_meta line, or null when the line is not one.
Json* session_meta_payload(Json& line) {
    if (!line.is_object()) return nullptr;
    auto type = line.find("type");
    if (type == line.end() || !type->is_string() || type->get_ref<const std::string&>() != "session_meta")
        return nullptr;
    auto payload = line.find("payload");
    if (payload == line.end() || !payload->is_object()) return nullptr;
    return &*payload;
}

const std::string* string_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// Changes a metadata payload in place and says whether it did.
using PayloadRule = std::function<bool(Json& payload)>;

// The new text of a file, or none when no line changed. Lines that are not rewritten are
// kept byte for byte, their line feeds included; a missing final line feed stays missing.
std::optional<std::string> rewrite_text(std::string_view text, const PayloadRule& rule) {
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const bool has_newline = newline != std::string_view::npos;
        const std::size_t end = has_newline ? newline : text.size();
        const std::string_view content = text.substr(start, end - start);
        bool replaced = false;
        if (may_be_session_meta(content)) {
            if (auto value = parse_json(content)) {
                if (Json* payload = session_meta_payload(*value); payload && rule(*payload)) {
                    out += to_json_compact(*value);
                    replaced = true;
                }
            }
        }
        if (!replaced) out.append(content);
        changed = changed || replaced;
        if (has_newline) out.push_back('\n');
        start = end + (has_newline ? 1 : 0);
    }
    if (!changed) return std::nullopt;
    return out;
}

// Whether a line of the file is a metadata line the rule changes, read a line at a time: a
// log is held whole only when it is to be rewritten, never only to find nothing to change
// (a file of a gigabyte, or of anything at all, under the session folders is read through
// a bounded buffer). Also the file's (decompressed) length, for the memory its rewrite needs.
struct RewriteCheck {
    bool needed = false;
    // Bytes that are not UTF-8 (or a line past the reader's bound): the file cannot be
    // rewritten as text and keep them.
    bool not_text = false;
    std::uint64_t text_bytes = 0;
};

Result<RewriteCheck> check_rewrite(const fs::path& file, const PayloadRule& rule) {
    auto reader = TRY(shared::open_session_file_reader(file));
    RewriteCheck check;
    for (;;) {
        auto line = reader.next_line();
        if (!line) return app_error_io(file, line.error());
        if (!*line) break;
        if ((*line)->oversized || !shared::session_text_is_utf8((*line)->text)) check.not_text = true;
        if (check.not_text || check.needed || !may_be_session_meta((*line)->text)) continue;
        if (auto value = parse_json((*line)->text))
            if (Json* payload = session_meta_payload(*value); payload && rule(*payload)) check.needed = true;
    }
    check.text_bytes = reader.consumed();
    return check;
}

Result<std::uint64_t> rewrite_session_files(const fs::path& codex_home, const PayloadRule& rule,
                                            const fs::path& backup_set_dir) {
    std::vector<fs::path> files;
    collect_codex_session_files(codex_home / "sessions", kSessionsMaxDepth, files);
    collect_codex_session_files(codex_home / "archived_sessions", kArchivedSessionsMaxDepth, files);
    std::uint64_t rewritten = 0;
    for (const fs::path& file : files) {
        const SessionFileFingerprint before = TRY(session_file_fingerprint(file));
        const RewriteCheck check = TRY(check_rewrite(file, rule));
        if (check.not_text && check.needed) {
            core::log::log_target(kLogTarget)
                ->warn("Codex session file is not text and cannot be rewritten, left as it is: {}",
                       config::path_to_text(file));
            continue;
        }
        if (!check.needed) continue;
        // The text and its rewrite are held at once, as a share of the readers' one memory
        // budget; a log too large for it stays as it is (its sessions keep their old bucket).
        const std::uint64_t need = 2 * check.text_bytes + before.size;
        if (need > shared::session_value_limits().shared_bytes) {
            core::log::log_target(kLogTarget)
                ->warn("Codex session file of {} bytes is too large to rewrite within the memory budget, left as "
                       "it is: {}",
                       check.text_bytes, config::path_to_text(file));
            continue;
        }
        shared::SessionMemoryShare share(static_cast<std::size_t>(need));
        const std::string text = TRY(shared::read_session_file_text(file));
        std::optional<std::string> updated = rewrite_text(text, rule);
        if (!updated) continue;
        run_interleave(file);
        TRY_VOID(ensure_session_file_unchanged(file, before));
        TRY_VOID(backup_history_file(file, codex_home, backup_set_dir));
        TRY_VOID(ensure_session_file_unchanged(file, before));
        TRY_VOID(shared::write_session_file_text(file, *updated));
        ++rewritten;
    }
    return rewritten;
}

} // namespace

void collect_codex_session_files(const fs::path& dir, int max_depth, std::vector<fs::path>& out) {
    struct Walker {
        int max_depth;
        std::vector<fs::path>& out;
        void walk(const fs::path& dir, int level) {
            if (level > max_depth) return;
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) return;
            fs::directory_iterator it(dir, ec);
            if (ec) {
                core::log::log_target(kLogTarget)
                    ->debug("Failed to read Codex session directory {}: {}", config::path_to_text(dir), ec.message());
                return;
            }
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const fs::path path = it->path();
                std::error_code type_ec;
                if (fs::is_directory(path, type_ec)) {
                    walk(path, level + 1);
                } else if (shared::is_jsonl_session_path(path)) {
                    out.push_back(path);
                }
            }
        }
    };
    Walker{max_depth, out}.walk(dir, 0);
}

Result<SessionFileFingerprint> session_file_fingerprint(const fs::path& path) {
    std::error_code ec;
    SessionFileFingerprint print;
    print.modified = fs::last_write_time(path, ec);
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    print.size = fs::file_size(path, ec);
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    return print;
}

Result<void> ensure_session_file_unchanged(const fs::path& path, const SessionFileFingerprint& before) {
    const SessionFileFingerprint now = TRY(session_file_fingerprint(path));
    if (now != before)
        return AppError::message(
            fmt::format("Codex session file changed during migration: {}", config::path_to_text(path)));
    return {};
}

Result<std::uint64_t> migrate_codex_session_files(const fs::path& codex_home, const std::set<std::string>& sources,
                                                  std::string_view target, const fs::path& backup_set_dir) {
    const std::string target_id(target);
    return rewrite_session_files(
        codex_home,
        [&](Json& payload) {
            const std::string* provider = string_member(payload, "model_provider");
            if (!provider || !sources.contains(*provider)) return false;
            payload["model_provider"] = target_id;
            return true;
        },
        backup_set_dir);
}

Result<std::uint64_t> restore_codex_session_files(const fs::path& codex_home, const std::set<std::string>& official_ids,
                                                  const fs::path& backup_set_dir) {
    return rewrite_session_files(
        codex_home,
        [&](Json& payload) {
            const std::string* provider = string_member(payload, "model_provider");
            if (!provider || *provider != "custom") return false;
            const std::string* id = string_member(payload, "id");
            if (!id || !official_ids.contains(*id)) return false;
            payload["model_provider"] = "openai";
            return true;
        },
        backup_set_dir);
}

void collect_backup_session_ids(const fs::path& backup_set_dir, std::set<std::string>& ids) {
    std::vector<fs::path> files;
    collect_codex_session_files(backup_set_dir / "jsonl", kBackupJsonlMaxDepth, files);
    for (const fs::path& file : files) {
        auto text = shared::read_session_file_text(file);
        if (!text) {
            core::log::log_target(kLogTarget)->debug("Failed to read unify backup file {}", config::path_to_text(file));
            continue;
        }
        std::string_view rest = *text;
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            std::string_view line = rest.substr(0, newline);
            rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!may_be_session_meta(line)) continue;
            auto value = parse_json(line);
            if (!value) continue;
            const Json* payload = session_meta_payload(*value);
            if (!payload) continue;
            const std::string* provider = string_member(*payload, "model_provider");
            const std::string* id = string_member(*payload, "id");
            if (provider && *provider == "openai" && id) ids.insert(*id);
        }
    }
}

} // namespace quvix::clients::codex::history
