/*
 * Finds, reads and replaces the client's files, and resolves configured values against the
 * environment and `.env` files. An edit starts with a read whose bytes the caller keeps and hands
 * back as `expected`; `update_omp_file` reads again and writes only if they still match.
 * `commit_omp_file_with_step` adds a second action and undoes the write when that action fails.
 * Reads here share one size limit through `read_omp_file_bounded`, including those of `.env`
 * files.
 */
#include "clients/omp/omp_files.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "clients/omp/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"

namespace quvix::clients::omp {

namespace fs = std::filesystem;

namespace {

AppError omp_files_too_large() { return AppError::config("omp.errors.fileTooLarge"); }
AppError omp_files_invalid_yaml() { return AppError::config("omp.errors.invalidYaml"); }

// A name whose status cannot be read is passed over. If neither can be, the first name is
// returned, so a new file gets the preferred spelling.
fs::path omp_files_first_existing(const fs::path& dir, const char* first, const char* second) {
    for (const char* name : {first, second}) {
        std::error_code ec;
        (void)fs::status(dir / name, ec);
        if (!ec) return dir / name;
    }
    return dir / first;
}

// An ASCII letter or underscore, then letters, digits or underscores: "MY_KEY1" passes, "1KEY" and
// "sk-abc" do not.
bool omp_files_is_variable_name(std::string_view text) {
    if (text.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(text.front())) return false;
    for (char c : text)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

} // namespace

Result<fs::path> get_omp_config_file_path() {
    return omp_files_first_existing(TRY(omp::get_omp_agent_dir()), "config.yml", "config.yaml");
}

Result<fs::path> get_omp_mcp_json_path() { return TRY(omp::get_omp_agent_dir()) / "mcp.json"; }

Result<std::optional<std::string>> read_omp_file_bounded(const fs::path& path) {
    auto bytes = platform::read_regular_file(path, kOmpMaxFileBytes);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    // Only a missing file becomes an empty result. Other failures stay errors, so an unreadable
    // file is not mistaken for one that may be created.
    switch (bytes.error().kind) {
    case platform::FileReadError::Kind::missing:
        return std::optional<std::string>();
    case platform::FileReadError::Kind::too_large:
        return omp_files_too_large();
    default:
        return app_error_io(path, std::move(bytes.error().io));
    }
}

Result<std::pair<std::optional<std::string>, std::string>> read_omp_yaml_text(const fs::path& path) {
    auto bytes = TRY(read_omp_file_bounded(path));
    if (!bytes) return std::pair<std::optional<std::string>, std::string>{std::nullopt, std::string()};
    if (!core::text::is_valid_utf8(*bytes)) return omp_files_invalid_yaml();
    // Copied before `bytes` is moved into the pair. The optional keeps the difference between a
    // missing and an empty file, which the text loses and `update_omp_file` needs.
    std::string text = *bytes;
    return std::pair<std::optional<std::string>, std::string>{std::move(bytes), std::move(text)};
}

Result<Json> parse_omp_yaml_root(std::string_view text) {
    auto value = format::yaml::read_yaml_value(text);
    if (!value) return omp_files_invalid_yaml();
    if (value->is_null()) return Json::object();
    if (!value->is_object()) return omp_files_invalid_yaml();
    return std::move(*value);
}

Result<void> update_omp_file(const fs::path& path, const std::optional<std::string>& expected,
                             std::string_view content) {
    // The same limit as for reading, checked before the file is touched, so a file written here
    // can be read back.
    if (content.size() > kOmpMaxFileBytes) return omp_files_too_large();
    auto current = TRY(read_omp_file_bounded(path));
    // A missing file and an empty one are unequal here: expecting none while an empty file has
    // appeared is a conflict.
    if (current != expected) return AppError::conflict("omp.errors.externalChange");
    // Entries hold API keys: a file created here is the owner's alone; an existing one keeps
    // the mode its owner gave it.
    return config::write_file_durably(path, content,
                                      expected ? config::FileAccess::keep : config::FileAccess::owner_only);
}

Result<void> commit_omp_file_with_step(const fs::path& path, const std::optional<std::string>& expected,
                                       std::string_view content, const std::function<Result<void>()>& step) {
    // The file goes first: if this write is refused, the step does not run and there is nothing to
    // undo.
    TRY_VOID(update_omp_file(path, expected, content));
    auto stepped = step();
    if (stepped) return stepped;
    auto now = TRY(read_omp_file_bounded(path));
    // Someone wrote the file after us: restoring now would throw their edit away.
    if (!now || *now != content) return AppError::conflict("omp.errors.rollbackConflict");
    if (expected)
        TRY_VOID(config::write_file_durably(path, *expected));
    else
        TRY_VOID(config::remove_file_if_exists(path));
    // After a successful restore the caller still gets the step's own error.
    return stepped;
}

std::optional<std::string> read_env_file_value(const fs::path& path, std::string_view name) {
    auto bytes = read_omp_file_bounded(path);
    if (!bytes || !*bytes || !core::text::is_valid_utf8(**bytes)) return std::nullopt;
    std::string_view rest = **bytes;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline. The `npos` case needs its own branch, since `npos + 1`
        // wraps to 0 and the loop would read the same text forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::text::trim_white_space(line);
        if (line.starts_with("export ")) line.remove_prefix(7);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (core::text::trim_white_space(line.substr(0, eq)) != name) continue;
        std::string_view value = core::text::trim_white_space(line.substr(eq + 1));
        std::string_view result;
        // A quoted value ends at the next quote of the same kind, so `KEY="a#b" # note` gives
        // `a#b`. Unquoted, `#` starts a comment and `KEY=a#b` gives `a`. Backslash escapes are not
        // interpreted.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'' || value.front() == '`')) {
            std::string_view inner = value.substr(1);
            result = inner.substr(0, inner.find(value.front()));
        } else {
            result = core::text::trim_white_space(value.substr(0, value.find('#')));
        }
        // The first assignment of the name decides: if it is empty, later ones in the same file
        // are not tried.
        if (result.empty()) return std::nullopt;
        return std::string(result);
    }
    return std::nullopt;
}

std::string resolve_omp_config_value(std::string_view text) {
    if (text.starts_with("!")) return {};
    if (auto value = platform::env_var_strict(text); value && !value->empty()) return *value;
    // Text that cannot be a variable name, such as "sk-abc", is taken as the value itself without
    // opening a file.
    if (!omp_files_is_variable_name(text)) return std::string(text);
    // The order is the precedence, since the first file with a value wins. A directory that cannot
    // be determined is left out and the search goes on.
    std::vector<fs::path> files;
    if (auto dir = omp::get_omp_agent_dir()) files.push_back(*dir / ".env");
    if (auto profile = omp::read_omp_profile()) {
        auto dir = omp::build_omp_agent_dir(config::resolve_home_dir(), platform::env_var_strict("PI_CONFIG_DIR"),
                                            *profile, std::nullopt, std::nullopt);
        if (dir) files.push_back(dir->parent_path() / ".env");
    }
    files.push_back(config::resolve_home_dir() / ".env");
    for (const auto& file : files)
        if (auto value = read_env_file_value(file, text)) return *value;
    // A name found nowhere comes back unchanged: "MY_KEY" yields "MY_KEY".
    return std::string(text);
}

} // namespace quvix::clients::omp
