/*
 * Reads and edits the credentials file of DeepSeek Harness, which holds the account login and the
 * device id, and guards it with a lock file. A change takes the lock, loads the document, edits
 * text and parsed value together, and writes the file atomically. Edits splice the YAML text so
 * that the user's comments and layout survive; dsh_cred_edit then parses the result and accepts it
 * only when it equals the value it expected. The account functions at the end follow this path,
 * and reading the login alone takes no lock.
 */
#include "clients/dsh/dsh_credentials.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "clients/dsh/dsh_profiles.h"
#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/process_query.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

// Stands in for a blank file. Its sections carry `{}` on the header line, so the first member put
// into one makes dsh_cred_splice write that section again in block form.
constexpr std::string_view kDshDefaultCredentials = "version: 1\nrefs: {}\nrecords: {}\n";

// ---- lock files ----

AppError dsh_busy_error() { return AppError::conflict(std::string(kDshBusyMessage)); }

// True only when the lock's owner is known to have exited; every doubt counts as alive.
bool dsh_lock_owner_gone(const fs::path& lock_path) {
    // A lock file that cannot be read proves nothing about its owner, so it counts as held.
    auto text = read_dsh_text_file(lock_path);
    if (!text) return false;
    std::string_view s = core::text::trim_white_space(*text);
    // std::from_chars accepts no plus sign, so it is taken off first: "+1234\n" is read as 1234.
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
    // The whole text must be one non-zero number. "12 34", "0" and a value beyond 32 bits are all
    // doubtful and leave the lock in place.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || pid == 0) return false;
    return platform::process_known_gone(pid);
}

bool dsh_lock_too_old(const fs::path& lock_path) {
    std::error_code ec;
    auto modified = fs::last_write_time(lock_path, ec);
    if (ec) return false;
    auto now = fs::file_time_type::clock::now();
    // A modification time in the future, as after a clock change, says nothing about age, so the
    // lock is not treated as old.
    if (modified > now) return false;
    return now - modified > std::chrono::seconds(kDshLockStaleSeconds);
}

// ---- credential document edits ----

struct DshCredLine {
    std::size_t start;
    std::size_t end; // after the line feed
    std::string_view text;
};

std::vector<DshCredLine> dsh_cred_lines(std::string_view text) {
    std::vector<DshCredLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        // The line feed belongs to its line, so the spans cover the text without gaps: "a: 1\nb"
        // gives [0, 5) and [5, 6). Empty text gives no lines.
        std::size_t stop = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back({start, stop, text.substr(start, stop - start)});
        start = stop;
    }
    return lines;
}

bool dsh_cred_blank_or_comment(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos || line[first] == '#';
}

// Only spaces count, since YAML does not allow tabs as indentation.
std::size_t dsh_cred_indent(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// The key of a `key: value` line (after its indentation), quoted keys unquoted; none when
// the line is no simple key line.
std::optional<std::string> dsh_cred_line_key(std::string_view line) {
    if (line.empty()) return std::nullopt;
    if (line.front() == '"' || line.front() == '\'') {
        const char quote = line.front();
        std::size_t close = 1;
        while (close < line.size()) {
            // Inside double quotes a backslash escapes the next character, so an escaped quote
            // does not end the key. Inside single quotes a doubled quote stands for one: `'it''s':
            // 1` has the key `it's`.
            if (quote == '"' && line[close] == '\\') {
                close += 2;
                continue;
            }
            if (line[close] == quote) {
                if (quote == '\'' && close + 1 < line.size() && line[close + 1] == '\'') {
                    close += 2;
                    continue;
                }
                break;
            }
            ++close;
        }
        // The colon has to follow the closing quote at once; an unclosed quote or a space before
        // the colon makes this no simple key line.
        if (close >= line.size() || close + 1 >= line.size() || line[close + 1] != ':') return std::nullopt;
        // The YAML parser undoes the escapes, so the key compares equal to the one in the parsed
        // document.
        auto parsed = parse_dsh_yaml(std::string(line.substr(0, close + 1)));
        if (!parsed) return std::nullopt;
        return parsed->string_value();
    }
    // In a plain key a colon ends the key only before white space or the end of the line: `a:b: 1`
    // has the key `a:b`.
    for (std::size_t i = line.find(':'); i != std::string_view::npos; i = line.find(':', i + 1)) {
        if (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t' || line[i + 1] == '\r' ||
            line[i + 1] == '\n')
            return std::string(line.substr(0, i));
    }
    return std::nullopt;
}

// [start, end) with trailing blank and comment lines given back to what follows.
std::size_t dsh_cred_trim_span(const std::vector<DshCredLine>& lines, std::size_t first, std::size_t end) {
    while (end > first + 1 && dsh_cred_blank_or_comment(lines[end - 1].text)) --end;
    return end;
}

// A section the text lacks goes at its end; removing from it changes nothing.
std::optional<std::string> dsh_cred_append_section(std::string_view text, std::string_view section,
                                                   const std::optional<YamlValue>& value, const YamlValue& new_section,
                                                   bool section_present) {
    // The parsed document has the section but the text search did not find it. Appending would
    // write the key a second time, so the edit is given up.
    if (section_present) return std::nullopt;
    if (!value) return std::string(text);
    auto member = render_dsh_yaml_member(section, new_section, 0);
    if (!member) return std::nullopt;
    std::string out(text);
    // Without this a last line lacking its line feed would run into the new section.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + *member;
}

// The lines of a top-level section: its header and its children, the lines at the first
// child's indentation.
struct DshCredSection {
    std::string_view text;
    std::vector<DshCredLine> lines;
    std::size_t header = 0;
    std::size_t end = 0; // the line after the section, closing blank and comment lines given back
    std::size_t indent = 0;
    // Indexes into `lines`, not byte offsets; offset() converts them.
    std::vector<std::size_t> children;

    // An index past the last line maps to the end of the text, so a section that closes the
    // document needs no special case.
    std::size_t offset(std::size_t line) const { return line < lines.size() ? lines[line].start : text.size(); }
    // A child reaches to the next child or the section's end, less the blank and comment lines
    // before that point, which stay when the child is replaced or removed.
    std::size_t child_end(std::size_t c) const {
        std::size_t stop = c + 1 < children.size() ? children[c + 1] : end;
        return dsh_cred_trim_span(lines, children[c], stop);
    }
    std::string span_text(std::size_t c) const {
        std::string s(text.substr(offset(children[c]), offset(child_end(c)) - offset(children[c])));
        // The last line of the file may lack its line feed; a member moved further up needs one,
        // or the text after it would join its line.
        if (!s.empty() && s.back() != '\n') s += '\n';
        return s;
    }
};

DshCredSection dsh_cred_locate_section(std::string_view text, std::pair<std::size_t, std::size_t> range) {
    DshCredSection s;
    s.text = text;
    s.lines = dsh_cred_lines(text);
    while (s.header < s.lines.size() && s.lines[s.header].start < range.first) ++s.header;
    s.end = s.header + 1;
    while (s.end < s.lines.size() && s.lines[s.end].start < range.second) ++s.end;
    s.end = dsh_cred_trim_span(s.lines, s.header, s.end);
    return s;
}

// Replaces the header and all lines up to the section's end with freshly rendered YAML. Comments
// inside that span are lost; the text before and after it is copied unchanged.
std::optional<std::string> dsh_cred_rewrite_section(const DshCredSection& s, std::string_view section,
                                                    const YamlValue& new_section) {
    auto member = render_dsh_yaml_member(section, new_section, 0);
    if (!member) return std::nullopt;
    std::string out(s.text.substr(0, s.lines[s.header].start));
    out += *member;
    out.append(s.text.substr(s.offset(s.end)));
    return out;
}

// A header with its value on the same line (`refs: {}`, `refs: ~`).
bool dsh_cred_header_holds_value(std::string_view header_text) {
    // For `refs: # note` only a comment follows the colon, so the header holds no value; for
    // `refs: {}` it does.
    std::string_view after = header_text.substr(header_text.find(':') + 1);
    std::size_t first = after.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && after[first] != '#';
}

// What the splice does next: edit single children, render the whole section again, or give up,
// which dsh_cred_edit reports as a configuration error.
enum class DshCredLayout : std::uint8_t { Children, Rewrite, Refuse };

// Collects the section's children. A section without them, or holding a sequence, is written
// again; a line less indented than the first child is a layout this editor leaves alone.
DshCredLayout dsh_cred_scan_children(DshCredSection& s) {
    for (std::size_t i = s.header + 1; i < s.end; ++i) {
        if (dsh_cred_blank_or_comment(s.lines[i].text)) continue;
        std::size_t n = dsh_cred_indent(s.lines[i].text);
        if (s.children.empty()) {
            // The first content line fixes the indentation of the children. At column 0, or
            // starting with a dash, it is no indented mapping member.
            if (n == 0 || s.lines[i].text.substr(n).starts_with('-')) return DshCredLayout::Rewrite;
            s.indent = n;
        }
        // With an indentation of 2, a line at 2 starts a child, one at 4 belongs to the child
        // above it, and one at 1 makes the layout one to refuse.
        if (n == s.indent) s.children.push_back(i);
        if (n < s.indent) return DshCredLayout::Refuse;
    }
    return s.children.empty() ? DshCredLayout::Rewrite : DshCredLayout::Children;
}

// The last child with the key, if any.
std::optional<std::size_t> dsh_cred_find_child(const DshCredSection& s, std::string_view key) {
    std::optional<std::size_t> match;
    for (std::size_t c = 0; c < s.children.size(); ++c) {
        // A child whose key cannot be read is passed over rather than treated as an error; the
        // comparison in dsh_cred_edit still judges the finished text.
        auto child_key = dsh_cred_line_key(s.lines[s.children[c]].text.substr(s.indent));
        if (child_key && *child_key == key) match = c;
    }
    return match;
}

// The member replaces the matching child, or follows the last one.
std::optional<std::string> dsh_cred_put_member(const DshCredSection& s, std::string_view key, const YamlValue& value,
                                               std::optional<std::size_t> match) {
    // Rendered at the siblings' indentation, since a different one would break the mapping.
    auto member = render_dsh_yaml_member(key, value, s.indent);
    if (!member) return std::nullopt;
    if (match) {
        std::string out(s.text.substr(0, s.offset(s.children[*match])));
        out += *member;
        out.append(s.text.substr(s.offset(s.child_end(*match))));
        return out;
    }
    // The new member goes right after the last child's own lines, ahead of blank and comment lines
    // that close the section.
    std::size_t at = s.offset(s.child_end(s.children.size() - 1));
    std::string out(s.text.substr(0, at));
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += *member;
    out.append(s.text.substr(at));
    return out;
}

// The section's only member goes: a bare `records:` would read back as null, so the header
// says `{}`; its own comment and the lines around the member stay.
std::string dsh_cred_drop_only_member(const DshCredSection& s) {
    std::string out(s.text.substr(0, s.lines[s.header].start));
    std::string_view head = s.lines[s.header].text;
    std::size_t colon = head.find(':');
    std::string_view rest = head.substr(colon + 1);
    std::size_t hash = rest.find('#');
    // Traced for `records: # mine` with one child: "records:" is copied, " {}" is added, then the
    // comment without its line ending, which gives `records: {} # mine`.
    out.append(head.substr(0, colon + 1));
    out += " {}";
    if (hash != std::string_view::npos) {
        std::string_view comment = rest.substr(hash);
        while (!comment.empty() && (comment.back() == '\n' || comment.back() == '\r')) comment.remove_suffix(1);
        out += ' ';
        out.append(comment);
    }
    // The header keeps the kind of line ending it had.
    out += head.ends_with("\r\n") ? "\r\n" : "\n";
    out.append(s.text.substr(s.offset(s.header + 1), s.offset(s.children[0]) - s.offset(s.header + 1)));
    out.append(s.text.substr(s.offset(s.child_end(0))));
    return out;
}

// One of several members goes; the last member moves into its place.
std::string dsh_cred_drop_member(const DshCredSection& s, std::size_t match) {
    const std::size_t last = s.children.size() - 1;
    // When the last member itself goes, no other member has to move.
    if (match == last) {
        std::string out(s.text.substr(0, s.offset(s.children[last])));
        out.append(s.text.substr(s.offset(s.child_end(last))));
        return out;
    }
    std::string out(s.text.substr(0, s.offset(s.children[match])));
    out += s.span_text(last);
    // With the members a, b, c and a removed, the result is c, b. This piece is the text between
    // the removed member and the last one, comments included.
    out.append(s.text.substr(s.offset(s.child_end(match)), s.offset(s.children[last]) - s.offset(s.child_end(match))));
    out.append(s.text.substr(s.offset(s.child_end(last))));
    return out;
}

// The edited text, or none when the layout is not one this editor splices into.
std::optional<std::string> dsh_cred_splice(std::string_view text, std::string_view section, std::string_view key,
                                           const std::optional<YamlValue>& value, const YamlValue& new_section,
                                           bool section_present) {
    // The cases run from the coarsest to the finest: no section in the text, a value on the header
    // line, a layout to rewrite or refuse, and then the splicing of a single child.
    auto range = format::yaml::find_top_level_section(text, section);
    if (!range) return dsh_cred_append_section(text, section, value, new_section, section_present);
    DshCredSection s = dsh_cred_locate_section(text, *range);
    // There is nothing of the user's inside a header's own value to keep.
    if (dsh_cred_header_holds_value(s.lines[s.header].text)) return dsh_cred_rewrite_section(s, section, new_section);
    switch (dsh_cred_scan_children(s)) {
    case DshCredLayout::Refuse:
        return std::nullopt;
    case DshCredLayout::Rewrite:
        return dsh_cred_rewrite_section(s, section, new_section);
    case DshCredLayout::Children:
        break;
    }
    const std::optional<std::size_t> match = dsh_cred_find_child(s, key);
    if (value) return dsh_cred_put_member(s, key, *value, match);
    // Removing a key that is not there leaves the text as it is.
    if (!match) return std::string(text);
    if (s.children.size() == 1) return dsh_cred_drop_only_member(s);
    return dsh_cred_drop_member(s, *match);
}

// Sets (or, value none, removes) `section.key` in the document, keeping every other byte.
Result<void> dsh_cred_edit(DshCredentialsDocument& document, std::string_view section, std::string_view key,
                           const std::optional<YamlValue>& value) {
    // The wanted result is first built on a copy of the parsed value. The document changes only
    // after the spliced text has been parsed and found equal to it, so a failed edit leaves both
    // text and value as they were.
    YamlValue expected = document.value;
    const bool section_present = expected.find(section) != nullptr;
    YamlValue* current = expected.find(section);
    if (value) {
        // A missing section, or one that is no mapping such as `records: ~`, is replaced by a new
        // mapping with this one member.
        if (!current || !current->untagged().is_mapping()) {
            YamlValue fresh = YamlValue::mapping();
            fresh.set(key, *value);
            expected.set(section, std::move(fresh));
        } else {
            current->set(key, *value);
        }
    } else {
        // Nothing to remove counts as success, and the text is not touched.
        if (!current || !current->untagged().is_mapping() || !current->find(key)) return ok();
        // The last member takes the removed member's place.
        auto& entries = current->untagged().entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].key.string_value() == std::string(key)) {
                // dsh_cred_drop_member reorders the text in the same way, and the two must stay in
                // step for the comparison below. The index test avoids moving an entry onto
                // itself.
                if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
                entries.pop_back();
                break;
            }
        }
    }
    // The section exists at this point: setting a value creates it, and a removal without it has
    // already returned.
    const YamlValue& new_section = *expected.find(section);
    auto spliced = dsh_cred_splice(document.text, section, key, value, new_section, section_present);
    if (spliced) {
        auto reread = parse_dsh_yaml(*spliced);
        if (reread && *reread == expected) {
            document.text = std::move(*spliced);
            document.value = std::move(*reread);
            return ok();
        }
    }
    return AppError::config("Cannot change '" + std::string(section) +
                            "' in .credentials.yaml without disturbing "
                            "the rest of the file; edit it in DeepSeek Harness");
}

bool dsh_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A UUID in any standard text form: hyphenated, 32 plain hex digits, in braces, or URN.
bool dsh_is_uuid_text(std::string_view s) {
    if (s.size() == 32) {
        for (char c : s)
            if (!dsh_hex(c)) return false;
        return true;
    }
    // The URN and braced forms wrap the hyphenated form only.
    if (s.size() == 45 && s.starts_with("urn:uuid:")) s.remove_prefix(9);
    // Both wrappers leave 36 characters: a URN has 45 with its 9-character prefix, and the braced
    // form has 38 with its two braces.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // These four positions split the text into groups of 8, 4, 4, 4 and 12 hex digits. The
        // version digit is not checked.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !dsh_hex(s[i])) return false;
    }
    return true;
}

Result<std::string> dsh_new_uuid_v4() { return core::text::secret_uuid_v4(); }

// The login of a version-1 document; errors for a record that is not a recognised grant.
Result<std::optional<DshAccountLogin>> dsh_login_of(const DshCredentialsDocument& document) {
    const YamlValue* records = document.value.find("records");
    if (!records) return std::optional<DshAccountLogin>{};
    const YamlValue* record = records->find(kDshAccountRecordId);
    // No record, or a null one, means signed out. A record that is present but not understood is
    // an error instead, so that it is not mistaken for signed out and overwritten or removed
    // unnoticed.
    if (!record || record->untagged().is_null()) return std::optional<DshAccountLogin>{};
    const YamlValue* kind = record->find("kind");
    const YamlValue* payload = record->find("payload");
    const YamlValue* token = payload ? payload->find("token") : nullptr;
    const YamlValue* issuer = payload ? payload->find("issuer") : nullptr;
    auto token_text = token ? token->string_value() : std::nullopt;
    auto issuer_text = issuer ? issuer->string_value() : std::nullopt;
    if (!kind || kind->string_value() != std::string("grant") || !token_text || token_text->empty() || !issuer_text)
        return AppError::config("Unrecognized DeepSeek account login in .credentials.yaml");
    return std::optional<DshAccountLogin>(DshAccountLogin{*token_text, *issuer_text});
}

} // namespace

// ---- lock files ----

DshFileLock& DshFileLock::operator=(DshFileLock&& other) noexcept {
    // Without the self-assignment test, release() would delete the lock file this object still
    // stands for.
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        // An empty path means no lock is held, so only the new owner deletes the file.
        other.m_path.clear();
    }
    return *this;
}

void DshFileLock::release() {
    if (m_path.empty()) return;
    // A failed removal is ignored. The path is cleared either way, so a second release does
    // nothing, even if another process has since made its own lock at that path.
    std::error_code ec;
    fs::remove(m_path, ec);
    m_path.clear();
}

Result<DshFileLock> create_dsh_lock_file(const fs::path& lock_path) {
    // The process id is what dsh_lock_owner_gone reads later to tell whether the owner still runs.
    const std::string content = std::to_string(platform::current_process_id()) + "\n";
    auto created = platform::write_new_file(lock_path, content, std::nullopt);
    if (!created) {
        // Creating the file only when none exists is the lock itself. An existing file becomes the
        // Conflict error that acquire_dsh_file_lock recognises.
        if (created.error().is_already_exists()) return dsh_busy_error();
        return app_error_io(lock_path, created.error());
    }
    return DshFileLock(lock_path);
}

Result<DshFileLock> acquire_dsh_file_lock(const fs::path& target) {
    // On a first run the folder may not exist yet, and the lock file is placed in it before the
    // target is written.
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return app_error_io(target.parent_path(), IoError::from_error_code(ec));
    }
    fs::path lock_path = target;
    // The suffix is added to the full name: `.credentials.yaml` is guarded by
    // `.credentials.yaml.lock`.
    lock_path += ".lock";
    auto first = create_dsh_lock_file(lock_path);
    // Success and errors other than a conflict go straight back; only an existing lock is examined
    // for being stale.
    if (first || first.error().kind() != AppError::Kind::Conflict) return first;
    // One sign is enough: the owner is known to have exited, or the file has passed the age limit.
    // Otherwise the caller gets the busy error at once, without waiting.
    if (!dsh_lock_owner_gone(lock_path) && !dsh_lock_too_old(lock_path)) return first;
    std::error_code ec;
    if (!fs::remove(lock_path, ec) || ec) return first;
    // There is one retry only. If another process creates the lock after the removal, this call
    // reports busy.
    return create_dsh_lock_file(lock_path);
}

// ---- credential document ----

fs::path get_dsh_credentials_path() { return get_dsh_home_dir() / ".credentials.yaml"; }

namespace {

// A record of `records`: its kind and its payload, in this order.
struct DshCredentialRecord {
    std::string kind;
    Json payload;
};

struct DshGrantPayload {
    std::int64_t version = 1;
    std::string token;
    std::string issuer;
};

struct DshDevicePayload {
    std::string id;
};

Json dsh_credential_record_json(const DshCredentialRecord& record) {
    static const core::codec::RecordCodec<DshCredentialRecord> codec = [] {
        core::codec::RecordCodec<DshCredentialRecord> c("DshCredentialRecord");
        c.required("kind", &DshCredentialRecord::kind).required("payload", &DshCredentialRecord::payload);
        return c;
    }();
    return codec.write(record);
}

Json dsh_grant_payload_json(const DshGrantPayload& payload) {
    static const core::codec::RecordCodec<DshGrantPayload> codec = [] {
        core::codec::RecordCodec<DshGrantPayload> c("DshGrantPayload");
        c.required("version", &DshGrantPayload::version)
            .required("token", &DshGrantPayload::token)
            .required("issuer", &DshGrantPayload::issuer);
        return c;
    }();
    return codec.write(payload);
}

Json dsh_device_payload_json(const DshDevicePayload& payload) {
    static const core::codec::RecordCodec<DshDevicePayload> codec = [] {
        core::codec::RecordCodec<DshDevicePayload> c("DshDevicePayload");
        c.required("id", &DshDevicePayload::id);
        return c;
    }();
    return codec.write(payload);
}

} // namespace

Result<DshCredentialsDocument> parse_dsh_credentials_document(std::string_view text) {
    if (core::text::is_blank(text)) {
        // A blank file is treated as an empty version-1 document, so the first edit has sections
        // to work on.
        DshCredentialsDocument document;
        document.text = kDshDefaultCredentials;
        document.value = *parse_dsh_yaml(kDshDefaultCredentials);
        return document;
    }
    auto value = parse_dsh_yaml(text);
    if (!value) return AppError::config("Invalid DeepSeek Harness credentials YAML");
    const YamlValue* version = value->find("version");
    // The version has to be the integer 1; a quoted "1" is a string and is refused, as is a
    // document without a version.
    if (!version || version->untagged().kind() != YamlValue::Kind::Int || version->untagged().as_int() != 1)
        return AppError::config(std::string(kDshUnsupportedCredentials));
    if (const YamlValue* refs = value->find("refs");
        refs && !refs->untagged().is_null() && !refs->untagged().is_mapping())
        return AppError::config(std::string(kDshUnsupportedCredentials));
    // The text is kept exactly as read, because edits splice into it instead of rendering the
    // whole document again.
    return DshCredentialsDocument{std::string(text), std::move(*value)};
}

Result<DshCredentialsDocument> load_dsh_credentials_document(const fs::path& path) {
    const std::string text = TRY(read_dsh_text_file(path));
    return parse_dsh_credentials_document(text);
}

// Changes the document in memory only; the caller has to write it while it still holds the lock.
Result<void> put_dsh_credential_record(DshCredentialsDocument& document, std::string_view id, const Json& record) {
    auto value = dsh_json_to_yaml(record);
    if (!value) return value.error();
    return dsh_cred_edit(document, "records", id, *value);
}

Result<void> put_dsh_credential_ref(DshCredentialsDocument& document, std::string_view name, std::string_view secret) {
    return dsh_cred_edit(document, "refs", name, YamlValue::string(std::string(secret)));
}

Result<void> write_dsh_credentials_document(const fs::path& path, const DshCredentialsDocument& document) {
    // The file holds tokens in plain text, hence the access for its owner only. The atomic write
    // lets a reader without the lock see the old content or the new, not a half-written file.
    return config::write_file_atomic(path, document.text, config::FileAccess::owner_only);
}

// ---- account records ----

Result<std::optional<DshAccountLogin>> read_dsh_account_login() {
    auto document = TRY(load_dsh_credentials_document(get_dsh_credentials_path()));
    return dsh_login_of(document);
}

Result<std::string> ensure_dsh_device_id() {
    const fs::path path = get_dsh_credentials_path();
    // The lock covers the lookup as well as the write; otherwise two processes could each find no
    // id and store different ones.
    auto lock = TRY(acquire_dsh_file_lock(path));
    auto document = TRY(load_dsh_credentials_document(path));
    // A stored id is reused, without writing, only when every level exists and the text is a UUID.
    // Otherwise a new record replaces whatever is there.
    if (const YamlValue* records = document.value.find("records"))
        if (const YamlValue* record = records->find(kDshDeviceRecordId))
            if (const YamlValue* payload = record->find("payload"))
                if (const YamlValue* id = payload->find("id"))
                    if (auto text = id->string_value(); text && dsh_is_uuid_text(*text)) return *text;
    std::string id = TRY(dsh_new_uuid_v4());
    const Json record = dsh_credential_record_json({"grant", dsh_device_payload_json({id})});
    TRY_VOID(put_dsh_credential_record(document, kDshDeviceRecordId, record));
    TRY_VOID(write_dsh_credentials_document(path, document));
    return id;
}

Result<void> store_dsh_account_grant(std::string_view token, std::string_view issuer) {
    const fs::path path = get_dsh_credentials_path();
    auto lock = TRY(acquire_dsh_file_lock(path));
    auto document = TRY(load_dsh_credentials_document(path));
    const Json record =
        dsh_credential_record_json({"grant", dsh_grant_payload_json({1, std::string(token), std::string(issuer)})});
    // An existing login is replaced, since both are kept under the same record id.
    TRY_VOID(put_dsh_credential_record(document, kDshAccountRecordId, record));
    return write_dsh_credentials_document(path, document);
}

Result<std::optional<DshAccountLogin>> remove_dsh_account_login() {
    const fs::path path = get_dsh_credentials_path();
    auto lock = TRY(acquire_dsh_file_lock(path));
    // This read takes no lock of its own, so it can run while the lock above is held. An
    // unrecognised record ends the call here with the file unchanged.
    auto login = TRY(read_dsh_account_login());
    if (!login) return login;
    auto document = TRY(load_dsh_credentials_document(path));
    if (const YamlValue* records = document.value.find("records"); records && records->untagged().is_mapping())
        TRY_VOID(dsh_cred_edit(document, "records", kDshAccountRecordId, std::nullopt));
    TRY_VOID(write_dsh_credentials_document(path, document));
    // The removed login is handed back because dsh_account_sign_out still needs its token and
    // issuer to tell the platform.
    return login;
}

} // namespace quvix::clients::dsh
