/*
 * Hands a prepared download from a command to the browser in two stages. DownloadTickets keeps
 * each PreparedDownload under a random ticket until take() removes it, the ticket lapses or newer
 * tickets push it out. DownloadPipe then joins the producer, which calls begin, write and finish,
 * to the receiver, which calls drain and abandon. Each class guards its state with one mutex, and
 * the pipe calls its notify function only after letting that mutex go.
 */
#include "app/downloads.h"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "app/application.h"
#include "core/text/random.h"

namespace quvix::app {

namespace {

Result<std::string> random_download_ticket() { return core::text::secret_random_hex(16); }

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
bool download_ticket_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

DownloadTickets::DownloadTickets(std::function<Clock::time_point()> now)
    : m_now(now ? std::move(now) : [] { return Clock::now(); }) {}

// Takes no lock itself, so callers hold m_mutex. An entry aged exactly kDownloadTicketLifetime is
// already gone.
void DownloadTickets::purge(Clock::time_point now) {
    std::erase_if(m_entries, [&](const Entry& e) { return now - e.issued >= kDownloadTicketLifetime; });
}

Result<std::string> DownloadTickets::issue(std::string window_label, PreparedDownload download) {
    // Made before the lock is taken: if no random ticket can be had, the call returns with the
    // registry unchanged.
    auto ticket = TRY(random_download_ticket());
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    // Lapsed entries go before the cap is applied, so they never cost a waiting one its place.
    // Entries are appended in issue order, which makes the front the oldest.
    purge(now);
    while (m_entries.size() >= kMaxOpenDownloadTickets) m_entries.pop_front();
    m_entries.push_back(Entry{ticket, std::move(window_label), now, std::move(download)});
    return ticket;
}

std::optional<PreparedDownload> DownloadTickets::take(std::string_view ticket) {
    std::lock_guard lock(m_mutex);
    purge(m_now());
    // Every entry is compared in constant time, whatever matched before.
    auto found = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (download_ticket_equal(it->ticket, ticket)) found = it;
    if (found == m_entries.end()) return std::nullopt;
    // Moved out first, since erase destroys the entry.
    PreparedDownload download = std::move(found->download);
    m_entries.erase(found);
    return download;
}

std::size_t DownloadTickets::open_count() {
    std::lock_guard lock(m_mutex);
    purge(m_now());
    return m_entries.size();
}

DownloadTickets& download_tickets(Application& app) {
    // manage() keeps the first registration, so racing callers end up with the same one.
    if (auto* tickets = app.try_state<DownloadTickets>()) return *tickets;
    app.manage(std::make_shared<DownloadTickets>());
    // Looked up again rather than returning the object just made, which is not the registered one
    // when another caller got there first.
    return app.state<DownloadTickets>();
}

DownloadPipe::DownloadPipe(std::function<void()> notify, std::size_t capacity)
    : m_notify(std::move(notify)), m_capacity(capacity) {}

bool DownloadPipe::begin() {
    {
        std::lock_guard lock(m_mutex);
        if (m_abandoned) return false;
        m_begun = true;
    }
    // Called with the lock released, so the callback may call drain() itself.
    m_notify();
    return true;
}

bool DownloadPipe::write(std::string_view chunk) {
    {
        std::unique_lock lock(m_mutex);
        // The limit is checked before the append, not after: one byte below capacity, a chunk of
        // any size is still taken whole.
        m_room.wait(lock, [&] { return m_abandoned || m_queued.size() < m_capacity; });
        if (m_abandoned) return false;
        m_begun = true;
        m_queued.append(chunk);
    }
    m_notify();
    return true;
}

void DownloadPipe::finish(Result<void> outcome) {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        if (!outcome) m_failure = outcome.error().display();
    }
    m_notify();
}

void DownloadPipe::abandon() {
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        m_queued.clear();
    }
    // A producer blocked in write() wakes here, sees m_abandoned and returns false.
    m_room.notify_all();
}

DownloadPipe::Batch DownloadPipe::drain() {
    Batch batch;
    {
        std::lock_guard lock(m_mutex);
        batch.begun = m_begun;
        // Bytes and flags are read under one lock, so a batch marked finished also holds what was
        // queued before finish().
        batch.bytes = std::exchange(m_queued, {});
        batch.finished = m_finished;
        batch.failure = m_failure;
    }
    m_room.notify_all();
    return batch;
}

std::string attachment_disposition(std::string_view file_name) {
    std::string ascii, encoded;
    for (unsigned char c : file_name) {
        // Every other byte is replaced, quotes and line breaks included, so none can end the
        // quoted name. Work goes byte by byte: "é.txt" gives "__.txt" and "%C3%A9.txt".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
        ascii += plain ? static_cast<char>(c) : '_';
        if (plain)
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    if (ascii.empty()) ascii = "download";
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

} // namespace quvix::app
