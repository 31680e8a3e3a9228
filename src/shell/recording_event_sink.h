#pragma once
// A shell stand-in for tests: records every event the application emits, in order, so a
// test can check what a page would have received.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/events.h"

namespace quvix::shell {

class RecordingEventSink final : public app::EventSink {
  public:
    struct Record {
        std::optional<std::string> window_label; // none: emitted to every window
        std::string event;
        Json payload;
    };

    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        m_records.push_back({std::nullopt, std::string(event), payload});
        m_arrived.notify_all();
    }
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        m_records.push_back({std::string(window_label), std::string(event), payload});
        m_arrived.notify_all();
    }

    std::vector<Record> records() const {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    // The payloads of one event name, in emission order.
    std::vector<Json> payloads_of(std::string_view event) const {
        std::lock_guard lock(m_mutex);
        std::vector<Json> out;
        for (const auto& r : m_records)
            if (r.event == event) out.push_back(r.payload);
        return out;
    }
    // (event, payload) of every record, whichever window it went to, in emission order.
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& r : m_records) out.emplace_back(r.event, r.payload);
        return out;
    }
    // "<event> <payload as compact JSON>" of every record, in emission order.
    std::vector<std::string> event_lines() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& r : m_records) out.push_back(r.event + " " + r.payload.dump());
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }
    // The first record, waited for up to `limit` while none has come (an event another thread
    // sends); none when the time ran out.
    std::optional<Record> wait_first(std::chrono::milliseconds limit) const {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, limit, [&] { return !m_records.empty(); });
        if (m_records.empty()) return std::nullopt;
        return m_records.front();
    }
    // The first record of one event name, waited for the same way.
    std::optional<Record> wait_first_of(std::string_view event, std::chrono::milliseconds limit) const {
        std::unique_lock lock(m_mutex);
        const auto find = [&] {
            return std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.event == event; });
        };
        m_arrived.wait_for(lock, limit, [&] { return find() != m_records.end(); });
        const auto found = find();
        if (found == m_records.end()) return std::nullopt;
        return *found;
    }
    // The records so far, leaving none behind.
    std::vector<Record> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_records, {});
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Record> m_records;
};

} // namespace quvix::shell
