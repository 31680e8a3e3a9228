#include "services/tools/installer_output.h"

#include <cstdint>
#include <vector>

#include "core/text/unicode.h"
#include "platform/process.h"

namespace quvix::services::tools {

namespace {

constexpr std::size_t kMaxLineChars = 200;

// Escape sequences are scanned by hand: installers print hundreds of thousands of redrawn
// lines, and a regular expression per line would cost more than the install's own work.
// The length of the escape sequence at `i` (text[i] is ESC), and whether it is a CSI that
// moves the cursor or erases (what came before it on the line was overdrawn). Recognised:
// CSI `ESC [ [0-?]* [ -/]* [@-~]`, OSC `ESC ] ... (BEL | ESC \)`, and `ESC [@-_]`.
struct EscapeAt {
    std::size_t length = 0; // 0: not a sequence, the ESC is an ordinary control character
    bool cursor_move = false;
};

EscapeAt escape_at(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return {};
    const char kind = text[i + 1];
    if (kind == '[') {
        std::size_t j = i + 2;
        while (j < text.size() && text[j] >= 0x30 && text[j] <= 0x3F) ++j;
        while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
        // Not a whole CSI: "ESC [" still goes, as a two-character escape.
        if (j >= text.size() || text[j] < 0x40 || text[j] > 0x7E) return {2, false};
        const char final = text[j];
        const bool moves = std::string_view("ADEFGHJKf").find(final) != std::string_view::npos;
        return {j + 1 - i, moves};
    }
    if (kind == ']') {
        for (std::size_t j = i + 2; j < text.size(); ++j) {
            if (text[j] == '\x07') return {j + 1 - i, false};
            if (text[j] == '\x1b') {
                if (j + 1 < text.size() && text[j + 1] == '\\') return {j + 2 - i, false};
                break;
            }
        }
        // An unterminated OSC: "ESC ]" still goes, as a two-character escape.
        return {2, false};
    }
    if (kind >= 0x40 && kind <= 0x5F) return {2, false};
    return {};
}

std::string strip_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            if (auto esc = escape_at(text, i); esc.length) {
                i += esc.length;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The pieces between cursor-moving sequences, in order.
std::vector<std::string_view> cursor_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            auto esc = escape_at(text, i);
            if (esc.cursor_move) {
                pieces.push_back(text.substr(start, i - start));
                i += esc.length;
                start = i;
                continue;
            }
            if (esc.length) {
                i += esc.length;
                continue;
            }
        }
        ++i;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// A letter or a digit of any script, the marks and circled letters Unicode counts as
// alphabetic included (a vowel sign is text); punctuation, symbols, spinner and box-drawing
// blocks do not count.
bool has_letter_or_digit(std::string_view text) {
    for (char32_t c : core::text::decode_utf8(text))
        if (core::text::is_alphabetic_or_numeric(c)) return true;
    return false;
}

// Control characters dropped and tabs made blanks, on the UTF-8 bytes: C0 and DEL are single
// bytes, the C1 controls U+0080-U+009F are C2 80..C2 9F.
std::string drop_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\t') {
            out += ' ';
        } else if (b < 0x20 || b == 0x7F) {
            continue;
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::optional<std::string> sanitize_progress_line(std::string_view text) {
    const std::string cleaned = drop_controls(text.find('\x1b') == std::string_view::npos ? text : strip_escapes(text));
    const std::string_view trimmed = core::text::trim_white_space(cleaned);
    if (!has_letter_or_digit(trimmed)) return std::nullopt;
    // Characters are counted by their UTF-8 lead bytes.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        if (++chars > kMaxLineChars) return std::string(trimmed.substr(0, i)) + "\u2026";
    }
    return std::string(trimmed);
}

OutputThrottle::OutputThrottle(Emit emit, std::function<Clock::time_point()> now, Decode decode)
    : m_emit(std::move(emit)), m_now(std::move(now)), m_decode(std::move(decode)) {
    if (!m_decode) m_decode = platform::decode_process_output;
}

namespace {

// The line one raw output line shows: the last piece after a cursor move that holds
// something, sanitized.
std::optional<std::string> render_output_line(std::string_view raw, const OutputThrottle::Decode& decode) {
    const std::string decoded = decode(std::string(raw));
    const auto pieces =
        decoded.find('\x1b') == std::string::npos ? std::vector<std::string_view>{decoded} : cursor_pieces(decoded);
    std::optional<std::string> line;
    for (auto p = pieces.rbegin(); p != pieces.rend() && !line; ++p) line = sanitize_progress_line(*p);
    return line;
}

enum class QuickVerdict : std::uint8_t { Shows, Empty, Unsure };

// Whether a raw line shows anything, from its bytes alone where that is certain: in a line of
// ASCII or UTF-8 an ASCII letter or digit outside escape sequences always survives, and a line
// of ASCII without one never shows. Other bytes need the full reading: a line that is not UTF-8
// is read in the console's code page, where a byte that looks like a letter can be the second
// half of a double-byte symbol (GBK's "▁" is A8 78, an "x").
QuickVerdict quick_verdict(std::string_view raw) {
    bool non_ascii = false;
    bool letter = false;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '\x1b') {
            if (auto esc = escape_at(raw, i); esc.length) {
                i += esc.length;
                continue;
            }
        }
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            letter = true;
            break;
        }
        non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
        ++i;
    }
    if (!non_ascii) return letter ? QuickVerdict::Shows : QuickVerdict::Empty;
    return letter && core::text::is_valid_utf8(raw) ? QuickVerdict::Shows : QuickVerdict::Unsure;
}

} // namespace

void OutputThrottle::handle_line(std::string_view raw) {
    if (raw.empty()) return;
    std::unique_lock lock(m_mutex);
    const auto now = m_now();
    if (m_last && now - *m_last < kInterval) {
        // Held back: only the latest line that shows something is kept, read in full only
        // when it is delivered (most such lines are replaced before that).
        const auto verdict = quick_verdict(raw);
        if (verdict == QuickVerdict::Empty) return;
        if (verdict == QuickVerdict::Unsure && !render_output_line(raw, m_decode)) return;
        m_pending.assign(raw);
        m_has_pending = true;
        return;
    }
    auto line = render_output_line(raw, m_decode);
    if (!line) return;
    m_last = now;
    m_has_pending = false;
    lock.unlock();
    m_emit(*line);
}

void OutputThrottle::flush() {
    std::unique_lock lock(m_mutex);
    if (!m_has_pending) return;
    m_has_pending = false;
    auto line = render_output_line(m_pending, m_decode);
    lock.unlock();
    if (line) m_emit(*line);
}

void LineSplitter::feed(std::string_view chunk) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != '\n' && chunk[i] != '\r') continue;
        keep(chunk.substr(start, i - start));
        line_done();
        start = i + 1;
    }
    keep(chunk.substr(start));
}

void LineSplitter::keep(std::string_view piece) {
    // A line that never ends (a progress bar drawn without a line break) is shown by its
    // beginning; the rest of it is dropped up to its end.
    if (m_partial.size() < kMaxShownLineBytes) m_partial.append(piece.substr(0, kMaxShownLineBytes - m_partial.size()));
}

void LineSplitter::line_done() {
    if (m_hidden_prefix.empty() || !m_partial.starts_with(m_hidden_prefix)) m_throttle.handle_line(m_partial);
    m_partial.clear();
}

void LineSplitter::finish() {
    if (!m_partial.empty()) line_done();
}

} // namespace quvix::services::tools
