#include "clients/agy/legacy_launcher.h"

#include <array>
#include <system_error>
#include <vector>

#include "clients/agy/paths.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "format/live_document.h"
#include "format/live_error.h"
#include "live/live_state.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "platform/known_folders.h"

namespace quvix::clients::agy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLlWrapperMark = "tandro-agy-wrapper";
constexpr std::string_view kLlEnvMark = "# tandro agy wrapper";

constexpr std::array<const char*, 8> kLlShellFiles = {".zshenv", ".zprofile",     ".zshrc",      ".zlogin",
                                                      ".bashrc", ".bash_profile", ".bash_login", ".profile"};

constexpr std::array<const char*, 3> kLlProgramNames = {"agy.exe", "agy.cmd", "agy"};

bool legacy_launcher_is_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

// The exact block the old launcher appended; single quotes keep any folder name one word.
std::string legacy_launcher_path_block(const fs::path& bin_dir) {
    return "\n# tandro agy wrapper\nexport PATH=" + core::text::shell_single_quote(config::path_to_text(bin_dir)) +
           ":\"$PATH\"\n";
}

Result<void> legacy_launcher_remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return app_error_io(config::path_to_text(path), IoError::from_error_code(ec));
    return ok();
}

Result<void> legacy_launcher_strip_shell_file(const fs::path& path, const std::string& block) {
    std::string text = TRY(config::read_utf8_file(path));
    if (text.find(block) == std::string::npos) return ok();
    std::string kept;
    std::size_t start = 0;
    for (std::size_t at = text.find(block); at != std::string::npos; at = text.find(block, start)) {
        kept.append(text, start, at - start);
        start = at + block.size();
    }
    kept.append(text, start);
    if (kept.empty()) return legacy_launcher_remove_file(path);
    return config::write_file_with_parent_dirs(path, kept);
}

} // namespace

bool file_head_contains(const fs::path& path, std::string_view text) {
    // Only the head is read: the real client is a program of many megabytes, looked at on
    // every model listing.
    auto bytes = platform::read_regular_file_head(path, 256);
    if (!bytes) return false;
    const std::string decoded = core::text::to_valid_utf8(*bytes);
    return decoded.find(text) != std::string::npos;
}

Result<bool> remove_legacy_agy_wrapper() {
    const fs::path cli_dir = agy::get_agy_cli_dir();
    const fs::path home = config::resolve_home_dir();
    const fs::path bin_dir = cli_dir / "bin";
    const fs::path wrapper = bin_dir / "agy";
    if (legacy_launcher_is_regular_file(wrapper) && file_head_contains(wrapper, kLlWrapperMark))
        TRY_VOID(legacy_launcher_remove_file(wrapper));
    {
        // Only an empty folder goes; one the user still keeps files in stays.
        std::error_code ignored;
        if (fs::is_directory(bin_dir, ignored) && fs::is_empty(bin_dir, ignored)) fs::remove(bin_dir, ignored);
    }
    bool env_removed = false;
    const fs::path env_file = cli_dir / "env";
    if (legacy_launcher_is_regular_file(env_file) && file_head_contains(env_file, kLlEnvMark)) {
        TRY_VOID(legacy_launcher_remove_file(env_file));
        env_removed = true;
    }
    const std::string block = legacy_launcher_path_block(bin_dir);
    for (const char* name : kLlShellFiles) {
        const fs::path path = home / name;
        if (legacy_launcher_is_regular_file(path)) TRY_VOID(legacy_launcher_strip_shell_file(path, block));
    }
    return env_removed;
}

Result<void> remove_agy_model_provider_setting(const AgyLiveContext& context) {
    auto operation = TRY(live::begin_live_operation(context.services, context.engine_dir, "agy"));
    const fs::path path = agy::get_agy_settings_path();
    std::vector<live::LiveFileSpec> files;
    if (config::metadata_readable(path)) {
        // Read and render up front so a broken file fails here, named, before any journal entry.
        const std::string path_text = config::path_to_text(path);
        const std::string text = TRY(config::read_utf8_file(path));
        format::JsonPatch patch;
        patch.remove.push_back(format::KeyPath{"modelProvider"});
        auto document = format::parse_json_document(path_text, text);
        if (!document) return format::live_error_to_app_error(document.error());
        if (auto applied = format::apply_json_patch_at_path(path_text, document->value, patch); !applied)
            return format::live_error_to_app_error(applied.error());
        document->format.bom = false;
        auto rendered = format::render_json_document(path_text, *document);
        if (!rendered) return format::live_error_to_app_error(rendered.error());
        files.push_back(
            {path_text, false,
             [next = std::string(std::move(*rendered))](const std::string&, const std::optional<format::Bytes>&)
                 -> format::LiveResult<std::optional<format::Bytes>> { return std::optional<format::Bytes>(next); }});
    }
    TRY(live::run_live_operation(operation.dir(), operation.key(), "apply", files,
                                 live::new_live_apply_context(std::nullopt),
                                 [](const live::PendingTarget&) -> Result<void> { return ok(); }));
    return ok();
}

Result<void> cleanup_legacy_agy_launcher(const AgyLiveContext& context) {
    const bool env_removed = TRY(remove_legacy_agy_wrapper());
    if (env_removed) return remove_agy_model_provider_setting(context);
    return ok();
}

std::optional<fs::path> find_real_agy_executable() {
    std::vector<fs::path> dirs;
    if (auto path_var = platform::env_var_os("PATH")) dirs = platform::split_search_path(*path_var);
    dirs.push_back(config::resolve_home_dir() / ".local" / "bin");
    if (auto local = platform::local_app_data_known_folder()) dirs.push_back(*local / "agy" / "bin");
    for (const auto& dir : dirs) {
        for (const char* name : kLlProgramNames) {
            fs::path candidate = dir / name;
            if (legacy_launcher_is_regular_file(candidate) && !file_head_contains(candidate, kLlWrapperMark))
                return candidate;
        }
    }
    return std::nullopt;
}

} // namespace quvix::clients::agy
