#include "core/log/logging.h"
#include "core/text/unicode.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace quvix::core::log {
namespace {

// Where the first byte that needs escaping is, or the text's size.
std::size_t log_clean_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            ++i;
            continue;
        }
        if (c < 0x80) return i;
        std::size_t n = core::text::utf8_sequence_length(s, i);
        if (n == 0) return i;
        // U+0080 to U+009F (C1 controls) are C2 80 to C2 9F.
        if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return i;
        i += n;
    }
    return i;
}

} // namespace

std::string escape_log_text(std::string_view text) {
    std::string out;
    std::size_t i = log_clean_prefix(text);
    out.reserve(text.size() + 16);
    out.append(text.substr(0, i));
    while (i < text.size()) {
        std::size_t clean = log_clean_prefix(text.substr(i));
        out.append(text.substr(i, clean));
        i += clean;
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x80) {
                out += fmt::format("\\u{:04x}", c);
            } else if (std::size_t n = core::text::utf8_sequence_length(text, i); n == 2 && c == 0xC2) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
                i += 1;
            } else {
                out += fmt::format("\\x{:02x}", c);
            }
        }
        ++i;
    }
    return out;
}

namespace {

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";
constexpr const char* kDefaultTarget = "quvix_lib";

// The one sink every logger holds. It hands each line to the current outputs; until the
// log file exists it also keeps a copy of each line, for the file. Loggers never change
// their own sink lists (a logger's list is not guarded against a concurrent line), so the
// switch to the file happens here, under the sink's lock.
class LineRoute final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit LineRoute(std::vector<spdlog::sink_ptr> outputs) : m_outputs(std::move(outputs)) {}

    // Writes the kept lines into `catch_up`, then sends every later line to `outputs`.
    void switch_to(std::vector<spdlog::sink_ptr> outputs, const spdlog::sink_ptr& catch_up) {
        std::lock_guard lock(mutex_);
        for (const auto& line : m_early)
            if (catch_up->should_log(line.level)) catch_up->log(line);
        if (m_early_dropped > 0) {
            std::string text = fmt::format("{} earlier lines went to standard output only", m_early_dropped);
            spdlog::details::log_msg note(kDefaultTarget, spdlog::level::warn, text);
            catch_up->log(note);
        }
        catch_up->flush();
        m_early.clear();
        m_early.shrink_to_fit();
        m_keeping = false;
        m_outputs = std::move(outputs);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& original) override {
        // Most lines need nothing; the others are written from an escaped copy.
        std::string_view payload(original.payload.data(), original.payload.size());
        std::string escaped;
        spdlog::details::log_msg msg = original;
        if (log_clean_prefix(payload) != payload.size()) {
            escaped = escape_log_text(payload);
            msg.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        }
        for (const auto& out : m_outputs)
            if (out->should_log(msg.level)) out->log(msg);
        if (!m_keeping) return;
        if (m_early.size() < kEarlyLinesKept)
            m_early.emplace_back(msg);
        else
            ++m_early_dropped;
    }
    void flush_() override {
        for (const auto& out : m_outputs) out->flush();
    }
    // A pattern set on a logger reaches the outputs, as if they were the logger's own sinks.
    void set_pattern_(const std::string& pattern) override {
        set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern));
    }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        for (const auto& out : m_outputs) out->set_formatter(formatter->clone());
        formatter_ = std::move(formatter);
    }

  private:
    std::vector<spdlog::sink_ptr> m_outputs;
    std::vector<spdlog::details::log_msg_buffer> m_early;
    std::size_t m_early_dropped = 0;
    bool m_keeping = true;
};

struct LogState {
    std::mutex mutex;
    spdlog::sink_ptr out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    std::shared_ptr<LineRoute> route = std::make_shared<LineRoute>(std::vector<spdlog::sink_ptr>{out});
    bool default_installed = false;
};

LogState& state() {
    static LogState* s = [] {
        auto* made = new LogState(); // never destroyed: loggers may write during exit
        made->out->set_formatter(
            std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local));
        return made;
    }();
    return *s;
}

// Callers hold the state's lock.
std::shared_ptr<spdlog::logger> make_logger(LogState& s, const std::string& name) {
    auto logger = std::make_shared<spdlog::logger>(name, s.route);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

// The default logger (`spdlog::info` ...) writes through the route too, from the first
// logger made on. Callers hold the state's lock.
void install_default(LogState& s) {
    if (s.default_installed) return;
    s.default_installed = true;
    spdlog::drop(kDefaultTarget);
    spdlog::set_default_logger(make_logger(s, kDefaultTarget));
}

} // namespace

Result<void> start_logging(const std::filesystem::path& log_dir) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    install_default(s);
    spdlog::sink_ptr file;
    try {
        file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            core::text::path_to_utf8(log_dir / core::text::path_from_text(kLogFileName)), kLogFileMaxBytes,
            kLogFilesKept);
    } catch (const spdlog::spdlog_ex& e) {
        return app_error_io(core::text::path_to_utf8(log_dir / core::text::path_from_text(kLogFileName)),
                            IoError::custom(e.what()));
    }
    file->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local));
    s.route->switch_to({s.out, file}, file);
    return ok();
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    install_default(s);
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = make_logger(s, name);
    spdlog::register_logger(logger);
    return logger;
}

void restore_start_level() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    spdlog::set_level(spdlog::level::info);
}

void stop_logging() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    spdlog::shutdown();
    s.default_installed = false;
}

} // namespace quvix::core::log
