#pragma once
// A Pi or Oh My Pi session file read as the session manager needs it. The file is a header
// line, then one line per entry; entries name their parent, so the file keeps every branch
// the user ever took, and the active branch runs from the last entry back to its root. The
// first pass checks the header, builds the tree and gathers the facts of the session list;
// the second pass (the loader) streams the file again and turns only the active branch into
// messages. Both passes stream the file and stop at the size and entry limits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "clients/shared/pi_session_files.h"
#include "core/codec/json.h"

namespace quvix::clients::shared::pi_family {

inline constexpr std::uint64_t kPiSessionMaxEntries = 500'000;

struct PiSessionHeader {
    std::string id;
    std::string cwd;
    std::optional<std::int64_t> timestamp;
    std::uint64_t version = 1;
    std::optional<std::string> title; // Oh My Pi only
};

struct PiSessionSummary {
    PiSessionHeader header;
    // Not set; set to nothing (a blank name was recorded last); set to a name.
    std::optional<std::optional<std::string>> name_slot;
    std::optional<std::string> first_user_text;
    std::optional<std::string> last_text;
    std::optional<std::int64_t> last_activity;
    std::unordered_set<std::uint64_t> branch_entries; // entry numbers, counted from 1
};

struct PiEntryIdentity {
    std::string id;
    std::optional<std::string> parent;
};

// A JSON string trimmed of white space; empty and non-strings give nothing.
std::optional<std::string> trimmed_json_text(const Json& value);
// 1 to 256 ASCII letters, digits, "-", "." or "_", beginning and ending with a letter or digit.
bool is_valid_pi_entry_id(std::string_view text);
// Version 1 files are one straight line of numbered entries; later versions carry their own
// ids and parents, and a record with a malformed one has no identity.
std::optional<PiEntryIdentity> pi_entry_identity(const Json& record, std::uint64_t version, std::uint64_t number,
                                                 const std::optional<std::string>& previous_id);
// Oh My Pi writes the model of a change as "provider/model" in one field.
void normalize_omp_model_change(Json& record);

// Nothing when the file may be read; else the error (its metadata failing marks the scan).
std::optional<std::string> check_pi_session_size(const PiSessionProfile& profile, const std::filesystem::path& path,
                                                 bool& incomplete);
std::expected<PiSessionSummary, std::string> parse_pi_session(const PiSessionProfile& profile,
                                                              const std::filesystem::path& path, bool& incomplete);

} // namespace quvix::clients::shared::pi_family
