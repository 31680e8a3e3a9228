#include "clients/dsh/dsh_profiles.h"

#include <cerrno>
#include <iterator>
#include <system_error>

#include "clients/dsh/paths.h"
#include "config/atomic_write.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDshProfileNames[] = {"web", "desktop", "headless", "acp"};

// `web` and `desktop` are always known; the others only while their patch file exists.
bool dsh_profile_always_known(std::string_view name) { return name == "web" || name == "desktop"; }

} // namespace

fs::path get_dsh_home_patch_path() { return get_dsh_home_dir() / core::text::path_from_text(kDshPatchFileName); }

bool dsh_path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool dsh_same_path(const fs::path& a, const fs::path& b) { return a.compare(b) == 0; }

fs::path dsh_profile_path_identity(const fs::path& patch_path) {
    if (!patch_path.has_filename() || !patch_path.has_parent_path()) return patch_path;
    std::error_code ec;
    fs::path dir = platform::canonical_path(patch_path.parent_path(), ec);
    if (ec) return patch_path;
    return dir / patch_path.filename();
}

std::vector<fs::path> list_dsh_profile_patch_paths() {
    std::vector<fs::path> paths;
    std::vector<fs::path> identities;
    for (std::string_view name : kDshProfileNames) {
        fs::path path = get_dsh_profile_patch_path(name);
        if (!dsh_profile_always_known(name) && !dsh_path_exists(path)) continue;
        fs::path identity = dsh_profile_path_identity(path);
        bool seen = false;
        for (const auto& other : identities) seen = seen || dsh_same_path(other, identity);
        if (seen) continue;
        identities.push_back(std::move(identity));
        paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<fs::path> list_dsh_profile_patches_to_read() {
    std::vector<fs::path> paths{get_dsh_active_patch_path()};
    for (auto& path : list_dsh_profile_patch_paths()) {
        if (!dsh_path_exists(path)) continue;
        bool taken = false;
        for (const auto& other : paths) taken = taken || dsh_same_path(other, path);
        if (!taken) paths.push_back(std::move(path));
    }
    return paths;
}

std::string dsh_profile_label(const fs::path& patch_path) {
    fs::path parent = patch_path.parent_path();
    if (parent.empty()) return "profile";
    std::string name = core::text::path_to_utf8(parent.filename());
    if (name.empty() || name == "." || name == ".." || !utf8_is_valid(name)) return "profile";
    return name;
}

Result<std::string> read_dsh_text_file(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            return app_error_io(path, IoError::from_error_code(ec));
        return std::string();
    }
    return config::read_utf8_file(path);
}

Result<std::vector<YamlValue>> parse_dsh_profile_entries(std::string_view text) {
    auto value = TRY_MAP(parse_dsh_yaml(text), [](const std::string& reader_message) {
        return AppError::config(std::string(kDshInvalidProfileYaml) + ": " + reader_message);
    });
    if (value.untagged().is_null()) return std::vector<YamlValue>{};
    if (!value.untagged().is_sequence()) return AppError::config("DeepSeek Harness profile must be a YAML sequence");
    return std::move(value.untagged().items());
}

AppError attach_dsh_patch_path_to_error(AppError error, const fs::path& patch_path) {
    if (error.kind() != AppError::Kind::Config || !error.text().starts_with(kDshInvalidProfileYaml)) return error;
    return AppError::config(error.text() + " (" + path_display(patch_path.native()) + ")");
}

void log_dsh_skipped_profile(const fs::path& patch_path, const AppError& error) {
    core::log::live_logger(std::string(kDshLogTarget))
        ->warn("跳过无法解析的 DeepSeek Harness profile {}: {}", path_display(patch_path.native()), error.display());
}

Result<void> restore_dsh_file(const fs::path& path, const std::optional<std::string>& previous) {
    if (previous) return config::write_file_atomic(path, *previous);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return app_error_io(path, IoError::from_error_code(ec));
    return ok();
}

} // namespace quvix::clients::dsh
