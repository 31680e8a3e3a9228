#include "clients/shared/pi_session_list.h"

#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "clients/shared/delete_target.h"
#include "clients/shared/pi_session_messages.h"
#include "clients/shared/pi_session_reader.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_parallel.h"
#include "clients/shared/session_read.h"
#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"

namespace quvix::clients::shared::pi_family {

namespace {

namespace fs = std::filesystem;

auto pl_log(const PiSessionProfile& profile) {
    return core::log::log_target(profile.split_model_change ? "quvix_lib::session_manager::providers::omp"
                                                            : "quvix_lib::session_manager::providers::pi");
}

std::string pl_replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string pl_io_text(const std::error_code& ec) { return IoError::from_error_code(ec).text(); }

// What the list needs of one session file, kept from the last scan while the file keeps its
// size and last-write time: a second listing reads only the files that changed. A summary
// whose reading marked the scan incomplete is not kept, so the next scan tries again.
struct PiListFacts {
    PiSessionHeader header;
    std::optional<std::optional<std::string>> name_slot;
    std::string first_user_title;  // empty: none
    std::string last_text_summary; // empty: none
    std::optional<std::int64_t> last_activity;
};

PiListFacts pl_list_facts(PiSessionSummary summary) {
    PiListFacts facts;
    facts.header = std::move(summary.header);
    facts.name_slot = std::move(summary.name_slot);
    if (summary.first_user_text) facts.first_user_title = truncate_chars_with_ellipsis(*summary.first_user_text, 80);
    if (summary.last_text) facts.last_text_summary = truncate_chars_with_ellipsis(*summary.last_text, 160);
    facts.last_activity = summary.last_activity;
    return facts;
}

struct PiListedSummary {
    platform::FileStamp stamp;
    std::expected<PiListFacts, std::string> facts;
};

struct PiSummaryCache {
    std::mutex mutex;
    std::unordered_map<std::string, PiListedSummary> entries;
};

// Far more files than any store holds; past it the cache starts over rather than grow.
constexpr std::size_t kPiSummaryCacheLimit = 100'000;

PiSummaryCache& pl_summary_cache(const PiSessionProfile& profile) {
    static std::mutex caches_mutex;
    static std::map<std::string, PiSummaryCache, std::less<>> caches;
    std::lock_guard lock(caches_mutex);
    return caches[std::string(profile.id)];
}

std::optional<platform::FileStamp> pl_stamp(const fs::path& path) {
    auto stamp = platform::file_stamp(path);
    if (!stamp) return std::nullopt;
    return *stamp;
}

// `known_stamp`: the file's stamp when the caller already took it (links followed).
std::expected<PiListFacts, std::string> pl_listed_facts(const PiSessionProfile& profile, const fs::path& canonical,
                                                        const std::string& key, bool& incomplete, bool use_cache,
                                                        const std::optional<platform::FileStamp>& known_stamp) {
    if (!use_cache) {
        auto summary = parse_pi_session(profile, canonical, incomplete);
        if (!summary) return std::unexpected(std::move(summary.error()));
        return pl_list_facts(std::move(*summary));
    }
    // One call says whether the file is as the cache saw it. Its metadata-change time moves
    // with its permissions, so while it stands still a file that opened then opens now and
    // the remembered summary is what a fresh read would give; where the system gives no such
    // time, the file is opened to make sure (one that no longer opens fails as a fresh read).
    const auto stamp = known_stamp ? known_stamp : pl_stamp(canonical);
    const bool stamped = stamp.has_value();
    auto& cache = pl_summary_cache(profile);
    if (stamped && stamp->kind == platform::FileStamp::Kind::regular &&
        (stamp->changed || open_session_file(canonical))) {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.stamp == *stamp)
            return it->second.facts;
    }
    bool file_incomplete = false;
    auto summary = parse_pi_session(profile, canonical, file_incomplete);
    if (file_incomplete) incomplete = true;
    std::expected<PiListFacts, std::string> facts =
        summary ? std::expected<PiListFacts, std::string>(pl_list_facts(std::move(*summary)))
                : std::unexpected(std::move(summary.error()));
    if (stamped && !file_incomplete) {
        std::lock_guard lock(cache.mutex);
        if (cache.entries.size() >= kPiSummaryCacheLimit) cache.entries.clear();
        cache.entries.insert_or_assign(key, PiListedSummary{*stamp, facts});
    }
    return facts;
}

// The canonical folders of one listing, shared by its threads: a session file that is no
// link is its folder's canonical path and its own name, so a folder holding many sessions
// is resolved once rather than every component again for each of its files. The one look
// at the file that tells it is no link also stamps it (`stamp`): for a file that is no link
// its own stamp and its target's are the same.
class PlCanonicalDirs {
  public:
    fs::path canonical(const fs::path& path, std::error_code& ec, std::optional<platform::FileStamp>& stamp) {
        stamp.reset();
        const auto own = platform::file_stamp(path, false);
        const fs::path name = path.filename();
        if (!own || own->kind == platform::FileStamp::Kind::link || name.empty() || name == "." || name == "..")
            return platform::canonical_path(path, ec);
        stamp = *own;
        const std::string dir = core::text::path_to_utf8(path.parent_path());
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_dirs.find(dir); it != m_dirs.end()) {
                ec.clear();
                return it->second / name;
            }
        }
        std::error_code dir_ec;
        fs::path resolved = platform::canonical_path(path.parent_path(), dir_ec);
        if (dir_ec) return platform::canonical_path(path, ec);
        std::lock_guard lock(m_mutex);
        ec.clear();
        return m_dirs.emplace(dir, std::move(resolved)).first->second / name;
    }

  private:
    std::mutex m_mutex;
    std::unordered_map<std::string, fs::path> m_dirs;
};

std::expected<SessionListEntry, std::string> read_pi_session_entry(const PiSessionProfile& profile,
                                                                   const fs::path& path, bool& incomplete,
                                                                   bool use_cache, PlCanonicalDirs* dirs = nullptr,
                                                                   bool* oversize = nullptr);

std::optional<std::vector<fs::path>> pl_collect(const PiSessionProfile& profile, bool& incomplete, bool size_check);
std::vector<SessionListEntry> pl_read_entries(const PiSessionProfile& profile, const std::vector<fs::path>& files,
                                              bool& incomplete, bool size_checked);

} // namespace

std::optional<std::vector<fs::path>> collect_pi_family_session_files(const PiSessionProfile& profile,
                                                                     bool& incomplete) {
    return pl_collect(profile, incomplete, true);
}

std::vector<SessionListEntry> read_pi_session_entries(const PiSessionProfile& profile,
                                                      const std::vector<fs::path>& files, bool& incomplete) {
    return pl_read_entries(profile, files, incomplete, true);
}

std::vector<SessionListEntry> scan_pi_family_sessions(const PiSessionProfile& profile, bool& incomplete) {
    // The files' sizes are checked as they are read, from the stamp the cache takes anyway,
    // rather than by one more call per file while listing the folders.
    auto files = pl_collect(profile, incomplete, false);
    if (!files) return {};
    return pl_read_entries(profile, *files, incomplete, false);
}

namespace {

std::optional<std::vector<fs::path>> pl_collect(const PiSessionProfile& profile, bool& incomplete, bool size_check) {
    const std::string name(profile.display_name);
    const auto resolution = profile.resolve_root();
    if (const auto* relative = std::get_if<PiRelativeSessionDir>(&resolution)) {
        incomplete = true;
        pl_log(profile)->warn("{} session directory '{}' requires a project cwd and cannot be globally enumerated",
                              name, relative->configured);
        return std::nullopt;
    }
    if (const auto* unavailable = std::get_if<PiSessionDirUnavailable>(&resolution)) {
        incomplete = true;
        pl_log(profile)->warn("{} session discovery unavailable: {}", name, unavailable->reason);
        return std::nullopt;
    }
    const auto& root = std::get<PiSessionRoot>(resolution);
    std::vector<fs::path> files;
    scan_pi_session_dir(root.path, root.nested, files, size_check, incomplete);
    return files;
}

// `size_checked`: the listing already left out files past the size limit; otherwise each
// file's stamp decides, and such a file is left out as the listing would have left it.
std::vector<SessionListEntry> pl_read_entries(const PiSessionProfile& profile, const std::vector<fs::path>& files,
                                              bool& incomplete, bool size_checked) {
    // Files are read on a few threads; the entries and the log lines keep the files' order.
    std::vector<std::optional<std::expected<SessionListEntry, std::string>>> read(files.size());
    std::vector<char> marked(files.size(), 0);
    // Files past the size limit, when the listing did not leave them out already.
    std::vector<char> oversize(files.size(), 0);
    PlCanonicalDirs dirs;
    // A fault that ends the scan on one thread ends it for the caller, as in a plain loop.
    for_each_index_parallel(files.size(), [&](std::size_t i) {
        bool file_incomplete = false;
        bool too_large = false;
        read[i] =
            read_pi_session_entry(profile, files[i], file_incomplete, true, &dirs, size_checked ? nullptr : &too_large);
        oversize[i] = too_large ? 1 : 0;
        marked[i] = file_incomplete ? 1 : 0;
    });
    std::vector<SessionListEntry> entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (marked[i]) incomplete = true;
        if (oversize[i]) continue;
        auto& entry = *read[i];
        if (!entry) {
            // Both profiles report a file they pass over under the Pi target, naming their own label.
            core::log::log_target("quvix_lib::session_manager::providers::pi")
                ->debug("Skipping invalid {} session {}: {}", profile.display_name, core::text::path_to_text(file),
                        entry.error());
            continue;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace

namespace {

std::expected<SessionListEntry, std::string> read_pi_session_entry(const PiSessionProfile& profile,
                                                                   const fs::path& path, bool& incomplete,
                                                                   bool use_cache, PlCanonicalDirs* dirs,
                                                                   bool* oversize) {
    const std::string name(profile.display_name);
    std::error_code ec;
    std::optional<platform::FileStamp> stamp;
    const fs::path canonical = dirs != nullptr ? dirs->canonical(path, ec, stamp) : platform::canonical_path(path, ec);
    if (ec) {
        incomplete = true;
        return std::unexpected("Failed to resolve " + name + " session " + core::text::path_to_text(path) + ": " +
                               pl_io_text(ec));
    }
    if (oversize != nullptr) {
        // A file the folder listing could not size (gone, or no regular file: a FIFO has no
        // size) was left out there, marking the scan.
        if (!stamp) stamp = pl_stamp(canonical);
        if (!stamp || stamp->kind != platform::FileStamp::Kind::regular) {
            incomplete = true;
            *oversize = true;
            // The line the folder listing writes for a file it cannot size, with the same
            // system text (the size is read as the listing reads it).
            std::error_code size_ec;
            (void)fs::file_size(canonical, size_ec);
            if (size_ec) {
                bool marked = false;
                mark_scan_incomplete(marked, pl_io_text(size_ec));
            }
            return std::unexpected(name + " session cannot be inspected");
        }
        if (stamp->size > kPiSessionMaxBytes) {
            *oversize = true;
            return std::unexpected(name + " session is too large");
        }
    }
    // Exact text or nothing: on Windows a name with an unpaired surrogate would otherwise read
    // with U+FFFD in its place, and the entry's source, resume command and deletion would name
    // another file.
    const auto exact = core::text::path_to_exact_text(canonical);
    if (!exact) return std::unexpected(name + " session path is not valid UTF-8");
    const std::string& source = *exact;
    auto summary = pl_listed_facts(profile, canonical, source, incomplete, use_cache, stamp);
    if (!summary) return std::unexpected(std::move(summary.error()));

    SessionListEntry entry;
    entry.provider_id = std::string(profile.id);
    entry.session_id = summary->header.id;
    const auto& header = summary->header;
    if (summary->name_slot && *summary->name_slot) {
        entry.title = **summary->name_slot;
    } else if (!summary->first_user_title.empty()) {
        entry.title = summary->first_user_title;
    }
    if (!entry.title) entry.title = path_file_name_text(header.cwd);
    if (!summary->last_text_summary.empty()) entry.summary = summary->last_text_summary;
    if (!core::text::is_blank(header.cwd)) entry.project_dir = header.cwd;
    entry.created_at = header.timestamp;
    entry.last_active_at = summary->last_activity ? summary->last_activity : header.timestamp;
    entry.source_path = source;
    auto resume = profile.build_resume_command(source);
    if (!resume) return std::unexpected(std::move(resume.error()));
    entry.resume_command = std::move(*resume);
    return entry;
}

} // namespace

std::expected<std::vector<SessionMessage>, std::string> load_pi_session_messages(const PiSessionProfile& profile,
                                                                                 const fs::path& source) {
    const std::string name(profile.display_name);
    auto root = resolve_session_root(profile);
    if (!root) return std::unexpected(std::move(root.error()));
    auto checked = validate_pi_session_source(profile, root->path, source, root->nested);
    if (!checked) return std::unexpected(std::move(checked.error()));
    bool scratch = false;
    auto summary = parse_pi_session(profile, checked->source, scratch);
    if (!summary) return std::unexpected(std::move(summary.error()));
    if (auto failed = check_pi_session_size(profile, checked->source, scratch)) return std::unexpected(*failed);

    auto collector = new_pi_message_collector();
    bool header_seen = false;
    std::uint64_t number = 0;
    std::optional<std::string> previous;
    const std::uint64_t version = summary->header.version;
    auto walked = for_each_jsonl_value(
        checked->source, [&](const Json& value, LinePosition position) -> std::expected<void, std::string> {
            if (!header_seen) {
                if (value.is_object()) {
                    auto type = value.find("type");
                    header_seen = type != value.end() && type->is_string() && *type == "session";
                }
                return {};
            }
            if (++number > kPiSessionMaxEntries)
                return std::unexpected(name + " session exceeds the " + std::to_string(kPiSessionMaxEntries) +
                                       "-entry safety limit");
            auto identity = pi_entry_identity(value, version, number, previous);
            if (!identity) return {};
            previous = identity->id;
            if (!summary->branch_entries.contains(number)) return {};
            if (profile.split_model_change) {
                Json normalized = value;
                normalize_omp_model_change(normalized);
                push_pi_entry(collector, normalized, position, identity->id);
            } else {
                push_pi_entry(collector, value, position, identity->id);
            }
            return {};
        });
    if (!walked) return std::unexpected(pl_replace_all(walked.error(), "session file", name + " session"));
    return finish_pi_messages(collector);
}

std::expected<bool, std::string> delete_pi_session(const PiSessionProfile& profile, const fs::path& root,
                                                   const fs::path& source, const std::string& session_id) {
    const std::string name(profile.display_name);
    auto resolved = resolve_session_root(profile);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::error_code ec;
    const fs::path resolved_canonical = platform::canonical_path(resolved->path, ec);
    if (ec)
        return std::unexpected("Failed to resolve " + name + " session root " +
                               core::text::path_to_text(resolved->path) + ": " + pl_io_text(ec));
    const fs::path given_canonical = platform::canonical_path(root, ec);
    if (ec)
        return std::unexpected("Failed to resolve " + name + " session root " + core::text::path_to_text(root) + ": " +
                               pl_io_text(ec));
    if (resolved_canonical != given_canonical) return std::unexpected(name + " session root changed before deletion");
    if (!is_valid_pi_entry_id(session_id)) return std::unexpected("Invalid " + name + " session ID");
    auto checked = validate_pi_session_source(profile, root, source, resolved->nested);
    if (!checked) return std::unexpected(std::move(checked.error()));
    bool scratch = false;
    auto summary = parse_pi_session(profile, checked->source, scratch);
    if (!summary) return std::unexpected(std::move(summary.error()));
    if (summary->header.id != session_id)
        return std::unexpected(name + " session ID mismatch: expected " + session_id + ", found " + summary->header.id);
    if (auto target = check_delete_target(checked->root, checked->source.parent_path(), checked->source); !target)
        return std::unexpected(std::move(target.error()));
    // Gone between the read and the removal: still a failure, told by the system's own words
    // as any other.
    if (!fs::remove(checked->source, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return std::unexpected("Failed to delete " + name + " session " + core::text::path_to_text(checked->source) +
                               ": " + pl_io_text(ec));
    return true;
}

} // namespace quvix::clients::shared::pi_family
