#include "services/desktop_app_manager/manager_paths.h"

#include <mutex>

#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"

namespace quvix::services::desktop_app_manager {

detail::ManagerDataDirOverride& detail::manager_data_dir_override() {
    static ManagerDataDirOverride cell;
    return cell;
}

namespace {

std::optional<std::filesystem::path> current_override() {
    auto& cell = detail::manager_data_dir_override();
    std::lock_guard lock(cell.mutex);
    return cell.dir;
}

bool valid_run_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The folder a path names: a trailing separator (or "." step) names the same folder, so it is
// passed over; ".." names none.
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path) {
    std::optional<std::filesystem::path> last;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

// The entry itself that `path` names: without a trailing separator or "." step, through which
// the system would look at a link's target instead of at the link.
std::filesystem::path entry_named(std::filesystem::path path) {
    while (path.has_relative_path() && (!path.has_filename() || path.filename() == ".")) path = path.parent_path();
    return path;
}

} // namespace

std::string_view platform_os_name(platform::HostOs os) {
    switch (os) {
    case platform::HostOs::Windows:
        return "Windows";
    case platform::HostOs::Macos:
        return "Macos";
    case platform::HostOs::Linux:
        return "Linux";
    default:
        return "Unknown";
    }
}

std::string_view platform_arch_name(platform::HostArch arch) {
    switch (arch) {
    case platform::HostArch::X64:
        return "X64";
    case platform::HostArch::Arm64:
        return "Arm64";
    default:
        return "Unknown";
    }
}

PlatformInfo make_platform_info(platform::HostOs os, platform::HostArch arch) {
    return {os, arch, std::string(platform_os_name(os)) + " / " + std::string(platform_arch_name(arch))};
}

PlatformInfo detect_platform() { return make_platform_info(platform::host_os(), platform::host_arch()); }

PackagedSmokeRun detect_packaged_smoke_run() {
    // Presence is read as the system holds the variable: a run id that is not valid text is
    // a present, invalid one, never an absent one.
    const bool run_present = platform::env_var_os("DAD_PACKAGED_SMOKE_RUN").has_value();
    auto dir = platform::env_var_os("DAD_PACKAGED_SMOKE_DATA_DIR");
    if (!run_present && !dir) return {};
    PackagedSmokeRun invalid{PackagedSmokeRun::State::Invalid, {}, {}};
    auto run = platform::env_var_strict("DAD_PACKAGED_SMOKE_RUN");
    if (!run || !dir || !valid_run_id(*run)) return invalid;
    const std::string expected = "didev-uda-zarovid-smoke-" + *run;
    const auto name = last_component(*dir);
    if (!dir->is_absolute() || !name || core::text::path_to_utf8(*name) != expected) return invalid;
    std::error_code ec;
    const std::filesystem::path entry = entry_named(*dir);
    auto st = platform::entry_status(entry, ec);
    if (ec || st.type() != std::filesystem::file_type::directory || platform::is_directory_link(entry)) return invalid;
    auto temp = platform::canonical_path(std::filesystem::temp_directory_path(ec), ec);
    if (ec) return invalid;
    auto canonical_dir = platform::canonical_path(*dir, ec);
    if (ec || canonical_dir.parent_path() != temp) return invalid;
    return {PackagedSmokeRun::State::Valid, *run, canonical_dir};
}

std::optional<std::filesystem::path> set_manager_data_dir_override(std::filesystem::path dir) {
    auto& cell = detail::manager_data_dir_override();
    std::lock_guard lock(cell.mutex);
    if (cell.dir) return dir;
    cell.dir = std::move(dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> manager_data_dir() {
    if (auto dir = current_override()) return dir;
    auto smoke = detect_packaged_smoke_run();
    if (smoke.state == PackagedSmokeRun::State::Valid) return smoke.data_dir;
    // An invalid smoke run switches persistent data off rather than touch the user's own.
    if (smoke.state == PackagedSmokeRun::State::Invalid) return std::nullopt;
    // The per-user default (this program sets the override at start-up, so only a run that
    // never did lands here): the roaming folder, present only where the system also names a
    // local one, i.e. on Windows.
    auto roaming = platform::user_config_dir();
    if (!roaming || !platform::local_app_data_known_folder()) return std::nullopt;
    return *roaming / "Quvix" / "didevudazarovid" / "data";
}

std::optional<std::filesystem::path> manager_settings_path() {
    auto dir = manager_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

std::optional<std::filesystem::path> manager_provenance_path() {
    auto dir = manager_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "provenance.json";
}

std::filesystem::path manager_staging_dir() {
    if (auto dir = current_override()) return *dir / "staging";
    const auto temp = platform::system_temp_dir();
    auto smoke = detect_packaged_smoke_run();
    switch (smoke.state) {
    case PackagedSmokeRun::State::Valid:
        return smoke.data_dir / "staging";
    case PackagedSmokeRun::State::Invalid:
        return temp /
               core::text::path_from_text(
                   ("didev-uda-zarovid-smoke-invalid-" + std::to_string(platform::current_process_id()))) /
               "staging";
    default:
        return temp / "didev-uda-zarovid" / "staging";
    }
}

std::filesystem::path manager_download_cache_dir() { return manager_staging_dir() / "downloads"; }

std::filesystem::path manager_lock_file_path() {
    if (auto dir = manager_data_dir()) return *dir / "operation.lock";
    // The shared temporary folder lets another user plant the name first; the per-user
    // runtime folder does not.
    if (auto runtime = platform::user_runtime_dir()) return *runtime / "didev-uda-zarovid-operation.lock";
    return platform::system_temp_dir() / "didev-uda-zarovid-operation.lock";
}

std::string default_install_path(const PlatformInfo& info) {
    // Either location is given only while all three user folders resolve (a host that names no
    // local application-data folder of its own, as Linux, is not held to that one). The page
    // shows the text, so a folder name that is not text has its odd bytes replaced.
    auto local = platform::local_app_data_known_folder();
    auto home = platform::profile_dir();
    const bool folders_known =
        home && platform::user_config_dir() && (local || platform::host_os() != platform::HostOs::Windows);
    switch (info.os) {
    case platform::HostOs::Windows:
        if (!folders_known || !local) return "%LOCALAPPDATA%\\Programs\\Codex";
        return core::text::path_to_text(*local / "Programs" / "Codex");
    case platform::HostOs::Macos:
        if (!folders_known) return "~/Applications/Codex.app";
        return core::text::path_to_text(*home / "Applications" / "Codex.app");
    default:
        return "Codex";
    }
}

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '.' || c == '_');
        out.push_back(keep ? static_cast<char>(c) : '_');
        i += std::min(len, text.size() - i);
    }
    return out;
}

} // namespace quvix::services::desktop_app_manager
