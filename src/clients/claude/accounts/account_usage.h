#pragma once
// What the usage of a saved Claude account is read from: the account's own sign-in
// (`.credentials.json` of its configuration folder) and, when that can no longer ask for it,
// the usage Claude Code cached for the account after a `/usage` probe in that folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/claude/usage_probe.h"
#include "core/result.h"

namespace quvix::clients::claude::accounts {

// The configuration folder of the stored account `key`; none for an unknown key or a
// stored local id no path may be built from.
std::optional<std::filesystem::path> claude_account_config_dir_for_key(const std::filesystem::path& data_dir,
                                                                       std::string_view key);

// The text of the account's saved credentials; none for an unknown account, a missing file
// or one holding only white space; an error when the file is there but cannot be read.
Result<std::optional<std::string>> read_claude_account_credentials_text(const std::filesystem::path& data_dir,
                                                                        std::string_view key);

// Probes the account in its own folder (throttled), then reads the usage Claude Code cached
// there for the account's uuid (the key before its first ':'). `probed_dir` is the folder
// when this call ran the probe: Claude Code may have renewed the sign-in there, so its
// expiry is worth reading again. Blocking; never fails.
struct ClaudeAccountUsageProbe {
    std::optional<claude::CachedClaudeUsage> usage;
    std::optional<std::filesystem::path> probed_dir;
};
ClaudeAccountUsageProbe probe_and_read_claude_account_usage(const std::filesystem::path& data_dir,
                                                            std::string_view key);

} // namespace quvix::clients::claude::accounts
