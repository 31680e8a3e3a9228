/*
 * Fans application events out to page streams, each with its own bounded queue of ready-made
 * frames. An emit copies the list of subscriptions under the hub's lock, then pushes to each under
 * that subscription's lock, so the two locks are not held together. A push wakes a reader blocked
 * in next() and also calls the listener, for readers that do not block. Closing is final: a closed
 * subscription takes no more frames, and after shutdown the hub hands out no new ones.
 */
#include "shell/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

namespace quvix::shell {

std::string format_sse_frame(std::string_view event, const Json& payload) {
    // Compact JSON never holds a raw line break, so one data line carries the payload.
    return fmt::format("event: {}\ndata: {}\n\n", event, to_json_compact(payload));
}

EventSubscription::EventSubscription(std::string window_label, std::size_t max_queued_bytes)
    : m_window_label(std::move(window_label)), m_max_queued_bytes(max_queued_bytes) {}

// The predicate is rechecked on each wake, so a spurious one does not end the wait early. With a
// zero timeout this is a plain poll.
EventSubscription::Status EventSubscription::next(std::string& frame, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, timeout, [this] { return m_closed || !m_frames.empty(); });
    // Frames already queued are still delivered before a close takes effect.
    if (!m_frames.empty()) {
        frame = std::move(m_frames.front());
        m_frames.pop_front();
        // `frame` already holds the moved text, so its size is exactly what push added for it.
        m_queued_bytes -= frame.size();
        return Status::Frame;
    }
    return m_closed ? Status::Closed : Status::Idle;
}

void EventSubscription::set_listener(std::function<void()> listener) {
    std::lock_guard lock(m_mutex);
    // Held through a shared pointer so that notify can keep the function alive while it runs, even
    // if it is replaced or removed meanwhile.
    m_listener = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
}

// Runs the listener without the lock, so it may call next() or closed() on this subscription
// without deadlock.
void EventSubscription::notify() {
    std::shared_ptr<const std::function<void()>> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener) (*listener)();
}

void EventSubscription::push(std::string frame) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        // With a bound of 100 and 90 bytes queued, a frame of 10 still fits; one of 20 empties the
        // queue and closes the stream. A single frame above the bound does the same.
        if (m_queued_bytes + frame.size() > m_max_queued_bytes) {
            // The reader is stuck: end its stream rather than drop events silently.
            m_frames.clear();
            m_queued_bytes = 0;
            m_closed = true;
        } else {
            m_queued_bytes += frame.size();
            m_frames.push_back(std::move(frame));
        }
    }
    m_cv.notify_all();
    notify();
}

// Unlike an overflow in push, this keeps the queued frames, so the reader can drain them before it
// sees Closed.
void EventSubscription::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
    notify();
}

bool EventSubscription::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// The copied pointers keep each subscription alive during a push, and a listener may call back
// into the hub because its lock is free by then.
std::vector<std::shared_ptr<EventSubscription>> EventHub::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_subscriptions;
}

void EventHub::emit(std::string_view event, const Json& payload) {
    auto subs = snapshot();
    if (subs.empty()) return;
    std::string frame = format_sse_frame(event, payload);
    for (auto& s : subs) s->push(frame);
}

void EventHub::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
    auto subs = snapshot();
    std::string frame;
    for (auto& s : subs) {
        if (s->window_label() != window_label) continue;
        // Formatted at the first match only; a formatted frame is not empty, so later matches
        // reuse it.
        if (frame.empty()) frame = format_sse_frame(event, payload);
        s->push(frame);
    }
}

std::shared_ptr<EventSubscription> EventHub::subscribe(std::string window_label) {
    std::lock_guard lock(m_mutex);
    // Checked under the lock that shutdown sets it under, so no stream can join after the list was
    // taken.
    if (m_shut_down) return nullptr;
    auto sub = std::make_shared<EventSubscription>(std::move(window_label), m_max_queued_bytes);
    m_subscriptions.push_back(sub);
    return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<EventSubscription>& subscription) {
    if (!subscription) return;
    // Closed before the hub's lock is taken, since closing runs the listener.
    subscription->close();
    std::lock_guard lock(m_mutex);
    std::erase(m_subscriptions, subscription);
}

void EventHub::shutdown() {
    std::vector<std::shared_ptr<EventSubscription>> subs;
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
        // Taking the list out lets the streams be closed without the hub's lock.
        subs.swap(m_subscriptions);
    }
    for (auto& s : subs) s->close();
}

// A stream cut off by push stays listed until it is unsubscribed, so closed() has to be asked
// here; subscriber_count still includes it.
bool EventHub::window_listening(std::string_view window_label) const {
    for (const auto& s : snapshot())
        if (s->window_label() == window_label && !s->closed()) return true;
    return false;
}

std::size_t EventHub::subscriber_count() const {
    std::lock_guard lock(m_mutex);
    return m_subscriptions.size();
}

} // namespace quvix::shell
