#include "services/session/session_registry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "clients/shared/session_files.h"
#include "core/log/logging.h"
#include "platform/current_process.h"
#include "services/session/session_source.h"

#include "core/text/unicode.h"
#include "platform/fs.h"
#include <spdlog/spdlog.h>

namespace quvix::services::session {

namespace {

constexpr std::string_view kRegistryLogTarget = "quvix_lib::session_manager";

struct DefaultSessionProviders {
    std::uint64_t generation = 0;
    std::vector<SessionProvider> providers;
};

std::vector<SessionProvider> build_default_session_providers() {
    std::vector<SessionProvider> out;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::SessionRegistry)) {
        const clients::SessionStore* store = module->sessions();
        out.push_back(SessionProvider{std::string(store->session_provider_id()), store});
    }
    return out;
}

// Registry order: the order scans start in and results merge in. Built once; again only
// after a test put another module in the registry.
const std::vector<SessionProvider>& default_session_providers() {
    static std::mutex mutex;
    static DefaultSessionProviders built{clients::client_registry_generation(), build_default_session_providers()};
    std::lock_guard lock(mutex);
    if (built.generation != clients::client_registry_generation())
        built = DefaultSessionProviders{clients::client_registry_generation(), build_default_session_providers()};
    return built.providers;
}

std::atomic<const std::vector<SessionProvider>*> g_session_providers_override{nullptr};

std::mutex& snapshot_mutex() {
    static std::mutex m;
    return m;
}
// The list's last result, kept for one index build, which reads where each session lies
// (provider, id, source path) and no more. It points at the list's own entries, which the
// readers' caches keep anyway: copies of those three fields would take some 30 MB more for a
// hundred thousand sessions, beside the list while its answer is sent.
struct KeptSessionList {
    SharedListEntries sessions;
    std::set<std::string> complete;
    std::chrono::steady_clock::time_point taken;
};
std::optional<KeptSessionList>& snapshot_slot() {
    static std::optional<KeptSessionList> slot;
    return slot;
}

// One scan at a time: a call that comes while one runs waits for it and shares its result, so
// that calls at once hold one scan (and one answer text), not one each. The result is held by
// the calls that answer with it, not here: a result no one holds is let go.
template <class T> struct Flight {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
    std::weak_ptr<T> last;
};
using ListScanFlight = Flight<SessionScanResult>;

// The result of the run under way, or of the next one when none runs or the last is let go;
// `make` runs with no lock held. A run that throws lets the next caller try again.
template <class T, class Make> std::shared_ptr<T> join_flight(Flight<T>& flight, Make&& make) {
    std::unique_lock lock(flight.mutex);
    std::uint64_t wanted = flight.running ? flight.started : flight.started + 1;
    for (;;) {
        if (flight.finished >= wanted) {
            if (auto shared = flight.last.lock()) return shared;
            // Let go before this call woke (every call that held it was done): run again.
            wanted = flight.started + 1;
        }
        if (flight.running) {
            if (const auto& hook = detail::list_flight_wait_hook()) hook();
            flight.changed.wait(lock);
            continue;
        }
        flight.running = true;
        flight.started = wanted;
        lock.unlock();
        std::shared_ptr<T> result;
        try {
            result = make();
        } catch (...) {
            lock.lock();
            flight.running = false;
            flight.started = wanted - 1;
            flight.changed.notify_all();
            throw;
        }
        lock.lock();
        flight.last = result;
        flight.finished = wanted;
        flight.running = false;
        flight.changed.notify_all();
        return result;
    }
}

ListScanFlight& list_scan_flight() {
    static auto* flight = new ListScanFlight();
    return *flight;
}

struct ProviderScan {
    SharedListEntries entries;
    bool incomplete = false;
    bool failed = false;
};

// The scan of every provider as the readers hand it out: entries shared with their caches.
struct SharedScan {
    SharedListEntries entries; // newest first
    std::set<std::string> complete;
};

// Only a session that can be deleted is listed: a file reached through a link out of the
// client's session folders (a linked project folder) is refused by the delete as outside
// them, so it is left out of the list too. Each folder is resolved once, and a file only
// when it is a link itself. A file that cannot be resolved is left for the reader to judge.
void keep_sessions_within_roots(const SessionProvider& provider, SharedListEntries& entries) {
    auto listed_roots = provider.store->session_roots();
    if (!listed_roots) return;
    std::vector<std::filesystem::path> roots;
    for (const auto& root : *listed_roots) {
        std::error_code ec;
        if (auto canonical = platform::canonical_path(root, ec); !ec) roots.push_back(std::move(canonical));
    }
    if (roots.empty()) return;
    std::unordered_map<std::string, std::optional<std::filesystem::path>> folders;
    const auto within = [&](const std::filesystem::path& path) {
        return std::ranges::any_of(roots, [&](const auto& root) { return path_within_root(path, root); });
    };
    std::erase_if(entries, [&](const SharedListEntry& shared) {
        const SessionListEntry& entry = *shared;
        if (!entry.source_path || entry.source_path->empty()) return false;
        if (provider.store->session_database_source(*entry.source_path)) return false;
        const std::filesystem::path path = codex_session_candidate(provider.id, *entry.source_path);
        std::error_code ec;
        if (platform::is_link(platform::entry_status(path, ec))) {
            auto target = platform::canonical_path(path, ec);
            return !ec && !within(target);
        }
        if (ec) return false;
        auto [folder, fresh] = folders.try_emplace(core::text::path_to_utf8(path.parent_path()));
        if (fresh) {
            auto canonical = platform::canonical_path(path.parent_path(), ec);
            if (!ec) folder->second = std::move(canonical);
        }
        return folder->second && !within(*folder->second / path.filename());
    });
}

ProviderScan scan_one(const SessionProvider& provider) {
    ProviderScan out;
    // No exception may leave the scan's thread: one reader's fault must not take the
    // list down with it.
    try {
        out.entries = provider.store->scan_shared_sessions(out.incomplete);
        // The id comes from the log itself and is written into the command the user runs:
        // one that is not a plain id ("x; touch pwned #") gets no command at all. The entry
        // may be a reader's cached one: the list takes a copy without it.
        for (auto& entry : out.entries)
            if (entry->resume_command && !clients::shared::is_plain_session_id(entry->session_id)) {
                auto plain = std::make_shared<SessionListEntry>(*entry);
                plain->resume_command.reset();
                entry = std::move(plain);
            }
        keep_sessions_within_roots(provider, out.entries);
    } catch (const std::exception& e) {
        out.failed = true;
        core::log::log_target(kRegistryLogTarget)->warn("会话扫描异常 {}: {}", provider.id, e.what());
    } catch (...) {
        out.failed = true;
        core::log::log_target(kRegistryLogTarget)->warn("会话扫描异常 {}", provider.id);
    }
    return out;
}

// The index build that takes it reads only where each session lies: the kept list holds no
// more, so that the full list goes as soon as its answers are written. The snapshot of an
// earlier scan is of no use now: it goes before this one is made.
template <class Entries> void keep_list_snapshot(const Entries& entries, const std::set<std::string>& complete) {
    {
        std::lock_guard kept(snapshot_mutex());
        snapshot_slot().reset();
    }
    KeptSessionList slim;
    slim.complete = complete;
    slim.sessions.reserve(entries.size());
    for (const auto& listed : entries) {
        if constexpr (std::is_same_v<std::decay_t<decltype(listed)>, SharedListEntry>) {
            slim.sessions.push_back(listed);
        } else {
            // A list of copies: only where each lies is kept of it.
            auto where = std::make_shared<SessionListEntry>();
            where->provider_id = listed.provider_id;
            where->session_id = listed.session_id;
            where->source_path = listed.source_path;
            slim.sessions.push_back(std::move(where));
        }
    }
    slim.taken = std::chrono::steady_clock::now();
    std::lock_guard kept(snapshot_mutex());
    snapshot_slot() = std::move(slim);
}

// The answer's flight: calls at once wait for the one text of the scan under way (or the next
// one) and hold nothing of the list while they wait.
using AnswerFlight = Flight<const SessionListAnswer>;

AnswerFlight& answer_flight() {
    static auto* flight = new AnswerFlight();
    return *flight;
}

// The pieces of the answer's text are about this large: each is written when the one before it
// is sent, on the bridge's thread, so one is quick to write and little to hold per call.
constexpr std::size_t kAnswerPieceBytes = 1u << 20;

std::string list_entry_text(const SessionListEntry& entry) {
    return to_json_compact(core::codec::write_session_list_entry(entry));
}

SharedScan scan_all_shared() {
    const auto& providers = session_providers();
    std::vector<std::future<ProviderScan>> scans;
    scans.reserve(providers.size());
    for (const auto& provider : providers)
        scans.push_back(std::async(std::launch::async, [&provider] { return scan_one(provider); }));
    SharedScan result;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        ProviderScan scan = scans[i].get();
        if (scan.failed) continue;
        result.entries.insert(result.entries.end(), std::make_move_iterator(scan.entries.begin()),
                              std::make_move_iterator(scan.entries.end()));
        if (!scan.incomplete) result.complete.insert(providers[i].id);
    }
    std::stable_sort(result.entries.begin(), result.entries.end(),
                     [](const auto& a, const auto& b) { return session_sort_time(*a) > session_sort_time(*b); });
    return result;
}

} // namespace

std::string unsupported_provider_text(std::string_view provider_id) {
    return "Unsupported provider: " + std::string(provider_id);
}

const std::vector<SessionProvider>& session_providers() {
    if (const auto* replaced = g_session_providers_override.load()) return *replaced;
    return default_session_providers();
}

const SessionProvider* find_session_provider(std::string_view id) {
    for (const auto& p : session_providers())
        if (p.id == id) return &p;
    return nullptr;
}

ScopedSessionProviders::ScopedSessionProviders(std::vector<SessionProvider> providers)
    : m_previous(g_session_providers_override.load()), m_providers(std::move(providers)) {
    g_session_providers_override.store(&m_providers);
}

ScopedSessionProviders::~ScopedSessionProviders() { g_session_providers_override.store(m_previous); }

SessionScanResult scan_all_session_providers() {
    SharedScan scan = scan_all_shared();
    SessionScanResult result;
    result.entries = clients::shared::copy_list_entries(scan.entries);
    result.complete = std::move(scan.complete);
    return result;
}

SharedSessionList list_all_sessions_shared() {
    return join_flight(list_scan_flight(), [] {
        auto result = std::make_shared<SessionScanResult>(scan_all_session_providers());
        // The scan's readers freed far more than the list keeps (a hundred thousand files
        // read): that memory goes back before the answers are written beside the list.
        platform::return_free_memory();
        keep_list_snapshot(result->entries, result->complete);
        return result;
    });
}

std::vector<SessionListEntry> list_all_sessions() { return list_all_sessions_shared()->entries; }

std::function<void()>& detail::list_flight_wait_hook() {
    static std::function<void()> hook;
    return hook;
}

std::mutex& detail::list_flight_mutex() { return list_scan_flight().mutex; }

std::shared_ptr<const SessionListAnswer> list_sessions_answer() {
    return join_flight(answer_flight(), [] {
        // The scan's peak stands on whatever the process holds: what earlier work freed (a
        // start-up import that read as many files) goes back before it.
        platform::return_free_memory();
        SharedScan scan = scan_all_shared();
        // The scan's readers freed far more than the list keeps (a hundred thousand files
        // read): that memory goes back before the answer is sent.
        platform::return_free_memory();
        keep_list_snapshot(scan.entries, scan.complete);
        return std::make_shared<const SessionListAnswer>(std::move(scan.entries));
    });
}

// Each entry's text is written once here to learn the lengths (the answer's length is sent
// first) and again for each call as its piece is sent; the text is never kept.
SessionListAnswer::SessionListAnswer(SharedListEntries entries) : m_entries(std::move(entries)) {
    m_starts.push_back(0);
    std::size_t piece = 1; // "["
    m_size = 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0 && piece >= kAnswerPieceBytes) {
            m_starts.push_back(i);
            piece = 0;
        }
        const std::size_t bytes = list_entry_text(*m_entries[i]).size() + (i > 0 ? 1 : 0);
        piece += bytes;
        m_size += bytes;
    }
    m_size += 1; // "]"
}

void SessionListAnswer::write_piece(std::size_t index, std::string& out) const {
    out.clear();
    const std::size_t begin = m_starts[index];
    const std::size_t end = index + 1 < m_starts.size() ? m_starts[index + 1] : m_entries.size();
    if (index == 0) out += '[';
    for (std::size_t i = begin; i < end; ++i) {
        if (i > 0) out += ',';
        out += list_entry_text(*m_entries[i]);
    }
    if (index + 1 == m_starts.size()) out += ']';
}

std::string SessionListAnswer::joined() const {
    std::string out;
    out.reserve(m_size);
    std::string piece;
    for (std::size_t i = 0; i < piece_count(); ++i) {
        write_piece(i, piece);
        out += piece;
    }
    return out;
}

std::optional<SessionListSnapshot> take_session_list_snapshot() {
    std::optional<KeptSessionList> kept;
    {
        std::lock_guard lock(snapshot_mutex());
        kept = std::move(snapshot_slot());
        snapshot_slot().reset();
    }
    if (!kept) return std::nullopt;
    SessionListSnapshot snapshot{{}, kept->taken};
    snapshot.result.complete = std::move(kept->complete);
    snapshot.result.entries.reserve(kept->sessions.size());
    for (auto& where : kept->sessions) {
        SessionListEntry entry;
        entry.provider_id = where->provider_id;
        entry.session_id = where->session_id;
        entry.source_path = where->source_path;
        where.reset();
        snapshot.result.entries.push_back(std::move(entry));
    }
    return snapshot;
}

SessionScanResult reuse_or_scan_session_list() {
    if (auto snapshot = take_session_list_snapshot();
        snapshot && std::chrono::steady_clock::now() - snapshot->taken <= std::chrono::seconds(5))
        return std::move(snapshot->result);
    return scan_all_session_providers();
}

SessionResult<std::vector<SessionMessage>> load_provider_session_messages(std::string_view provider_id,
                                                                          std::string_view loader_path) {
    const auto* provider = find_session_provider(provider_id);
    if (provider == nullptr) return std::unexpected(unsupported_provider_text(provider_id));
    return clients::session_text(provider->store->load_session_messages(loader_path));
}

SessionResult<std::vector<std::filesystem::path>> provider_session_roots(std::string_view provider_id) {
    const auto* provider = find_session_provider(provider_id);
    if (provider == nullptr) return std::unexpected(unsupported_provider_text(provider_id));
    return clients::session_text(provider->store->session_roots());
}

std::optional<Json> provider_session_discovery(std::string_view provider_id) {
    const auto* provider = find_session_provider(provider_id);
    if (provider == nullptr) return std::nullopt;
    return provider->store->session_discovery();
}

} // namespace quvix::services::session
