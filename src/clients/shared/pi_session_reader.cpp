/*
 * Reads a session file once, line by line, into a summary for the list: header, name, first and
 * last texts, last activity and the entry numbers of the active branch. The size is checked and
 * the file opened before the first line. Lines up to the header are judged by pr_read_header; each
 * later one that parses gets the next number, gives its facts to the summary and joins the tree if
 * its identity is valid. The branch is marked after the last line, as the leaf is not known
 * earlier.
 */
#include "clients/shared/pi_session_reader.h"

#include <fstream>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "clients/shared/session_files.h"
#include "clients/shared/session_json.h"
#include "clients/shared/session_read.h"
#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::shared::pi_family {

namespace {

namespace fs = std::filesystem;

auto pr_log(const PiSessionProfile& profile) {
    return core::log::log_target(profile.split_model_change ? "quvix_lib::session_manager::providers::omp"
                                                            : "quvix_lib::session_manager::providers::pi");
}

const Json* pr_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool pr_text_is(const Json& object, std::string_view key, std::string_view expected) {
    const Json* value = pr_member(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

std::optional<std::int64_t> pr_time(const Json* value) {
    if (value == nullptr) return std::nullopt;
    return json_timestamp_to_millis(*value);
}

// The header's "version": an unsigned integer, 1 for anything else.
std::uint64_t pr_version(const Json& header) {
    const Json* version = pr_member(header, "version");
    if (version != nullptr && version->is_number_unsigned()) return version->get<std::uint64_t>();
    return 1;
}

// A member's text as `trimmed_json_text` gives it.
std::optional<std::string> pr_text(const Json& object, std::string_view key) {
    const Json* value = pr_member(object, key);
    return value != nullptr ? trimmed_json_text(*value) : std::nullopt;
}

// The number is the entry's count after the header, starting at 1, and it is what goes into
// branch_entries. An entry without a parent ends the walk as the root of its branch.
struct PrEntry {
    std::optional<std::string> parent;
    std::uint64_t number = 0;
};

std::string pr_entry_limit(const std::string& name) {
    return name + " session exceeds the " + std::to_string(kPiSessionMaxEntries) + "-entry safety limit";
}

} // namespace

std::optional<std::string> trimmed_json_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto trimmed = core::text::trim_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool is_valid_pi_entry_id(std::string_view text) { return is_valid_session_id(text); }

// Below version 2 the ids are made from the count and each entry hangs on the one before: entry 3
// becomes "legacy-3" under "legacy-2", which puts the file on one branch. From version 2 on, an
// invalid id gives none. A missing or null parent marks a root, but an invalid one rejects the
// whole entry instead of making it a root.
std::optional<PiEntryIdentity> pi_entry_identity(const Json& record, std::uint64_t version, std::uint64_t number,
                                                 const std::optional<std::string>& previous_id) {
    if (version < 2) return PiEntryIdentity{"legacy-" + std::to_string(number), previous_id};
    const Json* id = pr_member(record, "id");
    if (id == nullptr || !id->is_string() || !is_valid_pi_entry_id(id->get_ref<const std::string&>()))
        return std::nullopt;
    PiEntryIdentity identity{id->get<std::string>(), std::nullopt};
    const Json* parent = pr_member(record, "parentId");
    if (parent != nullptr && !parent->is_null()) {
        if (!parent->is_string() || !is_valid_pi_entry_id(parent->get_ref<const std::string&>())) return std::nullopt;
        identity.parent = parent->get<std::string>();
    }
    return identity;
}

// Splits "model" at the first slash into the members that push_pi_entry reads: "a/b/c" gives
// provider "a" and modelId "b/c". Without a slash only modelId is written and a provider already
// there stays. The record is changed in place; other entry types are left alone.
void normalize_omp_model_change(Json& record) {
    if (!pr_text_is(record, "type", "model_change")) return;
    const Json* model = pr_member(record, "model");
    if (model == nullptr || !model->is_string()) return;
    const std::string text = model->get<std::string>();
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        record["modelId"] = text;
        return;
    }
    record["provider"] = text.substr(0, slash);
    record["modelId"] = text.substr(slash + 1);
}

std::optional<std::string> check_pi_session_size(const PiSessionProfile& profile, const fs::path& path,
                                                 bool& incomplete) {
    const std::string name(profile.display_name);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    std::uintmax_t size = 0;
    // Only a regular file is measured; another kind keeps size 0 and is left to the opening step.
    if (!ec && fs::is_regular_file(status)) size = fs::file_size(path, ec);
    if (ec) {
        incomplete = true;
        return "Failed to inspect " + name + " session: " + IoError::from_error_code(ec).text();
    }
    if (size > kPiSessionMaxBytes)
        return name + " session exceeds the " + std::to_string(kPiSessionMaxBytes) + "-byte safety limit";
    return std::nullopt;
}

namespace {

// A pipe or other special file is refused before it is opened: opening one would wait.
std::expected<std::ifstream, std::string> pr_open(const std::string& name, const fs::path& path, bool& incomplete) {
    auto opened = open_session_file(path);
    if (!opened) {
        incomplete = true;
        const auto* io = std::get_if<IoError>(&opened.error().cause());
        return std::unexpected("Failed to open " + name +
                               " session: " + (io != nullptr ? io->text() : opened.error().display()));
    }
    return std::move(*opened);
}

// A line before the header: an Oh My Pi title line (false), or the header itself (true).
std::expected<bool, std::string> pr_read_header(const PiSessionProfile& profile, const std::string& name,
                                                const Json& value, PiSessionSummary& summary) {
    // A title line may come before the header and gives the name. Without header_titles it falls
    // through to the check below and fails the file.
    if (profile.header_titles && value.is_object() && pr_text_is(value, "type", "title")) {
        const Json* title = pr_member(value, "title");
        summary.name_slot = title != nullptr ? trimmed_json_text(*title) : std::nullopt;
        return false;
    }
    if (!value.is_object() || !pr_text_is(value, "type", "session"))
        return std::unexpected(name + " session header must be the first valid JSON entry");
    // The header's texts are read as every text of the file is: trimmed, a blank one absent.
    auto id = pr_text(value, "id");
    if (!id || !is_valid_pi_entry_id(*id)) return std::unexpected(name + " session header has an invalid ID");
    auto& header = summary.header;
    header.id = std::move(*id);
    header.version = pr_version(value);
    // A missing or malformed version has already become 1, so only an explicit 0 is refused.
    if (header.version == 0) return std::unexpected("Unsupported " + name + " session version: 0");
    header.cwd = pr_text(value, "cwd").value_or(std::string());
    header.timestamp = pr_time(pr_member(value, "timestamp"));
    if (profile.header_titles) {
        if (const Json* title = pr_member(value, "title")) header.title = trimmed_json_text(*title);
        // The name from a title line has priority over the header's title, and a later
        // session_info entry overrides both.
        if (!summary.name_slot && header.title) summary.name_slot = header.title;
    }
    return true;
}

// What an entry tells the session list: a name, and the texts and time of its messages.
void pr_note_entry_facts(const Json& value, PiSessionSummary& summary) {
    // The newest of these entries decides the name; one whose name is missing or blank clears the
    // name set before.
    if (pr_text_is(value, "type", "session_info")) {
        const Json* entry_name = pr_member(value, "name");
        summary.name_slot = entry_name != nullptr ? trimmed_json_text(*entry_name) : std::nullopt;
        return;
    }
    if (!pr_text_is(value, "type", "message")) return;
    const Json* message = pr_member(value, "message");
    const auto role = message != nullptr ? pr_text(*message, "role") : std::nullopt;
    const bool user = role == "user";
    // A missing message leaves the role empty and returns here, so the dereference below is valid.
    // Other roles, such as tool results, count neither as text nor as activity.
    if (!user && role != "assistant") return;
    const Json* content = pr_member(*message, "content");
    std::string message_text = content != nullptr ? json_content_text(*content) : std::string();
    if (core::text::is_blank(message_text)) return;
    auto ts = pr_time(pr_member(*message, "timestamp"));
    if (!ts) ts = pr_time(pr_member(value, "timestamp"));
    // The latest time wins even if entries are out of order, while last_text follows file order.
    // Entries of all branches count here, not just those of the active one.
    if (ts && (!summary.last_activity || *ts > *summary.last_activity)) summary.last_activity = ts;
    if (user && !summary.first_user_text) summary.first_user_text = message_text;
    summary.last_text = std::move(message_text);
}

// The entries by id with their parents; the last entry is the leaf of the active branch.
struct PrTree {
    std::optional<std::string> previous;
    std::optional<std::string> leaf;
    std::unordered_map<std::string, PrEntry> entries;
};

void pr_add_to_tree(const PiSessionProfile& profile, const std::string& name, const Json& value, std::uint64_t version,
                    std::uint64_t number, PrTree& tree) {
    auto identity = pi_entry_identity(value, version, number, tree.previous);
    // An entry without a valid identity stays out of the tree but has used up its number, so the
    // count of those after it is unaffected.
    if (!identity) return;
    auto [it, inserted] = tree.entries.try_emplace(identity->id, PrEntry{identity->parent, number});
    if (!inserted) {
        // With entries a, b under a, and a again under b, the second a replaces the first with
        // number 3 and parent b. The walk then collects 3 and 2, meets a again and stops, which is
        // how a duplicate can form a cycle.
        it->second = PrEntry{identity->parent, number};
        pr_log(profile)->debug("{} session contains duplicate entry ID {}; using the latest entry", name, identity->id);
    }
    tree.previous = identity->id;
    tree.leaf = std::move(identity->id);
}

// The entry numbers from the leaf back to the root; a cycle or a missing parent ends the walk.
void pr_mark_active_branch(const PiSessionProfile& profile, const std::string& name, const PrTree& tree,
                           std::unordered_set<std::uint64_t>& branch_entries) {
    // With entry 1 as root and entries 2 and 3 both under it, the walk from 3 gives {3, 1} and
    // leaves 2 out. Numbers found before an early stop are kept.
    std::unordered_set<std::string> visited;
    for (std::optional<std::string> cursor = tree.leaf; cursor;) {
        if (!visited.insert(*cursor).second) {
            pr_log(profile)->debug("{} session tree contains a cycle at entry {}; stopping traversal", name, *cursor);
            break;
        }
        auto it = tree.entries.find(*cursor);
        if (it == tree.entries.end()) {
            pr_log(profile)->debug("{} session tree references missing entry {}; stopping traversal", name, *cursor);
            break;
        }
        branch_entries.insert(it->second.number);
        cursor = it->second.parent;
    }
}

} // namespace

// Sets incomplete when the file cannot be inspected, opened or read, or is not UTF-8. Content
// refused by a limit or a header rule returns an error without touching the flag. No partial
// summary is returned.
std::expected<PiSessionSummary, std::string> parse_pi_session(const PiSessionProfile& profile, const fs::path& path,
                                                              bool& incomplete) {
    const std::string name(profile.display_name);
    if (auto failed = check_pi_session_size(profile, path, incomplete)) return std::unexpected(std::move(*failed));
    auto opened = pr_open(name, path, incomplete);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::ifstream file = std::move(*opened);
    char buffer[8192];
    file.rdbuf()->pubsetbuf(buffer, sizeof buffer);

    PiSessionSummary summary;
    bool header_seen = false;
    std::uint64_t number = 0;
    PrTree tree;
    std::string line;
    while (std::getline(file, line)) {
        // A line that is not UTF-8 fails the read whatever its length ("\r" is ASCII, so the
        // ending does not change the answer).
        if (!session_text_is_utf8(line)) {
            incomplete = true;
            return std::unexpected("Failed to read " + name + " session: stream did not contain valid UTF-8");
        }
        // The loader's line walk skips a line this long; skipping it here too keeps the
        // entry numbers of both passes the same. The walk measures the line with its "\r",
        // so this does too.
        if (line.size() > kMaxSessionLineBytes) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto trimmed = core::text::trim_white_space(line);
        if (trimmed.empty()) continue;
        // The same parser as the loader's line walk, so that both passes count the same lines.
        auto parsed = parse_session_json(trimmed);
        if (!parsed) continue;
        const Json& value = *parsed;
        if (!header_seen) {
            auto header = pr_read_header(profile, name, value, summary);
            if (!header) return std::unexpected(std::move(header.error()));
            // A title line leaves this false, so the next parsed line is again taken as a header
            // candidate. Neither line gets a number: counting starts with the first entry after
            // the header.
            header_seen = *header;
            continue;
        }
        // Each parsed line after the header counts toward the limit, even if it is no message.
        // Exactly kPiSessionMaxEntries entries pass; one more fails the whole file.
        if (++number > kPiSessionMaxEntries) return std::unexpected(pr_entry_limit(name));
        pr_note_entry_facts(value, summary);
        pr_add_to_tree(profile, name, value, summary.header.version, number, tree);
    }
    // Reaching the end also stops getline, so the bad bit is what tells a read error from a normal
    // end.
    if (file.bad()) {
        incomplete = true;
        return std::unexpected("Failed to read " + name + " session: " + IoError::from_errno(errno).text());
    }
    if (!header_seen) return std::unexpected(name + " session has no valid header");
    pr_mark_active_branch(profile, name, tree, summary.branch_entries);
    return summary;
}

} // namespace quvix::clients::shared::pi_family
