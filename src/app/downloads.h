#pragma once
// Downloads the page hands to the browser where no native save dialog exists. A command
// prepares one (what to send, under which name) and gets a one-time ticket; the bridge's
// `GET /download/<ticket>` then streams the bytes to the browser, which saves them itself.
//
// Invariants:
//  1. A ticket is 128 random bits, serves one request and lapses after kDownloadTicketLifetime;
//     at most kMaxOpenDownloadTickets wait at once (the oldest goes first).
//  2. The bytes never sit whole in memory: the producer runs on a blocking worker and waits
//     while the receiver holds kDownloadPipeBytes unsent; it stops once the receiver is gone.
//  3. A failure before the first byte is an error answer; after it, a broken transfer, so the
//     browser never keeps a truncated file as complete.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::app {

class Application;

inline constexpr std::chrono::seconds kDownloadTicketLifetime{60};
inline constexpr std::size_t kMaxOpenDownloadTickets = 16;
inline constexpr std::size_t kDownloadPipeBytes = 1u << 20;

// What the producer writes into.
class DownloadSink {
  public:
    virtual ~DownloadSink() = default;
    // The bytes are coming: the receiver answers with success now. False: the receiver is gone.
    virtual bool begin() = 0;
    // One piece of the file; false once the receiver is gone (the producer stops then).
    virtual bool write(std::string_view chunk) = 0;
};

struct PreparedDownload {
    std::string file_name;
    std::string content_type = "application/octet-stream";
    // Runs on a blocking worker when the ticket is used.
    std::function<Result<void>(DownloadSink&)> run;
};

class DownloadTickets {
  public:
    using Clock = std::chrono::steady_clock;
    explicit DownloadTickets(std::function<Clock::time_point()> now = {});

    // The ticket (32 lower-case hex digits) for one use by `window_label`'s page.
    Result<std::string> issue(std::string window_label, PreparedDownload download);
    // The download of a ticket that is known and fresh; it is used up by this call.
    std::optional<PreparedDownload> take(std::string_view ticket);
    std::size_t open_count();

  private:
    struct Entry {
        std::string ticket;
        std::string window_label;
        Clock::time_point issued;
        PreparedDownload download;
    };
    void purge(Clock::time_point now);

    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

// The application's ticket registry, made on first use.
DownloadTickets& download_tickets(Application& app);

// Between a producer on a worker thread and the connection sending the bytes: a bounded
// queue of chunks and the outcome.
class DownloadPipe final : public DownloadSink {
  public:
    explicit DownloadPipe(std::function<void()> notify, std::size_t capacity = kDownloadPipeBytes);

    bool begin() override;
    bool write(std::string_view chunk) override;
    // The producer's end: its result.
    void finish(Result<void> outcome);
    // The receiver's end: it stops taking bytes; a waiting producer is released.
    void abandon();

    struct Batch {
        bool begun = false;
        std::string bytes;                  // what may be sent now
        bool finished = false;              // the producer is done (after `bytes`)
        std::optional<std::string> failure; // its error text, when it failed
    };
    // What is ready for the receiver, taken out of the queue.
    Batch drain();

  private:
    std::function<void()> m_notify;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::string m_queued;
    bool m_begun = false;
    bool m_finished = false;
    bool m_abandoned = false;
    std::optional<std::string> m_failure;
};

// Content-Disposition for a download of `file_name`: an ASCII fallback and the UTF-8 name.
std::string attachment_disposition(std::string_view file_name);

} // namespace quvix::app
