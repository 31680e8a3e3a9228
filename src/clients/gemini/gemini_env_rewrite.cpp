/*
 * Walks the `.env` text one physical line at a time and replaces nothing but the characters of a
 * base-URL value, so joining the pieces gives the input back wherever no value changed. The piece
 * rewriter finds where key and value lie and leaves it to `shared::rewrite_quvix_url` whether the
 * URL is one to change. No state passes between lines, so each assignment of the key is treated,
 * not just the one that wins.
 */
#include "clients/gemini/gemini_env_rewrite.h"

#include <cstdint>

#include "clients/shared/quvix_endpoint_url.h"
#include "core/text/unicode.h"

namespace quvix::clients::gemini {

namespace {

// The length of the Unicode white-space character at `pos`, or 0 when there is none.
std::size_t gemini_env_space_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // The size checks keep a sequence cut short at the end of the text from being read past it.
    // U+00A0 is the bytes C2 A0: (0x02 << 6) | 0x20 = 0xA0, length 2.
    if ((c & 0xE0) == 0xC0 && pos + 1 < text.size()) {
        cp = ((c & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu);
        len = 2;
    } else if ((c & 0xF0) == 0xE0 && pos + 2 < text.size()) {
        cp = ((c & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
        len = 3;
    } else {
        return 0;
    }
    const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? len : 0;
}

std::string rewrite_gemini_env_piece(std::string_view piece, settings::QuvixEndpoint endpoint) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::string(piece);
    std::string_view key = core::text::trim_white_space(piece.substr(0, eq));
    while (key.starts_with("export ")) key.remove_prefix(7);
    key = core::text::trim_white_space(key);
    if (key != "GOOGLE_GEMINI_BASE_URL") return std::string(piece);

    std::size_t start = eq + 1;
    while (start < piece.size())
        if (std::size_t n = gemini_env_space_at(piece, start))
            start += n;
        else
            break;
    // A bare value ends at the first white space, line break included, so the terminator stays
    // outside the replaced range.
    std::size_t end = start;
    if (start < piece.size() && (piece[start] == '"' || piece[start] == '\'')) {
        // A quote left open on its line runs to the line's end, never past its terminator.
        const char quote = piece[start++];
        end = piece.find(quote, start);
        if (end == std::string_view::npos) {
            end = piece.size();
            while (end > start && (piece[end - 1] == '\n' || piece[end - 1] == '\r')) --end;
        }
    } else {
        while (end < piece.size() && gemini_env_space_at(piece, end) == 0) ++end;
    }
    auto rewritten = shared::rewrite_quvix_url(piece.substr(start, end - start), endpoint);
    if (!rewritten) return std::string(piece);
    // The blanks and opening quote before `start`, and the closing quote, comment and line break
    // from `end` on, are copied from the piece as they were.
    return std::string(piece.substr(0, start)) + *rewritten + std::string(piece.substr(end));
}

} // namespace

std::string rewrite_gemini_env_base_url(std::string_view text, settings::QuvixEndpoint endpoint) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // The line feed belongs to its piece, so a last line without one gains none.
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        out += rewrite_gemini_env_piece(text.substr(pos, end - pos), endpoint);
        pos = end;
    }
    return out;
}

} // namespace quvix::clients::gemini
