#pragma once
// Claude Code's own command-line sign-in as this application drives it: the environment of
// a `claude` child run for an account folder, the `claude auth login --claudeai` child, the
// lines it prints (its sign-in link, its last message), the local callback port the link
// names, the code a user may paste back, and `claude auth status --json`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace quvix::clients::claude::accounts {

// The environment of a `claude` child for the account folder `config_dir`: no inherited
// keys, base URLs or provider switches, `CLAUDE_CONFIG_DIR` pointed at the folder, the
// application's HTTP(S) proxy passed on.
void prepare_claude_cli_env(platform::SpawnOptions& options, const std::filesystem::path& config_dir);

// `claude auth login --claudeai` in `config_dir`, all three streams piped. With a browser
// program, `BROWSER` names it and `TANDRO_CLAUDE_OPENED_URL` the opened-link file; without
// one `BROWSER` is removed.
Result<std::unique_ptr<platform::PipedChild>>
spawn_claude_auth_login(const std::filesystem::path& config_dir, const std::filesystem::path& opened_url_file,
                        const std::optional<std::filesystem::path>& browser);

// One output line of the login child after terminal escapes are removed: a sign-in link on
// the vendor's sign-in page, or the line's message without the paste prompt. A line whose
// first link is not a sign-in link, and a blank one, give neither.
struct ClaudeLoginLine {
    std::optional<std::string> link;
    std::optional<std::string> message;
};
ClaudeLoginLine read_claude_login_line(std::string_view raw);

// The explicit port of the first `redirect_uri` of a sign-in link when it is on loopback.
std::optional<std::uint16_t> claude_login_callback_port(std::string_view link);
// Form-decoded `name=value` pairs of a URL query, in order.
std::vector<std::pair<std::string, std::string>> claude_query_pairs(std::string_view query);
// A code as the sign-in page shows it: an inner '#', no white space at all.
bool looks_like_claude_auth_code(std::string_view text);

struct ClaudeAuthStatus {
    std::optional<std::string> email;
    std::optional<std::string> org_name;
    std::optional<std::string> subscription_type;
};
// `claude auth status --json` for the account folder; none when it fails in any way.
// Blocking, bounded by `timeout`.
std::optional<ClaudeAuthStatus> read_claude_auth_status(const std::filesystem::path& config_dir,
                                                        std::chrono::milliseconds timeout);
std::optional<ClaudeAuthStatus> parse_claude_auth_status(std::string_view text);

} // namespace quvix::clients::claude::accounts
