/*
 * Recognises a Codex install folder and finds its version, mostly from the package.json packed
 * inside an app.asar archive. inspect_codex_install_dir drives it: the entry executable must be
 * there, then the manifest identity or the payload name must match, and last the payload's version
 * is put over the one found so far. Payload lookups list candidate archives, read each one's
 * package.json and take the first usable text. Nothing is cached, so each call reads the disk
 * again. Missing and damaged input both come back as an empty optional.
 */
#include "services/desktop_app_manager/win_engine/app_version.h"

#include <chrono>
#include <fstream>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto app_version_log() { return core::log::log_target("codex_win_engine::sys"); }

// Shifts instead of a memory copy keep the result independent of the host's byte order. The casts
// come before the shifts because a plain byte promotes to int, where 0x80 shifted by 24 would
// reach the sign bit. The bytes 04 00 00 00 give 4.
std::uint32_t little_endian_u32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Nesting as deep as the program's own JSON reader takes. Unbounded, a damaged header of a
// few MiB of nested objects is parsed again from each of its braces, every attempt to the
// end: days of work and gigabytes for one status check. A real header nests two levels per
// folder of the archive.
constexpr int kMaxHeaderNesting = 127;

// Whether a JSON value parses from here, building nothing: most braces of a damaged header
// start no value, and trying each of them must not cost a tree of values apiece.
struct HeaderValueCheck {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
    // Objects and arrays open at this point. The 128th nested one makes its start callback return
    // false, which stops the parse and rejects that brace as a start.
    int depth = 0;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return true; }
    bool start_object(std::size_t) { return ++depth <= kMaxHeaderNesting; }
    bool key(string_t&) { return true; }
    bool end_object() { return --depth, true; }
    bool start_array(std::size_t) { return ++depth <= kMaxHeaderNesting; }
    bool end_array() { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The first JSON value that parses from a '{' on; what follows it (the header block's
// alignment bytes) is ignored.
std::optional<Json> first_header_object(const std::string& bytes) {
    const char* end = bytes.data() + bytes.size();
    // The search skips binary bytes in front of the JSON, and after a failure goes on from the
    // next brace. In {x{"files":{}} the first brace fails at x and the second yields the object.
    for (std::size_t at = bytes.find('{'); at != std::string::npos; at = bytes.find('{', at + 1)) {
        const char* begin = bytes.data() + at;
        HeaderValueCheck check;
        // The last argument turns strict mode off, so bytes after the value do not make the parse
        // fail.
        if (!Json::sax_parse(begin, end, &check, nlohmann::detail::input_format_t::json, false)) continue;
        Json value;
        // The tree is built in a second pass, only for a start the check accepted. The false
        // argument makes errors leave a discarded value instead of throwing.
        nlohmann::detail::json_sax_dom_parser<Json> sax(value, false);
        if (Json::sax_parse(begin, end, &sax, nlohmann::detail::input_format_t::json, false) && !value.is_discarded())
            return value;
    }
    return std::nullopt;
}

// Stricter than the C library's conversions: no spaces, no minus sign and no wrap-around. "+12"
// gives 12, while "", "+", "-1" and "1 " give none.
std::optional<std::uint64_t> unsigned_decimal_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. The maximum
        // ends in 615, so after 1844674407370955161 a digit 5 still fits and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_regular_file_quiet(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// `depth` is how many folders `dir` lies below the root (the root itself is 0): six levels
// below it are searched.
std::optional<fs::path> find_app_asar(const fs::path& dir, int depth) {
    if (depth > 6) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const auto& entry = *it;
        // The exact name alone decides here; whether it is a usable archive shows only when
        // read_app_asar_package_json opens it.
        if (entry.path().filename() == "app.asar") return entry.path();
        std::error_code type_ec;
        // Links are not entered, so a link back to a parent folder is not walked again. The
        // separate error code lets an entry of unreadable type be skipped without ending the
        // search.
        const auto status = platform::entry_status(entry.path(), type_ec);
        if (!type_ec && fs::is_directory(status) && !platform::is_link(status))
            if (auto found = find_app_asar(entry.path(), depth + 1)) return found;
    }
    return std::nullopt;
}

// Goes on to the next candidate when an archive is unreadable, pick returns none or the text is
// blank. A first archive with version "  " and a second with "1.2.3" give "1.2.3".
template <class Pick> std::optional<std::string> first_payload_text(const fs::path& root, Pick pick) {
    for (const auto& candidate : app_payload_candidates(root)) {
        auto package = read_app_asar_package_json(candidate);
        if (!package) continue;
        if (auto text = pick(*package)) {
            const auto trimmed = trim_unicode_white_space(*text);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::nullopt;
}

// An empty file gives an empty text, not none, so the caller still treats the manifest as present.
std::optional<std::string> read_small_text_file(const fs::path& path) {
    // A folder of that name opens as a stream on some systems and reads as empty: it is no
    // readable file either.
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[8192];
    // The last, short read sets the stream's fail state although it delivered bytes, so gcount
    // keeps the tail. A file of 10000 bytes arrives as 8192 and then 1808.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // An install's manifest is a few KiB; something far larger is not one.
        if (text.size() > 16 * 1024 * 1024) return std::nullopt;
    }
    // Read as text: a manifest that is not UTF-8 (one saved as UTF-16) is no readable
    // manifest, and the app payload decides instead.
    if (!core::text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

} // namespace

// Goes from the length prefix to the JSON header, from there to the "package.json" entry, and then
// to that entry's bytes. Each length is checked against the real file size before memory is
// reserved for it.
std::optional<PackageJson> read_app_asar_package_json(const fs::path& asar) {
    std::ifstream in(asar, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char prefix[8];
    if (!in.read(reinterpret_cast<char*>(prefix), 8)) return std::nullopt;
    // A first word of 4 means that the second word holds the header length and the header starts
    // at byte 8. Otherwise the first word is the length itself and the header starts at byte 4.
    // The words 4 and 200 give a header at 8 to 207.
    const std::uint32_t a = little_endian_u32(prefix), b = little_endian_u32(prefix + 4);
    const std::uint32_t header_length = a == 4 ? b : a;
    const std::uint64_t header_start = a == 4 ? 8 : 4;
    if (header_length < 1 || header_length > kMaxAsarHeaderBytes) return std::nullopt;
    std::error_code ec;
    const auto archive_size = fs::file_size(asar, ec);
    if (ec || header_start + header_length > archive_size) return std::nullopt;
    std::string header(header_length, '\0');
    in.seekg(static_cast<std::streamoff>(header_start));
    if (!in.read(header.data(), header_length)) return std::nullopt;
    auto json = first_header_object(header);
    if (!json || !json->is_object()) return std::nullopt;
    const auto files = json->find("files");
    if (files == json->end() || !files->is_object()) return std::nullopt;
    const auto entry = files->find("package.json");
    if (entry == files->end() || !entry->is_object()) return std::nullopt;
    const auto offset_value = entry->find("offset");
    const auto size_value = entry->find("size");
    // The archive format keeps offsets as decimal text but sizes as numbers. An entry without an
    // offset, such as a file stored outside the archive, ends here.
    if (offset_value == entry->end() || !offset_value->is_string()) return std::nullopt;
    if (size_value == entry->end() || !size_value->is_number_unsigned()) return std::nullopt;
    const auto offset = unsigned_decimal_text(offset_value->get<std::string>());
    if (!offset) return std::nullopt;
    const std::uint64_t size = size_value->get<std::uint64_t>();
    // Entry offsets count from the end of the header: with a header of 200 bytes starting at 8,
    // the offset "50" means byte 258 of the file. The sum is guarded first because a wrapped value
    // could pass the range check below.
    const std::uint64_t base = header_start + header_length;
    if (*offset > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
    const std::uint64_t data_start = base + *offset;
    // The entry must lie inside the archive and be of a sensible size.
    if (size > kMaxAsarPackageJsonBytes || data_start > archive_size || size > archive_size - data_start)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(static_cast<std::streamoff>(data_start));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    auto package = read_package_json(bytes);
    if (!package) return std::nullopt;
    return std::move(*package);
}

// The fixed places are returned whether or not they exist, as the reader skips what it cannot
// open. The tree is walked only when none of them is a regular file.
std::vector<fs::path> app_payload_candidates(const fs::path& root) {
    std::vector<fs::path> out = {root / "resources" / "app.asar",
                                 root / "VFS" / "ProgramFilesX64" / "Codex" / "resources" / "app.asar",
                                 root / "VFS" / "ProgramFilesArm64" / "Codex" / "resources" / "app.asar"};
    bool any = false;
    for (const auto& candidate : out) any = any || is_regular_file_quiet(candidate);
    if (!any)
        if (auto found = find_app_asar(root, 0)) {
            // The walk goes by name and can come back with one of the fixed paths, for instance a
            // folder called app.asar; it is not listed twice.
            bool known = false;
            for (const auto& candidate : out) known = known || candidate == *found;
            if (!known) out.push_back(*found);
        }
    return out;
}

std::optional<std::string> read_app_payload_version(const fs::path& root) {
    return first_payload_text(root, [](const PackageJson& p) -> std::optional<std::string> { return p.version; });
}

std::optional<std::string> read_app_payload_name(const fs::path& root) {
    return first_payload_text(root, [](const PackageJson& p) { return p.name; });
}

// Without a usable payload version the record keeps the version it came with.
InstalledWindowsCodex prefer_app_payload_version(InstalledWindowsCodex record) {
    if (auto version = read_app_payload_version(core::text::path_from_text(record.path)))
        record.version = std::move(*version);
    return record;
}

std::optional<std::uint64_t> file_modified_unix_secs(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // The file clock's epoch is up to the library, so the time is converted to system time before
    // it is compared with 1970.
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    // Checked before truncating: half a second before 1970 truncates to 0, which is not "before 1970".
    if (since_epoch < since_epoch.zero()) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// A readable manifest is decisive: if it does not parse or names another package, the folder is
// refused even when its payload would match. The payload name is asked only when no manifest text
// could be read.
std::optional<InstalledWindowsCodex> inspect_codex_install_dir(const fs::path& dir) {
    if (!find_portable_entry_executable(dir)) return std::nullopt;
    InstalledWindowsCodex record{
        core::text::path_to_utf8(dir), "0.0.0.0", std::nullopt, "portable", std::nullopt, std::nullopt};
    if (auto manifest = read_small_text_file(dir / "AppxManifest.xml")) {
        auto identity = parse_manifest_identity(*manifest);
        if (!identity) {
            app_version_log()->debug("portable root at {} has an unparseable AppxManifest.xml ({})",
                                     core::text::path_to_utf8(dir), fmt_win_engine_error(identity.error()));
            return std::nullopt;
        }
        if (identity->name != kCodexPackageName) {
            app_version_log()->debug("portable root at {} declares identity {} (expected {})",
                                     core::text::path_to_utf8(dir), identity->name, kCodexPackageName);
            return std::nullopt;
        }
        record.version = identity->version;
        record.arch = identity->processor_architecture;
    } else {
        const auto name = read_app_payload_name(dir);
        // An absent name compares unequal too, so a folder without any payload is refused here.
        if (name != kCodexAppPayloadName) {
            app_version_log()->debug("portable root at {} has no manifest and its app payload name is {} (expected {})",
                                     core::text::path_to_utf8(dir),
                                     name ? "Some(" + debug_quoted(*name) + ")" : std::string("None"),
                                     kCodexAppPayloadName);
            return std::nullopt;
        }
    }
    record.installed_at = file_modified_unix_secs(dir);
    // Runs after both branches, so the payload's version replaces the manifest's as well as the
    // placeholder.
    record = prefer_app_payload_version(std::move(record));
    app_version_log()->debug("detected portable install path={}", core::text::path_to_utf8(dir));
    return record;
}

} // namespace quvix::services::desktop_app_manager::win_engine
