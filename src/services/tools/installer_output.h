#pragma once
// An installer's output turned into short progress lines: split at LF and CR (a progress bar
// redrawn with CR gives its latest state), escape codes removed, lines of no letters or
// digits dropped, at most 200 characters, and at most one line per 150 ms across both pipes
// of one child (the lines in between are dropped, the latest pending one delivered at the end).

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::services::tools {

// The display form of one line, or none when nothing worth showing is left.
std::optional<std::string> sanitize_progress_line(std::string_view text);

class OutputThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using Emit = std::function<void(const std::string& line)>;
    // A raw line's bytes as text: the host's reading of a child's output (UTF-8 when valid,
    // else the console's code page).
    using Decode = std::function<std::string(const std::string& bytes)>;
    static constexpr std::chrono::milliseconds kInterval{150};

    // `now` is the clock the throttle reads and `decode` the reading of a line's bytes (a test
    // hands in its own of either).
    explicit OutputThrottle(Emit emit, std::function<Clock::time_point()> now = Clock::now, Decode decode = {});

    // One raw line of output (bytes as the child wrote them).
    void handle_line(std::string_view raw);
    // Delivers a line still pending once the child has ended.
    void flush();

  private:
    Emit m_emit;
    std::function<Clock::time_point()> m_now;
    Decode m_decode;
    std::mutex m_mutex;
    std::string m_pending; // the raw bytes of the held-back line
    bool m_has_pending = false;
    std::optional<Clock::time_point> m_last;
};

// Splits a stream into lines at LF and CR and hands each (the unterminated rest kept for the
// next chunk) to the throttle. `finish` hands over the unterminated last piece; the throttle
// is flushed once every stream of the child has finished, so the line still held at the end
// is the latest of all its streams.
class LineSplitter {
  public:
    // A line beginning with `hidden_prefix` (the runner's own marker) is never shown.
    explicit LineSplitter(OutputThrottle& throttle, std::string hidden_prefix = {})
        : m_throttle(throttle), m_hidden_prefix(std::move(hidden_prefix)) {}
    void feed(std::string_view chunk);
    void finish();

  private:
    void line_done();
    void keep(std::string_view piece);
    static constexpr std::size_t kMaxShownLineBytes = 64 * 1024;
    OutputThrottle& m_throttle;
    std::string m_hidden_prefix;
    std::string m_partial;
};

} // namespace quvix::services::tools
