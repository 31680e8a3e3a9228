/*
 * Turns the captured output of system commands into process rows and failure texts. Output is
 * decoded first, then cut into lines, and each trimmed line either yields a row or is dropped
 * without an error. Failure texts prefer the command's own words over its status.
 */
#include "platform/process_listing.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix::platform {
namespace {

// Unicode white space, as every other trim of a tool's text: a localized Windows pads its
// messages with more than ASCII blanks (an ideographic space, a no-break space).
std::string_view trim_listing(std::string_view s) { return core::text::trim_white_space(s); }

// `"name","1234",...`: the name and the id of one row, or nothing for any other line.
std::optional<ListedProcess> parse_row(std::string_view line) {
    if (line.empty() || line.front() != '"') return std::nullopt;
    auto name_end = line.find('"', 1);
    if (name_end == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(1, name_end - 1);
    // In `"a.exe","1234"` name_end is 6, so the separator sits at 7 and 8 and the digits start at
    // 9. A line ending at the name gives an empty substr here, not an exception.
    if (line.substr(name_end + 1, 2) != ",\"") return std::nullopt;
    auto pid_start = name_end + 3;
    auto pid_end = line.find('"', pid_start);
    if (pid_end == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(pid_start, pid_end - pid_start);
    // from_chars takes no plus sign, so one is dropped; a lone "+" is then refused as empty.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole field must be a number: "12a" stops early, and 4294967296 overflows 32 bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return ListedProcess{std::string(name), pid};
}

} // namespace

std::vector<ListedProcess> parse_tasklist_csv(std::string_view output) {
    const std::string text = decode_process_output(std::string(output));
    std::vector<ListedProcess> rows;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Without the npos case, nl + 1 would wrap to 0 and the last line would repeat forever.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto row = parse_row(trim_listing(line))) rows.push_back(std::move(*row));
    }
    return rows;
}

std::string describe_command_failure(std::string_view program, const ProcessOutput& finished) {
    // The trimmed view points into a temporary, so it is copied within this same statement.
    std::string err(trim_listing(decode_process_output(finished.stderr_data)));
    if (!err.empty()) return err;
    std::string status = finished.exit_code ? fmt::format("exit code: {}", *finished.exit_code)
                         : finished.signal  ? fmt::format("signal: {}", *finished.signal)
                                            : std::string("unknown");
    return fmt::format("{} exited with status {}", program, status);
}

} // namespace quvix::platform
