#include "services/client_folders.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "clients/agy/paths.h"
#include "clients/claude/paths.h"
#include "clients/claude_desktop/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/copilot/paths.h"
#include "clients/dsh/paths.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/paths.h"
#include "clients/hermes/paths.h"
#include "clients/kimi/paths.h"
#include "clients/mcode/paths.h"
#include "clients/omp/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/pi/paths.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/opener.h"

namespace quvix::services {

namespace fs = std::filesystem;

namespace {

// Any kind of entry counts; a link counts when its target can be reached.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::message(fmt::format("创建目录失败: {}", IoError::from_error_code(ec).text()));
    return ok();
}

AppError opener_failed(const AppError& error) {
    return AppError::message(fmt::format("打开文件夹失败: {}", error.display()));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file URL of this machine as a path: "file:///…" or "file://localhost/…", with its
// escapes decoded; a Windows drive path keeps its drive ("file:///C:/x" → "C:/x").
Result<std::string> file_url_to_path(std::string_view url) {
    auto fail = [&](std::string_view why) { return AppError::message(fmt::format("解析选择的目录失败: {}", why)); };
    std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 7)));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "file://") return fail("not a file URL");
    std::string_view rest = url.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return fail("the URL has no path");
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return fail("the URL names another host");
    std::string_view encoded = rest.substr(slash);
    if (auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        int hi = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
        int lo = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
        if (hi < 0 || lo < 0) return fail("invalid escape in the URL");
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (path.find('\0') != std::string::npos) return fail("the path holds a NUL character");
    if (text::to_valid_utf8(path) != path) return fail("the path is not valid UTF-8");
    // "/C:/x" is a drive path on Windows.
    if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
        path.erase(0, 1);
    return path;
}

config::ConfigStatus status_of(bool exists, const fs::path& shown) { return {exists, config::path_to_text(shown)}; }

} // namespace

Result<fs::path> app_config_dir(AppType app) {
    switch (app) {
    case AppType::Claude:
        return config::resolve_claude_config_dir();
    case AppType::ClaudeDesktop:
        return client_paths::get_claude_desktop_paths_result();
    case AppType::Codex:
        return codex_config::get_codex_config_dir();
    case AppType::Gemini:
        return gemini_config::get_gemini_config_dir();
    case AppType::Grokbuild:
        return grokbuild_config::get_grok_build_config_dir();
    case AppType::Opencode:
        return client_paths::get_opencode_config_dir();
    case AppType::Openclaw:
        return client_paths::get_openclaw_config_dir();
    case AppType::Hermes:
        return client_paths::get_hermes_home_dir();
    case AppType::Pi:
        return client_paths::resolve_pi_agent_dir();
    case AppType::Mcode:
        return client_paths::get_mcode_config_yaml_path().parent_path();
    case AppType::Kimi:
        return client_paths::get_kimi_code_home_dir();
    case AppType::Dsh:
        return client_paths::get_dsh_home_dir();
    case AppType::Agy:
        return client_paths::get_agy_cli_dir();
    case AppType::Omp:
        return client_paths::get_omp_agent_dir();
    case AppType::Copilot:
        return client_paths::get_copilot_home_dir();
    }
    return AppError::message("unknown app");
}

Result<config::ConfigStatus> app_config_status(AppType app) {
    switch (app) {
    case AppType::Claude:
        return config::claude_settings_status();
    case AppType::ClaudeDesktop: {
        auto status = TRY(client_paths::read_claude_desktop_status());
        return config::ConfigStatus{status.configured, status.config_library_path.value_or("")};
    }
    case AppType::Codex: {
        // Signed in, or a config.toml with any content: either means Codex was set up.
        bool configured = metadata_readable(codex_config::get_codex_auth_json_path());
        if (!configured) {
            auto text = codex_config::read_codex_config_toml_text();
            configured = text && !text::is_blank(*text);
        }
        return status_of(configured, codex_config::get_codex_config_dir());
    }
    case AppType::Gemini:
        return status_of(metadata_readable(gemini_config::get_gemini_env_path()),
                         gemini_config::get_gemini_config_dir());
    case AppType::Grokbuild:
        return status_of(metadata_readable(grokbuild_config::get_grok_build_config_toml_path()),
                         grokbuild_config::get_grok_build_config_dir());
    case AppType::Opencode: {
        fs::path file = TRY(client_paths::get_opencode_config_path());
        std::error_code ec;
        bool exists = fs::exists(file, ec);
        if (ec) return AppError::message(IoError::from_error_code(ec).text());
        return status_of(exists, client_paths::get_opencode_config_dir());
    }
    case AppType::Openclaw:
        return status_of(metadata_readable(client_paths::get_openclaw_config_path()),
                         client_paths::get_openclaw_config_dir());
    case AppType::Hermes:
        return status_of(metadata_readable(client_paths::get_hermes_config_yaml_path()),
                         client_paths::get_hermes_home_dir());
    case AppType::Pi: {
        fs::path dir = TRY(client_paths::resolve_pi_agent_dir());
        fs::path models = TRY(client_paths::pi_models_json_path());
        return status_of(metadata_readable(models), dir);
    }
    case AppType::Mcode: {
        fs::path file = client_paths::get_mcode_config_yaml_path();
        return status_of(metadata_readable(file), file.parent_path());
    }
    case AppType::Kimi: {
        fs::path file = client_paths::get_kimi_config_toml_path();
        return status_of(metadata_readable(file), file);
    }
    case AppType::Dsh: {
        fs::path patch = client_paths::get_dsh_active_patch_path();
        return status_of(metadata_readable(patch), patch);
    }
    case AppType::Agy:
        return status_of(metadata_readable(client_paths::get_agy_settings_path()), client_paths::get_agy_cli_dir());
    case AppType::Omp: {
        fs::path dir = TRY(client_paths::get_omp_agent_dir());
        fs::path models = TRY(client_paths::get_omp_models_path());
        return status_of(metadata_readable(models), dir);
    }
    case AppType::Copilot: {
        fs::path home = client_paths::get_copilot_home_dir();
        return status_of(metadata_readable(home), home);
    }
    }
    return AppError::message("unknown app");
}

Result<void> open_folder_creating(const fs::path& folder) {
    if (!metadata_readable(folder)) TRY_VOID(create_folder(folder));
    if (auto opened = platform::open_path(folder); !opened) return opener_failed(opened.error());
    return ok();
}

Result<void> reveal_log_file(const fs::path& log_dir, const std::string& file_name) {
    fs::path item = log_dir / file_name;
    if (!metadata_readable(item)) {
        TRY_VOID(create_folder(log_dir));
        item = log_dir;
    }
    if (auto shown = platform::reveal_path(item); !shown) return opener_failed(shown.error());
    return ok();
}

std::optional<fs::path> picker_start(const std::optional<std::string>& default_path) {
    if (!default_path) return std::nullopt;
    std::string_view text = *default_path;
    // Unicode white space, as the page may send a pasted path with a no-break space.
    std::string trimmed(text::trim_white_space(text));
    if (trimmed.empty()) return std::nullopt;
    return fs::path(trimmed);
}

Result<std::string> chosen_folder_text(const platform::ChosenFolder& chosen) {
    if (chosen.is_url) return file_url_to_path(chosen.location);
    return winpath::simplify_verbatim_disk_path(chosen.location);
}

} // namespace quvix::services
