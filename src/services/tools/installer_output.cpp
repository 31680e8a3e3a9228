#include "services/tools/installer_output.h"

#include <regex>
#include <vector>

#include "core/text/unicode.h"
#include "platform/process.h"

namespace quvix::services::tools {

namespace {

constexpr std::size_t kMaxLineChars = 200;

// CSI sequences that move the cursor or erase: what comes before them was overdrawn.
const std::regex& cursor_control() {
    static const std::regex re("\x1b\\[[0-?]*[ -/]*[ADEFGHJKf]");
    return re;
}

// CSI, OSC (ended by BEL or ESC \) and two-character escapes.
const std::regex& escape_sequences() {
    static const std::regex re("\x1b\\[[0-?]*[ -/]*[@-~]|\x1b\\][^\x07\x1b]*(?:\x07|\x1b\\\\)|\x1b[@-_]");
    return re;
}

bool has_letter_or_digit(const std::u32string& text) {
    for (char32_t c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
        // Beyond ASCII: letters and digits of other scripts (a rough but safe test: no
        // punctuation, symbol or spinner block of the BMP's common ranges).
        if (c >= 0x80 && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) &&
            !(c >= 0xFE30 && c <= 0xFE4F) && !(c >= 0xFF00 && c <= 0xFF0F) && c != 0xA0 &&
            !(c >= 0xE000 && c <= 0xF8FF))
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> sanitize_progress_line(std::string_view text) {
    const std::string stripped = std::regex_replace(std::string(text), escape_sequences(), "");
    std::u32string kept;
    for (char32_t c : text::decode_utf8(stripped)) {
        if (c == '\t')
            kept += ' ';
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        else
            kept += c;
    }
    std::string utf8;
    for (char32_t c : kept) text::encode_utf8(c, utf8);
    const std::string trimmed(text::trim_white_space(utf8));
    const std::u32string points = text::decode_utf8(trimmed);
    if (!has_letter_or_digit(points)) return std::nullopt;
    if (points.size() <= kMaxLineChars) return trimmed;
    std::string cut;
    for (std::size_t i = 0; i < kMaxLineChars; ++i) text::encode_utf8(points[i], cut);
    return cut + "\u2026";
}

OutputThrottle::OutputThrottle(Emit emit, std::function<Clock::time_point()> now)
    : m_emit(std::move(emit)), m_now(std::move(now)) {}

void OutputThrottle::handle_line(std::string_view raw) {
    if (raw.empty()) return;
    const std::string decoded = platform::decode_process_output(std::string(raw));
    // The last piece after a cursor move is what the terminal would show; earlier pieces
    // count only when it holds nothing.
    std::vector<std::string> pieces;
    std::sregex_token_iterator it(decoded.begin(), decoded.end(), cursor_control(), -1), end;
    for (; it != end; ++it) pieces.push_back(*it);
    std::optional<std::string> line;
    for (auto p = pieces.rbegin(); p != pieces.rend() && !line; ++p) line = sanitize_progress_line(*p);
    if (!line) return;
    std::unique_lock lock(m_mutex);
    const auto now = m_now();
    if (m_last && now - *m_last < kInterval) {
        m_pending = std::move(line);
        return;
    }
    m_last = now;
    m_pending.reset();
    lock.unlock();
    m_emit(*line);
}

void OutputThrottle::flush() {
    std::unique_lock lock(m_mutex);
    auto pending = std::move(m_pending);
    m_pending.reset();
    lock.unlock();
    if (pending) m_emit(*pending);
}

void LineSplitter::feed(std::string_view chunk) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != '\n' && chunk[i] != '\r') continue;
        m_partial.append(chunk.substr(start, i - start));
        line_done();
        start = i + 1;
    }
    m_partial.append(chunk.substr(start));
}

void LineSplitter::line_done() {
    if (m_hidden_prefix.empty() || !m_partial.starts_with(m_hidden_prefix)) m_throttle.handle_line(m_partial);
    m_partial.clear();
}

void LineSplitter::finish() {
    if (!m_partial.empty()) line_done();
    m_throttle.flush();
}

} // namespace quvix::services::tools
