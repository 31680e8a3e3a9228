#pragma once
// Session directories of the Pi family: a root holds the session files directly (a directory
// the user configured) or one folder down, one folder per project (the default). A session
// may keep sub-agent sessions in a companion folder named like its file without ".jsonl".
//
// `PiSessionProfile` is what tells Pi and Oh My Pi apart for the session manager: the same
// discovery, parser and loader serve both.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "clients/shared/pi_session_usage.h"

namespace quvix::clients::shared::pi_family {

struct PiSessionRoot {
    std::filesystem::path path;
    bool nested = false;
};
// A configured directory that is not absolute: it would depend on a project's folder.
struct PiRelativeSessionDir {
    std::string configured;
};
struct PiSessionDirUnavailable {
    std::string reason;
};
using PiSessionDirResolution = std::variant<PiSessionRoot, PiRelativeSessionDir, PiSessionDirUnavailable>;

// A Pi-family session file may be this large at most; a larger one is never read.
inline constexpr std::uint64_t kPiSessionMaxBytes = 134'217'728;

struct PiSessionProfile {
    std::string_view id;           // the provider id of the session list ("pi", "omp")
    std::string_view display_name; // named in every message of the reader
    PiSessionDirResolution (*resolve_root)() = nullptr;
    std::expected<std::string, std::string> (*build_resume_command)(const std::string& session_path) = nullptr;
    bool header_titles = false;      // "title" lines before the header name the session
    bool split_model_change = false; // "model_change" carries "provider/model" in one field
};

// Every session file of a root, companion folders included, sorted by path. A missing root
// gives none; links are never followed.
std::vector<std::filesystem::path> scan_pi_session_root(const PiSessionRoot& root);
// The resolution's files, or why there are none to list.
PiSessionFileList enumerate_pi_session_files(const PiSessionDirResolution& resolution, std::string_view display_name);
PiSessionFileList enumerate_pi_session_files(const PiSessionProfile& profile);

// The session files directly in the root (flat) or one folder down (nested), in listing
// order, without companion folders. With `size_check` a file above the size limit is left
// out. Anything that cannot be listed or inspected sets `incomplete` and is skipped.
void scan_pi_session_dir(const std::filesystem::path& root, bool nested, std::vector<std::filesystem::path>& out,
                         bool size_check, bool& incomplete);
// Appends the entry's path when it names a session file (extension exactly "jsonl"); with
// `size_check` a file above the size limit is left out, and one whose size cannot be read sets
// `incomplete`. The caller has already made sure it is neither a link nor a directory.
void push_jsonl_session_file(const std::filesystem::path& entry, std::vector<std::filesystem::path>& out,
                             bool size_check, bool& incomplete);
// Every session file below a companion folder at any depth (never inside "subagent-artifacts").
void collect_nested_session_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// The root to load from and delete in; a relative or unavailable root is the error text.
std::expected<PiSessionRoot, std::string> resolve_session_root(const PiSessionProfile& profile);
// The resolved root, or none (whatever the reason).
std::vector<PiSessionRoot> pi_session_roots(const PiSessionProfile& profile);

struct PiCheckedSource {
    std::filesystem::path source; // canonical
    std::filesystem::path root;   // canonical
};
// The source must resolve to a session file at the root's layout depth, not a link nor a
// directory, and within the size limit.
std::expected<PiCheckedSource, std::string> validate_pi_session_source(const PiSessionProfile& profile,
                                                                       const std::filesystem::path& root,
                                                                       const std::filesystem::path& source,
                                                                       bool nested);

// `inner` equals `outer` or lies below it, component by component.
bool path_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

} // namespace quvix::clients::shared::pi_family
