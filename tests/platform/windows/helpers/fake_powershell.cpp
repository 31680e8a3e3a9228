// Stands in for Windows PowerShell (Wine's powershell.exe is a stub) in the runner's tests.
// It accepts exactly "-NoProfile -NonInteractive -Command <script>" or "-NoProfile
// -NonInteractive -EncodedCommand <base64>" (the script in its UTF-16LE form) and, by the
// script's first line:
//   "#exit <code> <text>"  prints <text> on standard error and exits with <code>
//   "#hang <file>"         starts a copy of itself that sleeps, writes the copy's id into
//                          <file>, then sleeps itself (for the deadline's tree kill)
//   "#read-input"          reads its standard input to the end, prints {"input":"<what came>"}
//   anything else          prints {"script":"<the decoded script>"} and a CRLF, exit 0
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/win_text.h"
#include "std_stream.h"

#include <shellapi.h>

namespace {

using quvix::platform::win::from_wide_lossy;
using quvix::test_helpers::write_stream;

// Gives the decoded bytes, or none when the length is not a multiple of four, a character is
// outside the alphabet or a '=' is misplaced; empty text gives an empty list. "IwBoAA==" gives 23
// 00 68 00, which is "#h" in UTF-16LE.
std::optional<std::vector<std::uint8_t>> decode_base64(std::wstring_view text) {
    auto value = [](wchar_t c) -> int {
        if (c >= L'A' && c <= L'Z') return c - L'A';
        if (c >= L'a' && c <= L'z') return c - L'a' + 26;
        if (c >= L'0' && c <= L'9') return c - L'0' + 52;
        if (c == L'+') return 62;
        if (c == L'/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const wchar_t c = text[i + k];
            // Padding counts only in the last two places of the last group. It stands as zero
            // bits, and once one '=' came, any other character after it is refused below, so
            // "AA=A" fails.
            if (c == L'=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = value(c)) < 0) return std::nullopt;
        }
        // Four values of six bits make 24 bits: "IwBo" is 8, 48, 1, 40 and gives 0x230068, sent
        // out high byte first.
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // One '=' leaves two bytes of the group and two leave one, so the zero bits put in for
        // padding are not output.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and fall under the
        // 0x20 test below; unsigned, it passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

int hang(const std::string& pid_file) {
    wchar_t exe[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Quoted because the path may hold spaces, and kept in a string of its own because
    // CreateProcessW needs a command line it may write to.
    std::wstring line = L"\"" + std::wstring(exe, n) + L"\" --sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 70;
    const std::string id = std::to_string(info.dwProcessId);
    const std::wstring path = quvix::platform::win::to_wide(pid_file);
    // Shared with nobody while open, so a test polling for the file cannot read half an id: its
    // open fails until the handle is closed.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
    ::CloseHandle(file);
    ::Sleep(INFINITE);
    return 0;
}

} // namespace

int main() {
    int count = 0;
    std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                           &::LocalFree);
    if (!argv) return 64;
    // Comes before the argument check, which would refuse the two-word command line that hang()
    // gives its copy.
    if (count == 2 && std::wstring_view(argv.get()[1]) == L"--sleep") {
        ::Sleep(INFINITE);
        return 0;
    }
    const bool plain = count == 5 && std::wstring_view(argv.get()[3]) == L"-Command";
    // The count is tested first, so the arguments are looked at only when there are four of them
    // after the program's name.
    if (count != 5 || std::wstring_view(argv.get()[1]) != L"-NoProfile" ||
        std::wstring_view(argv.get()[2]) != L"-NonInteractive" ||
        (!plain && std::wstring_view(argv.get()[3]) != L"-EncodedCommand")) {
        std::string seen;
        for (int i = 1; i < count; ++i) seen += " " + from_wide_lossy(argv.get()[i]);
        write_stream(STD_ERROR_HANDLE, "unexpected arguments:" + seen);
        return 64;
    }
    std::wstring units;
    if (plain) {
        units = argv.get()[4];
    } else {
        auto bytes = decode_base64(argv.get()[4]);
        // An odd number of bytes cannot be whole UTF-16 units, and the loop below reads them in
        // pairs, low byte first: 23 00 becomes 0x0023, '#'.
        if (!bytes || bytes->size() % 2 != 0) {
            write_stream(STD_ERROR_HANDLE, "the encoded command is not base64 of UTF-16LE");
            return 65;
        }
        for (std::size_t i = 0; i < bytes->size(); i += 2)
            units.push_back(static_cast<wchar_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
    }
    const std::string script = from_wide_lossy(units);
    // Without a line feed the whole script is the first line. A carriage return before the line
    // feed stays in it, so "#read-input" must end in a bare line feed to match.
    const std::string_view first_line = std::string_view(script).substr(0, script.find('\n'));
    if (first_line.starts_with("#exit ")) {
        const std::string_view rest = first_line.substr(6);
        const auto space = rest.find(' ');
        // "#exit 3 no access" prints "no access" and exits with 3; "#exit 3" has no second space,
        // prints nothing and still exits with 3.
        write_stream(STD_ERROR_HANDLE, rest.substr(space == std::string_view::npos ? rest.size() : space + 1));
        return std::stoi(std::string(rest.substr(0, space)));
    }
    if (first_line.starts_with("#hang ")) return hang(std::string(first_line.substr(6)));
    if (first_line == "#read-input") {
        std::string input;
        char buffer[256];
        DWORD n = 0;
        // The end of a pipe shows as a failed read, the end of a file as a read of zero bytes;
        // either ends the loop.
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
            input.append(buffer, n);
        write_stream(STD_OUTPUT_HANDLE, "{\"input\":" + json_string(input) + "}\r\n");
        return 0;
    }
    write_stream(STD_OUTPUT_HANDLE, "{\"script\":" + json_string(script) + "}\r\n");
    return 0;
}
