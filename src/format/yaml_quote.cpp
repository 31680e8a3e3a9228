#include "format/yaml_quote.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/error.h"

namespace quvix::format::yaml {

namespace {

// Length of the UTF-8 sequence led by `lead`; the text is valid UTF-8 here.
std::size_t yaml_quote_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t yaml_quote_code_point(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    switch (bytes.size()) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// The escape of a character that may not stand as itself, or nothing.
const char* yaml_quote_named_escape(char32_t c) {
    switch (c) {
    case U'"':
        return "\\\"";
    case U'\\':
        return "\\\\";
    case U'\0':
        return "\\0";
    case U'\a':
        return "\\a";
    case U'\b':
        return "\\b";
    case U'\t':
        return "\\t";
    case U'\n':
        return "\\n";
    case U'\v':
        return "\\v";
    case U'\f':
        return "\\f";
    case U'\r':
        return "\\r";
    case 0x1B:
        return "\\e";
    case 0x85:
        return "\\N";
    case 0x2028:
        return "\\L";
    case 0x2029:
        return "\\P";
    default:
        return nullptr;
    }
}

// C0 and C1 controls, DEL, a byte-order mark inside the text, and the two non-characters
// YAML does not count as printable.
bool yaml_quote_needs_hex(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

} // namespace

std::string yaml_double_quoted(std::string_view text) {
    std::string repaired;
    if (!utf8_is_valid(text)) {
        repaired = utf8_lossy(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = yaml_quote_sequence_length(static_cast<unsigned char>(text[at]));
        const std::string_view bytes = text.substr(at, length);
        at += length;
        const char32_t c = yaml_quote_code_point(bytes);
        if (const char* named = yaml_quote_named_escape(c)) {
            out += named;
        } else if (yaml_quote_needs_hex(c)) {
            out += c <= 0xFF ? fmt::format("\\x{:02X}", static_cast<std::uint32_t>(c))
                             : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
        } else {
            out += bytes;
        }
    }
    out += '"';
    return out;
}

} // namespace quvix::format::yaml
