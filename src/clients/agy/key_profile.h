#pragma once
// Antigravity key profiles: a provider that carries an API key is launched in a private
// `.gemini`-like directory of its own under the data directory's `agy` folder, holding the
// client's `settings.json` (provider type and model) and a `config` link to the shared
// configuration, so MCP servers and prompts stay common to every profile. The client then
// gets "--gemini_dir=<profile>" and the key and endpoint in its environment. A provider
// without a key runs on the user's own sign-in and gets no profile.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/provider.h"

namespace quvix::clients::agy {

struct AgyLaunchProfile {
    // With a key profile: GEMINI_API_KEY, then GOOGLE_GEMINI_BASE_URL (absent when the
    // provider has no endpoint). Without one: empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<std::filesystem::path> gemini_dir;
    std::optional<std::string> model; // only without a key profile (else it is in the profile)
    bool operator==(const AgyLaunchProfile&) const = default;
};

// Checks a provider for launching and writes its key profile when it has a key. An official
// provider always launches on the signed-in account: its key and endpoint are ignored.
Result<AgyLaunchProfile> validate_gemini_provider_env(const Provider& provider);
Result<AgyLaunchProfile> write_agy_key_profile(const std::string& provider_id, const Json& settings);

// The id itself when it is a safe folder name (1 to 64 of [A-Za-z0-9._-], not "." or ".."),
// else its safe characters (at most 32), "-" and the FNV-1a 64 hash of the id in hex.
std::filesystem::path get_agy_key_profile_dir(std::string_view provider_id);

// A directory link at `link` to `target` (a symbolic link; on Windows a junction when the
// account may not make symbolic links).
Result<void> create_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
// Removes a link (or junction) without touching what it points to.
Result<void> remove_link_path(const std::filesystem::path& path);

// "agy --conversation=<id>", or "agy --gemini_dir=<profile> --conversation=<id>" with the flag
// single-quoted for a POSIX shell unless it is made of plain path characters only.
std::string agy_resume_command(const std::optional<std::filesystem::path>& key_profile,
                               std::string_view conversation_id);
// The first stored Antigravity provider whose key-profile resume command `command` is, with
// the conversation id (non-empty, ASCII letters, digits and "-" only).
Result<std::optional<std::pair<Provider, std::string>>> match_antigravity_launch(database::DatabaseHandle& db,
                                                                                 std::string_view command);

} // namespace quvix::clients::agy
