/*
 * Works out where the home and the data directory are, and compares and normalises paths. The data
 * directory resolver walks its sources in a fixed order and looks for a home only when the earlier
 * ones give nothing; portable-mode detection and the config.json path build on its answer. Since
 * environment and disk are consulted again each time, two calls can differ within one run. The
 * path comparisons work on the text alone, through core::winpath on Windows and the POSIX helpers
 * here elsewhere.
 */
#include "config/paths.h"
#include "config/test_mode.h"

#include <shared_mutex>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/known_folders.h"

namespace quvix::config {

namespace fs = std::filesystem;

namespace {

// The separator is a char on POSIX and a wchar_t on Windows; a wide literal compares with both,
// because the two promote to integers.
constexpr bool kWindowsPaths = fs::path::preferred_separator == L'\\';

std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib::config"); }

// Existence as a probe sees it: the entry's metadata can be read (links followed),
// whatever its type. Unreadable counts as missing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

// A blank or ill-formed value counts as unset here, whereas test_home_override reads the same
// variable lossily and accepts it.
std::optional<fs::path> strict_env_path(const char* name) {
    auto value = platform::env_var_strict(name);
    if (!value) return std::nullopt;
    auto trimmed = core::text::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return core::text::path_from_text(std::string(trimmed));
}

// The meaningful components of a path: empty ones (a trailing separator) and `.` are
// skipped, so "/app/data" and "/app/data/" compare equal.
std::vector<fs::path> significant_components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

// An empty `dir` means that no moved directory is in effect.
struct OverrideSlot {
    std::shared_mutex mutex;
    std::optional<fs::path> dir;
};

// Built on the first call, so code that runs during static initialisation also gets a constructed
// slot.
OverrideSlot& override_slot() {
    static OverrideSlot slot;
    return slot;
}

// Treats the names as a stack: `..` pops the last one unless there is none or it is itself `..`.
// So "/a/./b/../c/" gives "/a/c" and "a/../../b" gives "../b", while "a/.." cancels out to an
// empty path.
fs::path posix_normalize(const fs::path& path) {
    const std::string& raw = path.native();
    bool rooted = !raw.empty() && raw.front() == '/';
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t next = raw.find('/', pos);
        if (next == std::string::npos) next = raw.size();
        std::string part = raw.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return core::text::path_from_text(out);
}

} // namespace

std::optional<fs::path> test_home_override() {
    auto value = platform::env_var_lossy(kTestHomeEnv);
    if (!value) return std::nullopt;
    auto trimmed = core::text::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return core::text::path_from_text(std::string(trimmed));
}

// Only "1", after trimming, switches this on; "true" does not.
bool test_no_outside_requests() {
    if (!test_home_override()) return false;
    auto value = platform::env_var_lossy("QUVIX_TEST_NO_OUTSIDE");
    return value && core::text::trim_white_space(*value) == "1";
}

std::optional<fs::path> known_home_dir() {
    if (auto home = test_home_override()) return home;
    return platform::profile_dir();
}

fs::path resolve_home_dir() {
    if (auto home = known_home_dir()) return *home;
    logger()->warn("无法获取用户主目录，回退到当前目录");
    return fs::path(".");
}

// The order is the rule: the first source that answers wins. A test home with ill-formed text is
// passed over at step 1, so a portable or moved directory outranks it; it comes back only through
// resolve_home_dir, and the return before the database probes then keeps a real HOME out of the
// test.
fs::path resolve_app_config_dir() {
    // 1. Test home, read strictly: ill-formed text does not count here.
    if (auto home = strict_env_path(kTestHomeEnv)) return *home / kDataDirName;
    // 2. Portable mode.
    if (auto portable = resolve_portable_data_dir()) return *portable;
    // 3. A moved directory; its existence was checked when it entered the slot.
    if (auto moved = read_app_config_dir_override_cache()) return *moved;
    // 4. Home.
    fs::path home = resolve_home_dir();
    fs::path default_dir = home / kDataDirName;
    if (test_home_override()) return default_dir; // the test home was set but ill-formed
    if (entry_exists(default_dir / kDatabaseFileName)) return default_dir;
    // Earlier releases created the database under $HOME; keep using it while the profile
    // location has no database of its own. A fresh installation is never moved by HOME.
    if (auto env_home = strict_env_path("HOME")) {
        // This choice is not remembered: once a database appears in the default directory, the
        // next call returns that directory instead.
        fs::path legacy = *env_home / kDataDirName;
        if (entry_exists(legacy / kDatabaseFileName)) {
            logger()->info("Detected v3.10.3 legacy database at {}, using it instead of {}", path_to_text(legacy),
                           path_to_text(default_dir));
            return legacy;
        }
    }
    return default_dir;
}

// The marker alone decides; the returned directory may not exist yet. If the status call fails,
// its result is not a regular file, so `ec` needs no check.
std::optional<fs::path> resolve_portable_data_dir() {
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    fs::path dir = exe->parent_path();
    if (dir.empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(dir / kPortableMarker, ec))) return std::nullopt;
    return dir / kPortableDataDirName;
}

bool detect_portable_mode() {
    auto portable = resolve_portable_data_dir();
    if (!portable) return false;
    // The marker's presence is not enough, since a test home outranks the portable directory; only
    // the directory really in effect tells.
    return significant_components(resolve_app_config_dir()) == significant_components(*portable);
}

fs::path legacy_config_json_path() { return resolve_app_config_dir() / kLegacyConfigFileName; }

bool is_wsl_share_path(const fs::path& path) { return core::winpath::is_wsl_share_path(path_to_text(path)); }

fs::path normalize_path_lexically(const fs::path& path) {
    if constexpr (kWindowsPaths) {
        auto normalized = core::winpath::normalize_path_lexically(path_to_text(path));
        return core::text::path_from_text(normalized);
    } else {
        return posix_normalize(path);
    }
}

std::string path_comparison_key(const fs::path& path) {
    if constexpr (kWindowsPaths) {
        return core::winpath::path_comparison_key(path_to_text(path));
    } else {
        std::string key = path_to_text(posix_normalize(path));
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        return key;
    }
}

// Stricter than path_comparison_key: on POSIX "/a/b/../c" and "/a/c" differ here but share one key
// there.
bool same_path_components(const fs::path& a, const fs::path& b) {
    if constexpr (kWindowsPaths) {
        return core::winpath::same_path_components(path_to_text(a), path_to_text(b));
    } else {
        return significant_components(a) == significant_components(b);
    }
}

// The separator added to the prefix keeps siblings apart: for base "/app", "/app/data" is inside
// and "/app2" is not. Links are not resolved.
bool path_is_same_or_inside(const fs::path& base, const fs::path& candidate) {
    std::string base_key = path_comparison_key(base);
    std::string candidate_key = path_comparison_key(candidate);
    if (candidate_key == base_key) return true;
    // The root's key already ends in its separator ("/"); every other key has none.
    std::string prefix = base_key.ends_with('/') ? base_key : base_key + "/";
    return candidate_key.starts_with(prefix);
}

std::optional<fs::path> wsl_home_dir_of(const fs::path& path) {
    auto home = core::winpath::wsl_home_dir_of(path_to_text(path));
    if (!home) return std::nullopt;
    return core::text::path_from_text(*home);
}

std::optional<fs::path> read_app_config_dir_override_cache() {
    auto& slot = override_slot();
    std::shared_lock lock(slot.mutex);
    // The copy is made before the lock is released, so a concurrent store cannot change it half
    // way.
    return slot.dir;
}

void store_app_config_dir_override_cache(std::optional<fs::path> dir) {
    auto& slot = override_slot();
    std::unique_lock lock(slot.mutex);
    // Storing an empty optional clears the override, and the next resolution goes on to the home.
    slot.dir = std::move(dir);
}

} // namespace quvix::config
