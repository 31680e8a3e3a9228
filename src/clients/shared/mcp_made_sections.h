#pragma once
// The MCP sections the program made in clients' files: a file that had no section of MCP
// servers before the program's first entry gets it back without one once the program's last
// entry leaves, so an empty `"mcp": {}` or `mcp_servers: {}` never stays behind. A section the
// user had (empty or not) is theirs and stays. Kept on this device beside its other state,
// outside the database, which a restore or a download replaces.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quvix::clients::shared {

struct MadeSection {
    // The program put a line feed before the section, at the end of a file that had none.
    bool added_line_feed = false;
};

// What is known of the section of `client` in `file`: none when the program did not make it
// (or the record cannot be read, which proves nothing).
std::optional<MadeSection> made_mcp_section(std::string_view client, const std::filesystem::path& file);
// Notes that the program made the section (`made`), or that the section is no longer one it
// made (none). A record that cannot be saved is logged: the section then stays when emptied.
void note_made_mcp_section(std::string_view client, const std::filesystem::path& file,
                           const std::optional<MadeSection>& made);

} // namespace quvix::clients::shared
