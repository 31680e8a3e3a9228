#include "clients/codex/history/backup_set.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <iterator>

#include "clients/codex/codex_config.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "database/local_time.h"

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;

namespace {

// FNV-1a: stable across runs and builds, which is all the external names need.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

fs::path new_history_backup_dir(std::string_view set_name) {
    return config::resolve_app_config_dir() / "backups" / core::text::path_from_text(std::string(set_name)) /
           core::text::path_from_text(database::format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S"));
}

fs::path history_backup_relative_path(const fs::path& file, const fs::path& codex_home) {
    if (config::path_is_same_or_inside(codex_home, file)) {
        fs::path relative = file.lexically_normal().lexically_relative(codex_home.lexically_normal());
        if (!relative.empty() && relative != "." && *relative.begin() != "..") return relative;
    }
    const fs::path name = file.filename();
    const std::string name_text = name.empty() ? std::string("file") : config::path_to_text(name);
    return fs::path("external") /
           core::text::path_from_text(fmt::format("{:016x}-{}", fnv1a64(file.native()), name_text));
}

Result<void> backup_history_file(const fs::path& file, const fs::path& codex_home, const fs::path& backup_set_dir) {
    const fs::path destination = backup_set_dir / "jsonl" / history_backup_relative_path(file, codex_home);
    const fs::path parent = destination.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return app_error_io(parent, IoError::from_error_code(ec));
    return config::copy_file_with_context(file, destination);
}

std::string normalize_codex_dir_text(const fs::path& dir) { return codex::codex_config_dir_key(dir); }

Result<void> write_history_backup_meta(const fs::path& backup_set_dir, std::string_view codex_dir_text) {
    std::error_code ec;
    if (!fs::exists(backup_set_dir, ec) || ec) return {};
    return config::write_file_atomic(backup_set_dir / "meta.json",
                                     to_json_pretty(codex::codex_unify_backup_meta(codex_dir_text)));
}

bool history_backup_matches_codex_dir(const fs::path& backup_set_dir, std::string_view codex_dir_text) {
    return codex::codex_unify_backup_set_matches(backup_set_dir, codex_dir_text);
}

} // namespace quvix::clients::codex::history
