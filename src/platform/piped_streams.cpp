#include "platform/process.h"

#include <algorithm>
#include <thread>

namespace quvix::platform {

using std::chrono::milliseconds;

std::optional<PipedChild::Chunk> PipedChild::read_either(milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto out = read_output(milliseconds(0));
        if (out && !out->empty()) return Chunk{std::move(*out), false};
        auto err = read_error(milliseconds(0));
        if (err && !err->empty()) return Chunk{std::move(*err), true};
        if (!out && !m_output_end_told) {
            m_output_end_told = true;
            return Chunk{{}, false, true};
        }
        if (!err && !m_error_end_told) {
            m_error_end_told = true;
            return Chunk{{}, true, true};
        }
        if (!out && !err) return std::nullopt;
        const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= milliseconds(0)) return Chunk{};
        // While the other stream is open too, a short wait on one keeps the other answered.
        const auto slice = std::min(left, milliseconds(out && err ? 20 : 500));
        if (out) {
            if (auto more = read_output(slice); more && !more->empty()) return Chunk{std::move(*more), false};
        } else if (auto more = read_error(slice); more && !more->empty()) {
            return Chunk{std::move(*more), true};
        }
    }
}

bool read_both_streams(PipedChild& child, std::chrono::steady_clock::time_point until,
                       const std::function<void(std::string_view chunk, bool is_error)>& on_chunk,
                       const std::function<void(bool is_error)>& on_end) {
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= milliseconds(0)) return true;
        auto chunk = child.read_either(std::min(left, milliseconds(500)));
        if (!chunk) return false;
        if (chunk->ended) {
            if (on_end) on_end(chunk->is_error);
        } else if (!chunk->bytes.empty()) {
            on_chunk(chunk->bytes, chunk->is_error);
        }
    }
}

Result<std::optional<PipedChild::Exit>> wait_streamed_exit(PipedChild& child,
                                                           std::chrono::steady_clock::time_point until) {
    for (;;) {
        auto status = child.try_exit_status();
        if (!status || *status || std::chrono::steady_clock::now() >= until) return status;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

} // namespace quvix::platform
