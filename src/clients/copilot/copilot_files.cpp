/*
 * Locates the CLI's files under its home directory, reads them as JSON objects, and derives from
 * `config.json` the account the CLI is signed in with. `read_copilot_json_object` is the common
 * reader and tells three cases apart: no file, an object, and an error. The account lookup folds
 * the first and last into "no account", while the settings reader passes them on. Matching and
 * JSON output work on plain values and touch no file.
 */
#include "clients/copilot/copilot_files.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "clients/copilot/paths.h"
#include "clients/shared/client_env.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::clients::copilot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCopilotDefaultGithubHost = "https://github.com";

} // namespace

fs::path get_copilot_settings_path() { return get_copilot_home_dir() / "settings.json"; }

fs::path get_copilot_providers_path() {
    // The variable names the file itself, not a directory, and replaces the path under the home
    // directory altogether.
    if (auto path = shared::detail::env_path_if_not_empty("COPILOT_PROVIDERS_CONFIG")) return *path;
    return get_copilot_home_dir() / "providers.json";
}

fs::path get_copilot_mcp_config_path() { return get_copilot_home_dir() / "mcp-config.json"; }

fs::path get_copilot_session_state_dir() { return get_copilot_home_dir() / "session-state"; }

Result<std::optional<std::string>> read_optional_config_file(const fs::path& path) {
    return config::read_file_if_exists_bounded(path);
}

Result<std::optional<Json>> read_copilot_json_object(const fs::path& path) {
    auto bytes = TRY(read_optional_config_file(path));
    if (!bytes) return std::optional<Json>();
    // Checked before the blank test and the parser, so badly encoded bytes give an I/O error with
    // the path and not a JSON syntax error.
    if (!core::text::is_valid_utf8(*bytes))
        return app_error_io(path, IoError::custom("stream did not contain valid UTF-8"));
    // An empty object, not an absent value: callers can still tell a blank file from a missing
    // one.
    if (core::text::is_blank(*bytes)) return std::optional<Json>(Json::object());
    auto parsed = parse_json(*bytes);
    if (!parsed)
        return AppError::config(
            fmt::format("Invalid Copilot CLI JSON {}: {}", config::path_to_text(path), parsed.error().text()));
    if (!parsed->is_object())
        return AppError::config(fmt::format("Copilot CLI {} must be a JSON object", config::path_to_text(path)));
    return std::optional<Json>(std::move(*parsed));
}

Result<std::optional<Json>> read_copilot_settings() { return read_copilot_json_object(get_copilot_settings_path()); }

std::optional<std::pair<std::string, std::string>> read_copilot_cli_account() {
    // Every failure means "not signed in" to the caller: a damaged file is not its concern.
    auto config = read_copilot_json_object(get_copilot_home_dir() / "config.json");
    // The first test covers a failed read, the second a file that does not exist.
    if (!config || !*config) return std::nullopt;
    auto user = (*config)->find("lastLoggedInUser");
    if (user == (*config)->end() || !user->is_object()) return std::nullopt;
    auto login = user->find("login");
    if (login == user->end() || !login->is_string()) return std::nullopt;
    std::string trimmed(core::text::trim_white_space(login->get_ref<const std::string&>()));
    if (trimmed.empty()) return std::nullopt;
    // Stands in when `host` is missing or not a string, so such an entry counts as an account on
    // the public site.
    std::string host(kCopilotDefaultGithubHost);
    if (auto found = user->find("host"); found != user->end() && found->is_string()) host = found->get<std::string>();

    std::string domain;
    auto url = network::parse_url(host);
    if (url && url->has_host()) {
        domain = url->host;
    } else {
        // A bare domain written without a scheme.
        domain = std::string(core::text::trim_white_space(host));
        while (!domain.empty() && domain.back() == '/') domain.pop_back();
    }
    return std::make_pair(std::move(trimmed), std::move(domain));
}

// The codec is built on the first call and reused afterwards; C++ makes that initialisation of a
// local static thread-safe.
Json copilot_cli_account_to_json(const CopilotCliAccount& account) {
    // `accountId` is written as null when no stored account matches: the page tells "signed in,
    // not one of ours" from "not signed in" by it.
    static const core::codec::RecordCodec<CopilotCliAccount> codec = [] {
        core::codec::RecordCodec<CopilotCliAccount> c("CopilotCliAccount");
        c.required("login", &CopilotCliAccount::login)
            .required("githubDomain", &CopilotCliAccount::githubDomain)
            .optional("accountId", &CopilotCliAccount::accountId);
        return c;
    }();
    return codec.write(account);
}

// Both parts must agree: login "Ann" on "github.com" matches a stored "ann" there, but not an
// "ann" on another domain.
CopilotCliAccount match_copilot_cli_account(const std::string& login, const std::string& domain,
                                            const std::vector<StoredGithubAccount>& accounts) {
    CopilotCliAccount out{login, domain, std::nullopt};
    for (const auto& account : accounts) {
        if (core::text::eq_ignore_ascii_case(account.login, login) &&
            core::text::eq_ignore_ascii_case(account.githubDomain, domain)) {
            out.accountId = account.id;
            // The first match wins, so the caller's list order decides between accounts that
            // differ only in id.
            break;
        }
    }
    return out;
}

} // namespace quvix::clients::copilot
