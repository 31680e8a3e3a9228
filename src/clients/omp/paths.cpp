#include "clients/omp/paths.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"

namespace quvix::clients::omp {

namespace fs = std::filesystem;

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A profile name becomes a folder name; on Windows these stems open a device instead.
bool is_reserved_device_stem(std::string_view stem) {
    std::string upper(stem);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return core::text::ascii_upper(c); });
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

fs::path profile_agent_dir(const fs::path& root, const std::string& profile) {
    return root / "profiles" / core::text::path_from_text(profile) / "agent";
}

} // namespace

Result<std::optional<std::string>> normalize_omp_profile_name(std::string_view name) {
    std::string_view trimmed = core::text::trim_white_space(name);
    if (trimmed.empty() || trimmed == "default") return std::optional<std::string>();
    bool valid = trimmed.size() <= 64 && is_lower_alnum(trimmed.front()) && trimmed.back() != '.' &&
                 std::all_of(trimmed.begin(), trimmed.end(),
                             [](char c) { return is_lower_alnum(c) || c == '.' || c == '_' || c == '-'; }) &&
                 !is_reserved_device_stem(trimmed.substr(0, trimmed.find('.')));
    if (!valid) return AppError::config(fmt::format("Invalid Oh My Pi profile: {}", trimmed));
    return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<std::string>> read_omp_profile() {
    auto value = platform::env_var_lossy("OMP_PROFILE");
    if (!value) value = platform::env_var_lossy("PI_PROFILE");
    if (!value) return std::optional<std::string>();
    return normalize_omp_profile_name(*value);
}

Result<fs::path> build_omp_agent_dir(const fs::path& home, const std::optional<std::string>& config_dir,
                                     const std::optional<std::string>& selected_profile,
                                     const std::optional<std::string>& inherited_profile,
                                     const std::optional<fs::path>& explicit_agent_dir) {
    fs::path root = home / ".omp";
    if (config_dir && !config_dir->empty()) {
        // A root-relative Windows value ("\.custom") is meant below the home, not on the drive root.
        std::string_view rest = *config_dir;
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('\\')));
        root = home / core::text::path_from_text(std::string(rest));
    }
    if (selected_profile) return profile_agent_dir(root, *selected_profile);
    if (!explicit_agent_dir) return root / "agent";
    if (explicit_agent_dir->empty() ||
        (inherited_profile && *explicit_agent_dir == profile_agent_dir(root, *inherited_profile)))
        return root / "agent";
    if (explicit_agent_dir->is_absolute()) return *explicit_agent_dir;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec)
        return AppError::config(
            fmt::format("Cannot resolve Oh My Pi agent directory: {}", IoError::from_error_code(ec).text()));
    return cwd / *explicit_agent_dir;
}

Result<fs::path> resolve_omp_agent_dir() {
    auto selected = TRY(read_omp_profile());
    auto config_dir = platform::env_var_strict("PI_CONFIG_DIR");
    auto explicit_dir = platform::env_var_os("PI_CODING_AGENT_DIR");
    std::optional<std::string> inherited;
    if (auto pi_profile = platform::env_var_strict("PI_PROFILE")) {
        // Only a hint here: a name Oh My Pi would refuse simply matches nothing.
        if (auto normalized = normalize_omp_profile_name(*pi_profile)) inherited = *normalized;
    }
    return build_omp_agent_dir(config::resolve_home_dir(), config_dir, selected, inherited, explicit_dir);
}

Result<fs::path> get_omp_agent_dir() {
    if (auto dir = settings::get_omp_config_dir_override()) return *dir;
    return resolve_omp_agent_dir();
}

Result<fs::path> get_omp_models_file_path() {
    fs::path dir = TRY(get_omp_agent_dir());
    for (const char* name : {"models.yml", "models.yaml"}) {
        std::error_code ec;
        (void)fs::status(dir / name, ec);
        if (!ec) return dir / name;
    }
    return dir / "models.yml";
}

} // namespace quvix::clients::omp
