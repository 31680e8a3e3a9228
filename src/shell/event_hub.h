#pragma once
// Events from the application to its pages. Each connected page (one per window label)
// holds a subscription; emit fans an event out to every subscription, emit_to to those of
// one window. A subscription hands out ready-made server-sent-event frames.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel.h"
#include "app/events.h"

namespace quvix::shell {

// "event: <name>\ndata: <compact json>\n\n"
std::string format_sse_frame(std::string_view event, const Json& payload);

class EventSubscription {
  public:
    enum class Status : std::uint8_t { Frame, Idle, Closed };

    EventSubscription(std::string window_label, std::size_t max_queued_bytes);

    const std::string& window_label() const { return m_window_label; }

    // Waits up to `timeout` for the next frame. Idle: nothing arrived in time. Closed: the
    // hub shut down or the page fell too far behind; the stream should end.
    Status next(std::string& frame, std::chrono::milliseconds timeout);

    void push(std::string frame);
    void close();
    bool closed() const;

    // Called, outside the subscription's lock and on the pushing thread, after every push
    // and on close: a reader that does not block in next() learns that a frame is waiting.
    // Set it before reading; an empty function removes it.
    void set_listener(std::function<void()> listener);

  private:
    std::string m_window_label;
    std::size_t m_max_queued_bytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_frames;
    std::size_t m_queued_bytes = 0;
    bool m_closed = false;
    std::shared_ptr<const std::function<void()>> m_listener;

    void notify();
};

class EventHub final : public app::EventSink, public app::PageListeners {
  public:
    // A page that stops reading is cut off once this much is queued for it (it reconnects
    // and refetches its state), so a stuck page cannot grow the process without bound.
    static constexpr std::size_t kDefaultMaxQueuedBytes = 64 * 1024 * 1024;

    explicit EventHub(std::size_t max_queued_bytes = kDefaultMaxQueuedBytes) : m_max_queued_bytes(max_queued_bytes) {}

    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;

    // A new stream for a page of `window_label`; none after shutdown.
    std::shared_ptr<EventSubscription> subscribe(std::string window_label);
    void unsubscribe(const std::shared_ptr<EventSubscription>& subscription);

    // Ends every stream; later subscriptions are refused.
    void shutdown();

    std::size_t subscriber_count() const;
    // Whether a page of `window_label` still reads its stream (one cut off counts no more).
    bool window_listening(std::string_view window_label) const override;

  private:
    std::vector<std::shared_ptr<EventSubscription>> snapshot() const;

    std::size_t m_max_queued_bytes;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<EventSubscription>> m_subscriptions; // shared with the stream that reads each one
    bool m_shut_down = false;
};

} // namespace quvix::shell
