#include "clients/claude/accounts/cli_login.h"

#include <algorithm>

#include "clients/claude/usage_probe.h"
#include "clients/shared/signin/loopback_callback.h"
#include "clients/shared/tool_locator_seam.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "network/form_query.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/known_folders.h"

namespace quvix::clients::claude::accounts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPastePrompt = "Paste code here if prompted >";
constexpr std::string_view kSigninPathSuffix = "/oauth/authorize";
// The vendor's two web hosts a sign-in page lives on: the primary domain with any sub-domain
// (Claude Code's own sign-in page is on it), and the second one exactly.
constexpr std::string_view kSigninPrimaryDomain = "claude.com";
constexpr std::string_view kSigninExactHost = "claude.ai";
constexpr std::size_t kStatusMaxBytes = 1024 * 1024;

bool cli_login_is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The end of the non-white run (Unicode White_Space) that starts at `at`.
std::size_t cli_login_run_end(std::string_view line, std::size_t at) {
    while (at < line.size()) {
        const std::size_t len = std::max<std::size_t>(1, core::text::utf8_sequence_length(line, at));
        const auto c = core::text::decode_utf8(line.substr(at, len));
        if (!c.empty() && cli_login_is_space(c.front())) break;
        at += len;
    }
    return at;
}

// The first `https://` followed by at least one non-white character, with that run.
std::optional<std::string> cli_login_first_link(std::string_view line) {
    constexpr std::string_view scheme = "https://";
    for (std::size_t at = line.find(scheme); at != std::string_view::npos; at = line.find(scheme, at + 1)) {
        const std::size_t end = cli_login_run_end(line, at + scheme.size());
        if (end > at + scheme.size()) return std::string(line.substr(at, end - at));
    }
    return std::nullopt;
}

// Every `ESC [ params letter` sequence removed.
std::string cli_login_strip_escapes(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';' || line[j] == '?')) ++j;
            if (j < line.size() && ((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z'))) {
                i = j + 1;
                continue;
            }
        }
        out.push_back(line[i++]);
    }
    return out;
}

bool cli_login_signin_host(std::string_view host) {
    if (host == kSigninExactHost || host == kSigninPrimaryDomain) return true;
    const std::string_view domain = kSigninPrimaryDomain;
    return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

void cli_login_remove_env(platform::SpawnOptions& options, const std::string& name) {
    options.env_set.erase(name);
    if (std::find(options.env_remove.begin(), options.env_remove.end(), name) == options.env_remove.end())
        options.env_remove.push_back(name);
}

} // namespace

void prepare_claude_cli_env(platform::SpawnOptions& options, const fs::path& config_dir) {
    ClaudeCliEnv env;
    scrub_claude_cli_env(env, platform::env_var_names());
    env.set["CLAUDE_CONFIG_DIR"] = core::text::path_to_utf8(config_dir);
    apply_claude_cli_proxy_env(env, network::read_global_proxy_url_record(),
                               platform::env_var_lossy("NO_PROXY") || platform::env_var_lossy("no_proxy"));
    for (auto& [name, value] : env.set) options.env_set[name] = value;
    for (auto& name : env.remove)
        if (!options.env_set.contains(name)) cli_login_remove_env(options, name);
}

Result<std::unique_ptr<platform::PipedChild>> spawn_claude_auth_login(const fs::path& config_dir,
                                                                      const fs::path& opened_url_file,
                                                                      const std::optional<fs::path>& browser) {
    if (auto refused = shared::host_tool_refusal("claude")) return AppError::message(*refused);
    platform::SpawnOptions options;
    options.args = {"auth", "login", "--claudeai"};
    prepare_claude_cli_env(options, config_dir);
    shared::run_located_tool(options, "claude");
    cli_login_remove_env(options, "BROWSER");
    cli_login_remove_env(options, "TANDRO_CLAUDE_OPENED_URL");
    if (browser) {
        std::erase(options.env_remove, std::string("BROWSER"));
        std::erase(options.env_remove, std::string("TANDRO_CLAUDE_OPENED_URL"));
        options.env_set["BROWSER"] = core::text::path_to_utf8(*browser);
        options.env_set["TANDRO_CLAUDE_OPENED_URL"] = core::text::path_to_utf8(opened_url_file);
    }
    options.cwd = config_dir;
    // Each stream is read by a watcher of its own: one that stops on a bad line leaves the other going.
    options.error_to_pipe = true;
    auto child = platform::spawn_piped_process(options);
    if (!child) return AppError::message("无法启动 claude auth login: " + child.error().display());
    return std::move(*child);
}

ClaudeLoginLine read_claude_login_line(std::string_view raw) {
    ClaudeLoginLine out;
    const std::string line = cli_login_strip_escapes(raw);
    if (auto link = cli_login_first_link(line)) {
        // Only the line's first link counts; when it is not a sign-in link the line is dropped.
        auto url = network::parse_url(*link);
        if (url && url->path.ends_with(kSigninPathSuffix) && cli_login_signin_host(url->host))
            out.link = std::move(link);
        return out;
    }
    // A prompt drawn again on the same line comes after a space; every copy goes.
    std::string_view text = core::text::trim_white_space(line);
    while (text.starts_with(kPastePrompt)) text = core::text::trim_white_space(text.substr(kPastePrompt.size()));
    if (!text.empty()) out.message = std::string(text);
    return out;
}

std::vector<std::pair<std::string, std::string>> claude_query_pairs(std::string_view query) {
    return network::form_query_pairs(query);
}

std::optional<std::uint16_t> claude_login_callback_port(std::string_view link) {
    auto url = network::parse_url(link);
    if (!url || !url->query) return std::nullopt;
    for (const auto& [name, value] : claude_query_pairs(*url->query)) {
        if (name != "redirect_uri") continue;
        auto redirect = network::parse_url(value);
        if (!redirect || !clients::shared::signin::is_loopback_redirect_host(redirect->host)) return std::nullopt;
        return redirect->port;
    }
    return std::nullopt;
}

bool looks_like_claude_auth_code(std::string_view text) {
    const auto hash = text.find('#');
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == text.size()) return false;
    for (char32_t c : core::text::decode_utf8(text))
        if (cli_login_is_space(c)) return false;
    return true;
}

std::optional<ClaudeAuthStatus> parse_claude_auth_status(std::string_view text) {
    // The tool may print a line or two around its JSON: the object runs from the first "{"
    // to the last "}".
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    static const core::codec::RecordCodec<ClaudeAuthStatus> codec = [] {
        core::codec::RecordCodec<ClaudeAuthStatus> rc("AuthStatus");
        const std::optional<std::string> none;
        rc.defaulted("email", &ClaudeAuthStatus::email, none)
            .defaulted("orgName", &ClaudeAuthStatus::org_name, none)
            .defaulted("subscriptionType", &ClaudeAuthStatus::subscription_type, none);
        return rc;
    }();
    auto status = core::codec::read_record_from_text(text.substr(open, close - open + 1), codec);
    if (!status) return std::nullopt;
    return std::move(*status);
}

std::optional<ClaudeAuthStatus> read_claude_auth_status(const fs::path& config_dir, std::chrono::milliseconds timeout) {
    if (shared::host_tool_refusal("claude")) return std::nullopt;
    platform::SpawnOptions options;
    options.args = {"auth", "status", "--json"};
    prepare_claude_cli_env(options, config_dir);
    shared::run_located_tool(options, "claude");
    options.cwd = config_dir;
    options.stdin_data = std::string();
    options.timeout = timeout;
    options.max_output_bytes = kStatusMaxBytes;
    auto output = platform::run_process(options);
    // Whatever the exit code: the tool may print who is signed in and still end with a failure
    // code. A run that was killed at its limit tells nothing.
    if (!output || output->timed_out || output->stopped) return std::nullopt;
    return parse_claude_auth_status(output->stdout_data);
}

} // namespace quvix::clients::claude::accounts
