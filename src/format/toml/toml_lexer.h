#pragma once
// The token rules of TOML, in one place: where a run of spaces, a comment, a blank line, a
// line break, a key segment, a string and any other scalar token begin and end, and what a
// quoted string decodes to.
//
// Both readers of the text stand on this lexer: the scanner, which builds the tree, and the
// checker, which gives the scanner's verdict without one. They must agree to the byte on
// where every token ends (the checker vouches for text the scanner reads later, and
// locates values the document then splices in place), so neither spells out a token rule
// of its own; a change to how TOML is tokenised is made here and reaches both.
//
// The lexer only finds tokens. Whether a token is one the validating reader certainly
// accepts is the business of toml_sureness.h, and what it means in the tree that of the
// reader using it. It is a cursor over borrowed text: the readers derive from it and move
// its position themselves where the grammar (not a token) decides, e.g. over '=' or ']'.
//
// Everything here is inline, and forced to be: these are the inner loops of every parse, and
// the lightly optimised build the tests and benchmarks run would otherwise call each of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::format::toml {

constexpr bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The end of the bare key starting at `from`: a table lookup per byte, for the readers' loops.
[[gnu::always_inline]] inline std::size_t bare_key_end(std::string_view text, std::size_t from) {
    static constexpr auto kBare = [] {
        std::array<bool, 256> bare{};
        for (int c = 0; c < 256; ++c) bare[c] = is_bare_key_char(static_cast<char>(c));
        return bare;
    }();
    const char* p = text.data();
    while (from < text.size() && kBare[static_cast<unsigned char>(p[from])]) ++from;
    return from;
}

// Decodes a string spelling of any of the four kinds, delimiters included (also used for
// quoted keys). The spelling must be one the lexer found; escapes are resolved as written,
// their validity is toml_sureness.h's to judge.
std::string decode_string_repr(std::string_view repr);

// A key segment as found: bare or quoted (delimiters included in `repr`).
struct KeyToken {
    enum class Status : std::uint8_t { Ok, Missing, Unterminated };
    Status status = Status::Missing;
    std::string_view repr;
    bool quoted = false;
};

// A string as found, delimiters included.
struct StringToken {
    bool closed = false;      // false: the text ended inside it
    bool multi = false;       // delimited by three quotes
    bool extra_quote = false; // multi-line only: more than two quotes of content before the closing ones
    std::string_view repr;
};

// A scalar other than a string: a number, a boolean, a date, a time or a date-time.
struct ScalarToken {
    std::string_view text;
    bool is_date = false; // starts with YYYY-MM-DD
};

#define LEXER_INLINE [[gnu::always_inline]]

class Lexer {
  public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    std::string_view text() const { return m_text; }
    std::size_t pos() const { return m_pos; }
    LEXER_INLINE bool at_end() const { return m_pos >= m_text.size(); }
    LEXER_INLINE char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }

    // Each run below comes in two forms: one that gives the text it passed over, for the
    // scanner, which keeps it in the tree, and one that only moves past it, for the checker,
    // whose inner loops should not pay for text they never look at.

    // Spaces and tabs.
    LEXER_INLINE void skip_spaces() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++m_pos;
    }
    LEXER_INLINE std::string_view spaces() {
        std::size_t start = m_pos;
        skip_spaces();
        return m_text.substr(start, m_pos - start);
    }

    // A comment: from '#' up to its line break (which stays); nothing unless at a '#'.
    LEXER_INLINE void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n')) ++m_pos;
    }

    // Whole blank and comment lines, then the indentation of the next content.
    LEXER_INLINE void skip_blank_lines() {
        while (true) {
            std::size_t line_start = m_pos;
            skip_spaces();
            skip_comment();
            if (peek() == '\n') {
                ++m_pos;
                continue;
            }
            if (peek() == '\r' && peek(1) == '\n') {
                m_pos += 2;
                continue;
            }
            if (at_end()) break;
            // Content follows: its indentation belongs to the run.
            m_pos = line_start;
            skip_spaces();
            return;
        }
    }
    LEXER_INLINE std::string_view blank_lines() {
        std::size_t start = m_pos;
        skip_blank_lines();
        return m_text.substr(start, m_pos - start);
    }

    // Whitespace, comments and line breaks, as they may stand between the parts of an array
    // or an inline table.
    LEXER_INLINE void skip_array_space() {
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++m_pos;
            else if (c == '#')
                skip_comment();
            else
                break;
        }
    }
    LEXER_INLINE std::string_view array_space() {
        std::size_t start = m_pos;
        skip_array_space();
        return m_text.substr(start, m_pos - start);
    }

    // TOML 1.0 allows neither line breaks nor comments inside an inline table.
    LEXER_INLINE static bool fits_inline_table(std::string_view run) {
        return run.find_first_of("\n#") == std::string_view::npos;
    }

    // The line break that ends a line: "\n", "\r\n", or "" at the end of the text; none (and
    // nothing taken) when anything else follows.
    LEXER_INLINE bool skip_line_end() {
        if (at_end()) return true;
        if (peek() == '\n') {
            ++m_pos;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            m_pos += 2;
            return true;
        }
        return false;
    }
    LEXER_INLINE std::optional<std::string_view> line_end() {
        std::size_t start = m_pos;
        if (!skip_line_end()) return std::nullopt;
        return m_text.substr(start, m_pos - start);
    }

    // One segment of a key, without the spaces around it. A missing key takes nothing; an
    // unterminated quoted one runs to the end of the text.
    LEXER_INLINE KeyToken key_segment() {
        KeyToken token;
        std::size_t start = m_pos;
        char c = peek();
        if (c == '"' || c == '\'') {
            token.quoted = true;
            if (!quoted_line(c)) {
                token.status = KeyToken::Status::Unterminated;
                return token;
            }
        } else {
            m_pos = bare_key_end(m_text, m_pos);
            if (m_pos == start) return token;
        }
        token.status = KeyToken::Status::Ok;
        token.repr = m_text.substr(start, m_pos - start);
        return token;
    }

    // A string from its opening quote: basic or literal, on one line or (three quotes) on
    // several. An unterminated one runs to the end of the text.
    LEXER_INLINE StringToken string_token() {
        StringToken token;
        std::size_t start = m_pos;
        char q = peek();
        if (peek(1) == q && peek(2) == q) {
            token.multi = true;
            m_pos += 3;
            while (!at_end()) {
                if (q == '"' && peek() == '\\') {
                    m_pos += 2;
                    continue;
                }
                if (peek() == q && peek(1) == q && peek(2) == q) {
                    m_pos += 3;
                    // Up to two more quotes belong to the content.
                    for (int extra = 0; extra < 2 && peek() == q; ++extra) ++m_pos;
                    token.extra_quote = peek() == q;
                    token.closed = true;
                    token.repr = m_text.substr(start, m_pos - start);
                    return token;
                }
                ++m_pos;
            }
            return token;
        }
        if (!quoted_line(q)) return token;
        token.closed = true;
        token.repr = m_text.substr(start, m_pos - start);
        return token;
    }

    // Any other scalar: up to the next space, line break, separator or comment. A date
    // followed by a space and a time is one date-time. Empty when no scalar starts here.
    LEXER_INLINE ScalarToken scalar_token() {
        std::size_t start = m_pos;
        auto stop = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#' ||
                   c == '\0';
        };
        while (!at_end() && !stop(peek())) ++m_pos;
        ScalarToken token;
        token.text = m_text.substr(start, m_pos - start);
        token.is_date =
            token.text.size() == 10 && is_digit(token.text[0]) && token.text[4] == '-' && token.text[7] == '-';
        if (token.is_date && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
            ++m_pos;
            while (!at_end() && !stop(peek())) ++m_pos;
            token.text = m_text.substr(start, m_pos - start);
        }
        return token;
    }

  protected:
    LEXER_INLINE static constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view m_text;
    std::size_t m_pos = 0;

  private:
    // A one-line quoted run from its opening quote `q` past its closing one; false at the end
    // of the text. A backslash escapes the next byte in basic ("...") runs only.
    LEXER_INLINE bool quoted_line(char q) {
        ++m_pos;
        while (!at_end() && peek() != q) {
            if (q == '"' && peek() == '\\') ++m_pos;
            ++m_pos;
        }
        if (at_end()) return false;
        ++m_pos;
        return true;
    }
};

#undef LEXER_INLINE

} // namespace quvix::format::toml
