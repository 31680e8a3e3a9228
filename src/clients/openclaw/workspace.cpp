/*
 * Reads, writes, lists, searches and deletes Markdown files in OpenClaw's workspace: a fixed set
 * of files at its top and daily notes in its `memory` folder. Calls that take a file name check it
 * against the list or the date pattern before any path is built, because the helpers behind them
 * do not check it again. Listing and search share one scan that loads the whole folder. Results
 * are JSON, where null means a missing file for a read and plain success for a write, a delete or
 * an opened folder.
 */
#include "clients/openclaw/workspace.h"

// Has to stand before the include: it makes the generic `pcre2_` names stand for the 8-bit
// functions, which take UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "clients/openclaw/paths.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "platform/opener.h"

namespace quvix::clients::openclaw {

namespace fs = std::filesystem;

namespace {

// The complete list of names the workspace calls accept. Adding one here also puts it into the
// refusal text.
constexpr std::string_view kOcWorkspaceFiles[] = {"AGENTS.md",    "SOUL.md",      "USER.md",
                                                  "IDENTITY.md",  "TOOLS.md",     "MEMORY.md",
                                                  "HEARTBEAT.md", "BOOTSTRAP.md", "BOOT.md"};

fs::path oc_workspace_dir() { return openclaw::get_openclaw_config_dir() / "workspace"; }
fs::path oc_memory_dir() { return oc_workspace_dir() / "memory"; }

// Follows links, so a link whose target is gone counts as missing, and so does a path whose status
// cannot be read.
bool oc_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// Turns an errno value into the system's message, for errors that arrive without an `error_code`.
std::string oc_errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The whole file's bytes, read in blocks (the journal search reads every file).
std::expected<std::string, std::string> oc_slurp(const fs::path& path) {
    auto bytes = platform::read_regular_file(path, config::kMaxClientFileBytes);
    if (bytes) return std::move(*bytes);
    const IoError& io = bytes.error().io;
    return std::unexpected(io.code != 0 ? oc_errno_text(io.code) : io.message);
}

// The whole file as UTF-8 text; the error is the I/O error's text. A file reached through a
// symbolic link must still lie inside `folder`: the names are fixed, but a link planted in
// the folder must not make the page read a file elsewhere.
std::expected<std::string, std::string> oc_read_inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path real_folder = platform::canonical_path(folder, ec);
    if (ec) return std::unexpected(ec.message());
    fs::path real = platform::canonical_path(path, ec);
    if (ec) return std::unexpected(ec.message());
    // Compares the resolved parent with the resolved folder, so the file must lie directly in it;
    // a link into a subfolder is refused too. Both sides are resolved because the folder itself
    // may be reached through a link.
    if (real.parent_path() != real_folder) return std::unexpected(std::string("the path leads outside its folder"));
    if (fs::is_directory(real, ec)) return std::unexpected(oc_errno_text(EISDIR));
    auto text = oc_slurp(real);
    if (!text) return std::unexpected(text.error());
    if (!core::text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*text);
}

// The daily name pattern, compiled once for the process. `$` matches only at the very end.
const pcre2_code* daily_memory_file_name_pattern() {
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const char* pattern = "^\\d{4}-\\d{2}-\\d{2}\\.md$";
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    }();
    return code;
}

// Checks the shape only: `2024-05-01.md` passes, `2024-5-1.md` does not, and the month and day are
// not checked against a calendar. A pattern that failed to compile or a name that is not UTF-8
// matches nothing.
bool oc_daily_name_matches(std::string_view name) {
    const pcre2_code* code = daily_memory_file_name_pattern();
    if (!code || !core::text::is_valid_utf8(name)) return false;
    // Match data is created for each call, so calls share only the compiled pattern, which
    // matching does not modify.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data) return false;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // A match returns a positive count of captured pairs; no match and errors are both negative.
    return rc > 0;
}

// Removes the ending repeatedly: `2024-05-01.md` gives `2024-05-01`, and `a.md.md` gives `a`.
std::string oc_strip_md(std::string name) {
    while (name.ends_with(".md")) name.resize(name.size() - 3);
    return name;
}

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character. Positions at
// or past the end count as boundaries, which is what stops the loops that search forwards.
bool oc_is_boundary(std::string_view text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Counts code points, not bytes: one character of "éa" is the two bytes of "é". A text shorter
// than `chars` comes back whole.
std::string oc_prefix_chars(std::string_view text, std::size_t chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size(); ++n) {
        if (n == chars) break;
        ++at;
        while (!oc_is_boundary(text, at)) ++at;
    }
    return std::string(text.substr(0, at));
}

// Cuts an excerpt around the first hit, or from the start when only the date matched. Limits are
// in bytes, then widened to whole characters. With a hit at byte 200 of 1000 ASCII bytes it takes
// bytes 150 to 270 and puts "..." on both sides.
std::string oc_snippet(std::string_view text, std::optional<std::size_t> first) {
    std::string out;
    if (!first) {
        if (text.size() <= 120) return std::string(text);
        std::size_t cut = 120;
        while (!oc_is_boundary(text, cut)) ++cut;
        out.assign(text.substr(0, cut));
        if (cut < text.size()) out += "...";
        return out;
    }
    std::size_t start = 0;
    if (*first > 50) {
        // The offset was found in the lower-cased text, which may differ in length from this one;
        // the clamp keeps `start` within the text, as `substr` throws beyond its end.
        start = std::min(*first - 50, text.size());
        while (start > 0 && !oc_is_boundary(text, start)) --start;
    }
    std::size_t end = text.size();
    if (*first + 70 < text.size()) {
        end = *first + 70;
        while (!oc_is_boundary(text, end)) ++end;
    }
    if (start > 0) out += "...";
    out.append(text.substr(start, end - start));
    if (end < text.size()) out += "...";
    return out;
}

// One scanned file with all its text in memory. Size and time are 0 when the system cannot give
// them, and `text` is empty when reading failed or the bytes are not UTF-8.
struct OcMemoryFile {
    std::string filename;
    std::string date;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::string text;
};

// Converts from the file clock, whose epoch may differ from the Unix one. Times before 1970 become
// 0, since a negative count would turn into a huge unsigned number.
std::uint64_t oc_unix_seconds(fs::file_time_type time) {
    auto sys = std::chrono::file_clock::to_sys(time);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    if (sys.time_since_epoch().count() < 0) return 0;
    return static_cast<std::uint64_t>(secs);
}

// Every regular `.md` file of the folder (links and folders skipped), read whole; a file
// that cannot be read as UTF-8 counts as empty.
Result<std::vector<OcMemoryFile>> oc_scan(const fs::path& dir) {
    std::vector<OcMemoryFile> files;
    // A folder that does not exist yet is an empty list, not an error.
    if (!oc_exists(dir)) return files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(AppError::message("Failed to read memory directory: " + ec.message()));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::string name = core::text::to_valid_utf8(core::text::path_to_utf8(entry.path().filename()));
        // Any `.md` name is taken here, not only those of the daily pattern.
        if (!name.ends_with(".md")) continue;
        std::error_code type_ec;
        // The entry's own kind: a link is skipped even when it leads to a file. On Windows the
        // file library does not see links, so the system is asked (name-surrogate reparse point).
        if (!entry.is_regular_file(type_ec) || platform::is_link(entry.path(), type_ec) ||
            platform::is_directory_link(entry.path()))
            continue;
        OcMemoryFile file;
        file.filename = name;
        file.date = oc_strip_md(name);
        std::error_code meta_ec;
        file.size = entry.file_size(meta_ec);
        if (meta_ec) file.size = 0;
        auto time = entry.last_write_time(meta_ec);
        file.modified = meta_ec ? 0 : oc_unix_seconds(time);
        auto text = oc_slurp(entry.path());
        // Text that is not UTF-8 is left out, so the preview and snippet cutting below can rely on
        // whole characters. The file keeps its place in the result.
        if (text && core::text::is_valid_utf8(*text)) file.text = std::move(*text);
        files.push_back(std::move(file));
    }
    return files;
}

// Year, month and day stand in that order with fixed widths, so comparing names as text puts the
// newest note first. A name such as `notes.md` comes before the dates, since letters sort after
// digits.
template <class T> void oc_sort_descending(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.filename > b.filename; });
}

// One entry of the list and one hit of the search, as the page receives them.
struct DailyMemoryFileInfo {
    std::string filename;
    std::string date;
    std::uint64_t sizeBytes = 0;
    std::uint64_t modifiedAt = 0;
    std::string preview;
};

struct DailyMemorySearchResult {
    std::string filename;
    std::string date;
    std::uint64_t sizeBytes = 0;
    std::uint64_t modifiedAt = 0;
    std::string snippet;
    // Hits in the text only; 0 when the query matched just the date.
    std::uint64_t matchCount = 0;
};

// The codec is built once and reused. The record is filled by position, so the values must keep
// the order of the struct's fields.
Json oc_file_info_json(const OcMemoryFile& file, std::string preview) {
    static const core::codec::RecordCodec<DailyMemoryFileInfo> codec = [] {
        using R = DailyMemoryFileInfo;
        core::codec::RecordCodec<R> c("DailyMemoryFileInfo");
        c.required("filename", &R::filename)
            .required("date", &R::date)
            .required("sizeBytes", &R::sizeBytes)
            .required("modifiedAt", &R::modifiedAt)
            .required("preview", &R::preview);
        return c;
    }();
    return codec.write({file.filename, file.date, file.size, file.modified, std::move(preview)});
}

// Filled by position like the list entry, with the hit count last.
Json oc_search_hit_json(const OcMemoryFile& file, std::string snippet, std::uint64_t matches) {
    static const core::codec::RecordCodec<DailyMemorySearchResult> codec = [] {
        using R = DailyMemorySearchResult;
        core::codec::RecordCodec<R> c("DailyMemorySearchResult");
        c.required("filename", &R::filename)
            .required("date", &R::date)
            .required("sizeBytes", &R::sizeBytes)
            .required("modifiedAt", &R::modifiedAt)
            .required("snippet", &R::snippet)
            .required("matchCount", &R::matchCount);
        return c;
    }();
    return codec.write({file.filename, file.date, file.size, file.modified, std::move(snippet), matches});
}

std::string oc_list_names() {
    std::string out;
    for (auto name : kOcWorkspaceFiles) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

AppError oc_error(std::string text) { return AppError::message(std::move(text)); }

} // namespace

// Returns nothing when the name is accepted and the refusal text otherwise. The comparison is
// exact and case-sensitive, so `agents.md` is refused, as is any name with a folder part.
std::optional<std::string> validate_workspace_filename(std::string_view name) {
    for (auto allowed : kOcWorkspaceFiles)
        if (name == allowed) return std::nullopt;
    return "Invalid workspace filename: " + std::string(name) + ". Allowed: " + oc_list_names();
}

// Same convention as the workspace check: an empty result means accepted. The pattern leaves no
// room for separators, so an accepted name stays a single path component.
std::optional<std::string> validate_daily_memory_filename(std::string_view name) {
    if (oc_daily_name_matches(name)) return std::nullopt;
    return "Invalid daily memory filename: " + std::string(name) + ". Expected: YYYY-MM-DD.md";
}

Result<Json> list_daily_memory_files_in(const fs::path& memory_dir) {
    auto files = TRY(oc_scan(memory_dir));
    oc_sort_descending(files);
    Json out = Json::array();
    // The preview is the first 200 characters; the whole file was read to get them.
    for (const auto& file : files) out.push_back(oc_file_info_json(file, oc_prefix_chars(file.text, 200)));
    return out;
}

Result<Json> search_daily_memory_files_in(const fs::path& memory_dir, std::string_view query) {
    // The empty query must be turned away here: the search loop below advances by the query's
    // length and would never end with a length of 0.
    if (query.empty() || !oc_exists(memory_dir)) return Json::array();
    // Query, text and date are all lower-cased the same way, which makes the search ignore case.
    const std::string q = core::text::to_lower(query);
    auto files = TRY(oc_scan(memory_dir));
    oc_sort_descending(files);
    Json out = Json::array();
    for (const auto& file : files) {
        const std::string lower = core::text::to_lower(file.text);
        std::optional<std::size_t> first;
        std::uint64_t count = 0;
        // Continues after the whole hit, so overlapping ones are not counted: "aa" in "aaaa"
        // counts 2, at 0 and 2.
        for (std::size_t at = lower.find(q); at != std::string::npos; at = lower.find(q, at + q.size())) {
            if (!first) first = at;
            ++count;
        }
        bool date_match = core::text::to_lower(file.date).find(q) != std::string::npos;
        // A match in the date alone is enough, so "2024-05" finds every note of that month
        // whatever its text says.
        if (count == 0 && !date_match) continue;
        out.push_back(oc_search_hit_json(file, oc_snippet(file.text, first), count));
    }
    return out;
}

namespace {

Result<Json> oc_read_file(const fs::path& folder, std::string_view filename, std::string_view what) {
    fs::path path = folder / core::text::path_from_text(std::string(filename));
    // A missing file gives JSON null, while an existing empty file gives an empty string, so the
    // caller can tell them apart.
    if (!oc_exists(path)) return Json(nullptr);
    auto text = oc_read_inside(folder, path);
    if (!text)
        return std::unexpected(
            oc_error("Failed to read " + std::string(what) + " " + std::string(filename) + ": " + text.error()));
    return Json(std::move(*text));
}

// Creates the folder first, because resolving its real path below requires it to exist.
// `create_error` and `what` only shape the messages for the two kinds of file.
Result<Json> oc_write_file(const fs::path& folder, std::string_view filename, std::string_view content,
                           std::string_view create_error, std::string_view what) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(oc_error(std::string(create_error) + ec.message()));
    fs::path path = folder / core::text::path_from_text(std::string(filename));
    // The atomic write goes through a symbolic link to its target, and creates that target
    // when it does not exist yet; a link planted in the folder must not carry the write out
    // of it. What counts is where the writer itself will land: the end of the link chain.
    if (platform::is_link(platform::entry_status(path, ec))) {
        std::error_code folder_ec;
        fs::path real_folder = platform::canonical_path(folder, folder_ec);
        fs::path landing = config::resolve_symlink_target(path);
        // The weak form is used because the link's target folder may not exist yet, and a strict
        // resolution would fail on it.
        fs::path real_parent = platform::weakly_canonical_path(landing.parent_path(), ec);
        if (ec || folder_ec || real_parent != real_folder)
            return std::unexpected(oc_error("Failed to write " + std::string(what) + " " + std::string(filename) +
                                            ": the path leads outside its folder"));
    }
    auto written = config::write_file_with_parent_dirs(path, content);
    if (!written)
        return std::unexpected(oc_error("Failed to write " + std::string(what) + " " + std::string(filename) + ": " +
                                        written.error().display()));
    return Json(nullptr);
}

// Deleting a file that is already missing counts as success.
Result<Json> oc_delete_daily(std::string_view filename) {
    fs::path path = oc_memory_dir() / core::text::path_from_text(std::string(filename));
    if (!oc_exists(path)) return Json(nullptr);
    std::error_code ec;
    // `remove` takes a link itself, never what it points to; a folder is refused.
    if (fs::is_directory(platform::entry_status(path, ec)))
        return std::unexpected(
            oc_error("Failed to delete daily memory file " + std::string(filename) + ": " + oc_errno_text(EISDIR)));
    fs::remove(path, ec);
    if (ec)
        return std::unexpected(
            oc_error("Failed to delete daily memory file " + std::string(filename) + ": " + ec.message()));
    return Json(nullptr);
}

// Only the exact word `memory` selects the notes folder; any other value opens the workspace. The
// argument is compared and never becomes part of a path.
Result<Json> oc_open_directory(std::string_view subdir) {
    fs::path target = subdir == "memory" ? oc_memory_dir() : oc_workspace_dir();
    // The folder is created on demand, so it can be opened before anything was written to it.
    if (!oc_exists(target)) {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return std::unexpected(oc_error("Failed to create directory: " + ec.message()));
    }
    auto opened = platform::open_path(target);
    if (!opened) return std::unexpected(oc_error("Failed to open directory: " + opened.error().display()));
    return Json(nullptr);
}

// Dereferences the refusal without a check, so callers pass it only after finding it set.
Result<Json> oc_refuse(const std::optional<std::string>& refusal) { return std::unexpected(oc_error(*refusal)); }

} // namespace

Result<Json> read_workspace_file(std::string_view filename) {
    if (auto refusal = validate_workspace_filename(filename)) return oc_refuse(refusal);
    return oc_read_file(oc_workspace_dir(), filename, "workspace file");
}

Result<Json> write_workspace_file(std::string_view filename, std::string_view content) {
    if (auto refusal = validate_workspace_filename(filename)) return oc_refuse(refusal);
    return oc_write_file(oc_workspace_dir(), filename, content,
                         "Failed to create workspace directory: ", "workspace file");
}

Result<Json> open_workspace_directory(std::string_view subdir) { return oc_open_directory(subdir); }

Result<Json> list_daily_memory_files() { return list_daily_memory_files_in(oc_memory_dir()); }

Result<Json> read_daily_memory_file(std::string_view filename) {
    if (auto refusal = validate_daily_memory_filename(filename)) return oc_refuse(refusal);
    return oc_read_file(oc_memory_dir(), filename, "daily memory file");
}

Result<Json> write_daily_memory_file(std::string_view filename, std::string_view content) {
    if (auto refusal = validate_daily_memory_filename(filename)) return oc_refuse(refusal);
    return oc_write_file(oc_memory_dir(), filename, content,
                         "Failed to create memory directory: ", "daily memory file");
}

Result<Json> delete_daily_memory_file(std::string_view filename) {
    if (auto refusal = validate_daily_memory_filename(filename)) return oc_refuse(refusal);
    return oc_delete_daily(filename);
}

Result<Json> search_daily_memory_files(std::string_view query) {
    return search_daily_memory_files_in(oc_memory_dir(), query);
}

} // namespace quvix::clients::openclaw
