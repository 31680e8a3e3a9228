#include "clients/opencode/omo_config.h"

#include <array>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "clients/opencode/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "format/jsonc_document.h"
#include "core/log/logging.h"

namespace quvix::common_config {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kOmoCandidates = {"oh-my-openagent.jsonc", "oh-my-openagent.json",
                                                            "oh-my-opencode.jsonc", "oh-my-opencode.json"};
constexpr std::array<std::string_view, 2> kOmoSlimCandidates = {"oh-my-opencode-slim.jsonc",
                                                                "oh-my-opencode-slim.json"};
constexpr std::string_view kSectionKey = "[opencode]";

// One write of either flavour at a time; the file lock covers each read-then-change of
// one file, so a check of the file's text and the write that follows it are one step.
std::mutex g_operation_lock;
std::mutex g_file_lock;

std::shared_ptr<spdlog::logger> logger() { return shell::log_target("quvix_lib::services::omo"); }

std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (char c : config::path_to_text(path)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool is_omo(const OmoVariant& variant) { return variant.category == "omo"; }

// The user's home, preceded by the WSL home that holds OpenCode's directory when that
// directory lies on a WSL share of another home.
std::vector<fs::path> omo_home_dirs(const fs::path& opencode_dir) {
    std::vector<fs::path> dirs;
    const fs::path home = config::resolve_home_dir();
    if (config::is_wsl_share_path(opencode_dir)) {
        if (auto wsl_home = config::wsl_home_dir_of(opencode_dir);
            wsl_home && config::path_comparison_key(*wsl_home) != config::path_comparison_key(home))
            dirs.push_back(*wsl_home);
    }
    dirs.push_back(home);
    return dirs;
}

Result<live::jsonc::JsoncDocument> open_omo_section_document(const fs::path& path) {
    std::string text = TRY(config::read_utf8_file(path));
    auto document = TRY(live::jsonc::parse_jsonc_document(text));
    std::size_t sections = TRY(live::jsonc::count_jsonc_root_key(document, kSectionKey));
    if (sections > 1) return AppError::config("OMO config contains duplicate [opencode] sections");
    return document;
}

Result<std::optional<fs::path>> find_omo_home_section_file(const OmoVariant& variant,
                                                           const std::vector<fs::path>& home_dirs) {
    if (!is_omo(variant)) return std::optional<fs::path>();
    for (const auto& home : home_dirs) {
        for (const char* name : {"omo.jsonc", "omo.json"}) {
            fs::path candidate = home / ".omo" / name;
            std::error_code ec;
            bool exists = fs::exists(candidate, ec);
            if (ec) return app_error_io(candidate, IoError::from_error_code(ec));
            if (!exists) continue;
            TRY_VOID(open_omo_section_document(candidate));
            return std::optional<fs::path>(candidate);
        }
    }
    return std::optional<fs::path>();
}

Result<void> ensure_directory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    return {};
}

// Replaces the "[opencode]" section; answers whether the file was written.
Result<bool> write_home_section(const fs::path& path, const Json& content) {
    auto document = TRY(open_omo_section_document(path));
    Json root = document.current;
    if (auto section = root.find(kSectionKey); section != root.end() && !section->is_object())
        return AppError::config("OMO [opencode] section must be an object: " + config::path_to_text(path));
    root[std::string(kSectionKey)] = content;
    if (!TRY(live::jsonc::edit_jsonc_document_root(document, root))) return false;

    std::lock_guard file_lock(g_file_lock);
    std::string text = TRY(live::jsonc::serialize_jsonc_checked(document));
    std::string on_disk = TRY(config::read_utf8_file(path));
    // Another program (or the user) edited the shared file since it was read: writing now
    // would silently drop that edit.
    if (on_disk != document.source) return AppError::config("OMO config changed on disk. Please reload and try again.");
    if (text == on_disk) return false;
    TRY_VOID(config::write_file_atomic(path, text));
    return true;
}

} // namespace

const OmoVariant kOmoVariant{"oh-my-openagent.jsonc", kOmoCandidates, "omo", "OMO", true};
const OmoVariant kOmoSlimVariant{"oh-my-opencode-slim.jsonc", kOmoSlimCandidates, "omo-slim", "OMO Slim", false};

OmoConfigParts extract_omo_config_parts(const Provider& provider, const OmoVariant& variant) {
    OmoConfigParts parts;
    const Json& settings = provider.settingsConfig;
    if (!settings.is_object()) return parts;
    if (auto it = settings.find("agents"); it != settings.end()) parts.agents = *it;
    if (variant.has_categories)
        if (auto it = settings.find("categories"); it != settings.end()) parts.categories = *it;
    if (auto it = settings.find("otherFields"); it != settings.end()) parts.other_fields = *it;
    return parts;
}

Json build_omo_content(const std::optional<OmoConfigParts>& parts, const OmoVariant& variant) {
    Json content = Json::object();
    if (!parts) return content;
    if (parts->other_fields && parts->other_fields->is_object())
        for (auto it = parts->other_fields->begin(); it != parts->other_fields->end(); ++it) content[it.key()] = *it;
    if (parts->agents) content["agents"] = *parts->agents;
    if (variant.has_categories && parts->categories) content["categories"] = *parts->categories;
    return content;
}

Result<std::optional<OmoConfigLocation>> locate_omo_config_file(const OmoVariant& variant,
                                                                const fs::path& opencode_dir) {
    if (auto home_file = TRY(find_omo_home_section_file(variant, omo_home_dirs(opencode_dir))))
        return std::optional<OmoConfigLocation>(OmoConfigLocation{OmoConfigLocation::Kind::HomeSection, *home_file});
    for (auto name : variant.candidate_file_names) {
        fs::path candidate = opencode_dir / std::string(name);
        std::error_code ec;
        // A file whose metadata cannot be read counts as absent.
        if (fs::exists(candidate, ec) && !ec)
            return std::optional<OmoConfigLocation>(OmoConfigLocation{OmoConfigLocation::Kind::Standard, candidate});
    }
    return std::optional<OmoConfigLocation>();
}

Result<void> write_omo_config(const OmoVariant& variant, const std::optional<OmoConfigParts>& parts) {
    std::lock_guard operation_lock(g_operation_lock);
    const fs::path opencode_config = TRY(client_paths::get_opencode_config_path());
    if (!opencode_config.has_parent_path())
        return AppError::config("OpenCode config path has no parent directory");
    const fs::path opencode_dir = opencode_config.parent_path();
    const Json content = build_omo_content(parts, variant);
    auto location = TRY(locate_omo_config_file(variant, opencode_dir));
    OmoConfigLocation target = location ? *location
                                        : OmoConfigLocation{OmoConfigLocation::Kind::Standard,
                                                            opencode_dir / std::string(variant.default_file_name)};
    TRY_VOID(ensure_directory(target.path.parent_path()));

    bool written = true;
    if (target.kind == OmoConfigLocation::Kind::Standard) {
        std::lock_guard file_lock(g_file_lock);
        // Always rewritten, in the sorted form, even when the text is the same.
        TRY_VOID(config::write_json_value_file(target.path, content));
    } else {
        written = TRY(write_home_section(target.path, content));
    }
    if (written) logger()->info("{} config written to {}", variant.display_name, quoted(target.path));
    return {};
}

Result<void> write_omo_config_from_provider(const Provider& provider, const OmoVariant& variant) {
    return write_omo_config(variant, extract_omo_config_parts(provider, variant));
}

} // namespace quvix::common_config
