#pragma once
// The GitHub Copilot CLI's home and the files of it this program touches, and the readers of
// its JSON files. Nothing here writes a file or takes a lock.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::copilot {

// Every resolver reads the environment afresh, so a changed COPILOT_HOME counts at once.
std::filesystem::path get_copilot_home_dir();
std::filesystem::path get_copilot_settings_path();     // settings.json
std::filesystem::path get_copilot_providers_path();    // providers.json, or COPILOT_PROVIDERS_CONFIG
std::filesystem::path get_copilot_mcp_config_path();   // mcp-config.json
std::filesystem::path get_copilot_session_state_dir(); // session-state

// A JSON object file of the CLI: none when missing, {} when blank, else the object in file
// order. "Invalid Copilot CLI JSON {path}: {parser}" and "Copilot CLI {path} must be a JSON
// object" are configuration errors; any other read failure is an I/O error with the path.
Result<std::optional<Json>> read_copilot_json_object(const std::filesystem::path& path);
Result<std::optional<Json>> read_copilot_settings();

// The whole file as raw bytes (not checked for UTF-8); none when it does not exist; any
// other failure, a directory in its place included, is an I/O error with the path.
Result<std::optional<std::string>> read_optional_config_file(const std::filesystem::path& path);

// The GitHub login (trimmed) and domain the CLI itself is signed in with, from its
// config.json; none on any problem.
std::optional<std::pair<std::string, std::string>> read_copilot_cli_account();

// One of this program's stored GitHub Copilot accounts, as the sign-in manager lists them.
struct StoredGithubAccount {
    std::string id;
    std::string login;
    std::string githubDomain;
};

struct CopilotCliAccount {
    std::string login;
    std::string githubDomain;
    std::optional<std::string> accountId;
    bool operator==(const CopilotCliAccount&) const = default;
};
// {"login", "githubDomain", "accountId"} in this order; accountId null when none.
Json copilot_cli_account_to_json(const CopilotCliAccount& account);

// The first stored account with the same login and domain, compared ASCII-case-insensitively.
// The result carries the CLI's own login and domain.
CopilotCliAccount match_copilot_cli_account(const std::string& login, const std::string& domain,
                                            const std::vector<StoredGithubAccount>& accounts);

} // namespace quvix::clients::copilot
