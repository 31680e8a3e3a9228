/*
 * Holds three independent checks on files and text: whether a file starts like a native
 * executable, whether a text has the form of a version, and how a path's text is normalised for
 * comparison.
 */
#include "clients/shared/native_executable.h"
#include "core/text/ascii.h"

#include <array>
#include <fstream>

namespace quvix::clients::shared {

bool is_native_executable(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::array<unsigned char, 4> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // A file shorter than four bytes cannot match, and its unread bytes would still be zero.
    if (in.gcount() < 4) return false;
    constexpr std::array<std::array<unsigned char, 4>, 6> kMagics{{
        {0x7F, 0x45, 0x4C, 0x46},
        {0xCA, 0xFE, 0xBA, 0xBE},
        {0xCE, 0xFA, 0xED, 0xFE},
        {0xCF, 0xFA, 0xED, 0xFE},
        {0xFE, 0xED, 0xFA, 0xCE},
        {0xFE, 0xED, 0xFA, 0xCF},
    }};
    for (const auto& magic : kMagics)
        if (head == magic) return true;
    // Only these two bytes are compared; whatever follows them is accepted.
    return head[0] == 'M' && head[1] == 'Z';
}

// The first character must be a digit: "1.2.0-beta+4" passes, while "v1.2" and an empty text do
// not.
bool is_version_text(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// "C:\Bin\App.EXE" becomes "c:/bin/app.exe". Each byte is replaced in place, so the length stays
// the same.
std::string lowered_slash_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = core::text::ascii_lower(c);
        if (c == '\\') c = '/';
    }
    return out;
}

} // namespace quvix::clients::shared
