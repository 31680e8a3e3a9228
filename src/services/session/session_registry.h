#pragma once
// The session providers by id: the fourteen clients whose conversations the session manager
// reads, each reached through its client module, in the fixed order in which scans start and
// their results merge. The list scan of all of them at once, the last list kept for the
// session index, and the dispatch of loads and roots by provider id.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "clients/session_store.h"
#include "records/session.h"

namespace quvix::services::session {

struct SessionProvider {
    std::string id;
    const clients::SessionStore* store = nullptr;
};

// The providers in registry order, one per client with a session store (the session
// registry order of clients/client_orders.h).
const std::vector<SessionProvider>& session_providers();
// The provider of an id (byte for byte), or none.
const SessionProvider* find_session_provider(std::string_view id);

// Replaces the provider list for the scope (tests hand in modules of their own making).
class ScopedSessionProviders {
  public:
    explicit ScopedSessionProviders(std::vector<SessionProvider> providers);
    ~ScopedSessionProviders();
    ScopedSessionProviders(const ScopedSessionProviders&) = delete;
    ScopedSessionProviders& operator=(const ScopedSessionProviders&) = delete;

  private:
    const std::vector<SessionProvider>* m_previous;
    std::vector<SessionProvider> m_providers;
};

struct SessionScanResult {
    std::vector<SessionListEntry> entries; // newest first
    // Providers whose scan read everything: only these may lose sources from the index.
    std::set<std::string> complete;
};

// Every provider scanned at the same time, one thread each; merged in registry order and
// sorted stably newest first. A scan that ends abnormally contributes nothing.
SessionScanResult scan_all_session_providers();
// The scan for the session list; its result is kept as the snapshot. Calls at once share
// one scan: a call made while a scan runs takes that scan's result.
using SharedSessionList = std::shared_ptr<const SessionScanResult>;
SharedSessionList list_all_sessions_shared();
std::vector<SessionListEntry> list_all_sessions();
// The answer of `list_sessions`: the text of one JSON array of the list's entries, written
// piece by piece as it is sent from the entries the readers' caches keep (the list holds them,
// not copies of them). Calls at once share one scan and one answer, and wait for it holding
// nothing of the list; no one holds the whole text.
class SessionListAnswer final : public app::CommandResponder::AnswerText {
  public:
    explicit SessionListAnswer(SharedListEntries entries);
    std::size_t size() const override { return m_size; }
    std::size_t piece_count() const override { return m_starts.size(); }
    void write_piece(std::size_t index, std::string& out) const override;
    // The whole text at once (for a caller that has no use for pieces).
    std::string joined() const;

  private:
    SharedListEntries m_entries;
    std::vector<std::size_t> m_starts; // each piece's first entry
    std::size_t m_size = 0;
};
std::shared_ptr<const SessionListAnswer> list_sessions_answer();
namespace detail {
// Runs, under the flight's lock, whenever a list call starts waiting for the scan under way
// (of the shared list or of the answer), when a test has set it (session_registry_testing.h);
// empty in the program. Set under list_flight_mutex(), the shared list's flight lock.
std::function<void()>& list_flight_wait_hook();
std::mutex& list_flight_mutex();
} // namespace detail

// Takes the snapshot out of its slot (each serves once). Its entries name where each session
// lies (provider, id, source path) and nothing else: the index build reads no more.
struct SessionListSnapshot {
    SessionScanResult result;
    std::chrono::steady_clock::time_point taken;
};
std::optional<SessionListSnapshot> take_session_list_snapshot();
// The snapshot when it is at most 5 seconds old, otherwise a fresh scan.
SessionScanResult reuse_or_scan_session_list();

// "Unsupported provider: <id>" for an unknown id; the loader's result otherwise.
SessionResult<std::vector<SessionMessage>> load_provider_session_messages(std::string_view provider_id,
                                                                          std::string_view loader_path);
SessionResult<std::vector<std::filesystem::path>> provider_session_roots(std::string_view provider_id);
// The provider's report of whether its sessions can be found; none for an unknown id or a
// provider that gives no such report.
std::optional<Json> provider_session_discovery(std::string_view provider_id);

std::string unsupported_provider_text(std::string_view provider_id);

} // namespace quvix::services::session
