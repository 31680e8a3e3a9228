#pragma once
// One session loaded for the content view: checked and resolved, fingerprinted by its files,
// taken from a small process-wide cache while the fingerprint still matches, otherwise loaded
// through its provider and prepared for display (the byte size of every message's JSON form,
// which drives the chunking of the stream, and the outline of the user turns).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"
#include "services/session/session_source.h"

namespace quvix::services::session {

struct SessionContent {
    std::vector<SessionMessage> messages;
    std::vector<TurnSummary> turns;
    std::vector<std::uint64_t> message_sizes;
    std::uint64_t total_bytes = 0;
};
using SharedSessionContent = std::shared_ptr<const SessionContent>;

struct SessionSourceFingerprint {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified; // file-time ticks
    bool operator==(const SessionSourceFingerprint&) const = default;
};

SessionResult<SessionSourceFingerprint> location_fingerprint(const SessionLocation& location);
// The location's fingerprint plus the side files a provider's loader also reads.
SessionResult<SessionSourceFingerprint> session_source_fingerprint(const ResolvedSessionSource& source);

struct SessionContentKey {
    std::string provider_id;
    std::string source_path;
    bool operator==(const SessionContentKey&) const = default;
};

// At most 8 sessions and 96 MiB of message JSON, least recently used first.
class SessionContentCache {
  public:
    static constexpr std::size_t kMaxEntries = 8;
    static constexpr std::uint64_t kMaxBytes = 100'663'296;

    SharedSessionContent get(const SessionContentKey& key, const SessionSourceFingerprint& fingerprint);
    void insert(const SessionContentKey& key, const SessionSourceFingerprint& fingerprint,
                SharedSessionContent content);
    void invalidate(std::string_view provider_id, std::string_view source_path);
    void set_enabled(bool enabled);
    std::size_t size() const;

  private:
    friend struct SessionContentCacheProbe;
    // The lock for one operation. One that left by an exception may have left the queue half
    // changed; the next operation starts from an empty cache instead of building on it.
    class Held {
      public:
        explicit Held(SessionContentCache& cache);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

      private:
        SessionContentCache& m_cache;
        std::lock_guard<std::mutex> m_lock;
        int m_exceptions;
    };
    struct Entry {
        SessionContentKey key;
        SessionSourceFingerprint fingerprint;
        SharedSessionContent content;
    };
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    bool m_enabled = true;
    bool m_faulted = false;
};

SessionContentCache& session_content_cache();
// Lightweight mode switches the cache off (and empties it) and on again when it ends.
void set_content_cache_enabled(bool enabled);

struct LoadedSessionContent {
    SharedSessionContent content;
    std::uint64_t parse_ms = 0;
    bool cached = false;
};

// With `early`, a session that is not cached offers its first messages to it while the rest is
// read (a client whose loader cannot do so offers none); the content is the same either way.
// A session whose loader reads it whole after an early look of its own is fingerprinted between
// the two (and taken from the cache there when it still matches), so its first messages come
// before that look at its files.
SessionResult<LoadedSessionContent> load_session_content(std::string_view provider_id, std::string_view source_path,
                                                         clients::EarlyMessages* early = nullptr);
SessionResult<LoadedSessionContent> get_or_load_session_content(SessionContentCache& cache,
                                                                const SessionContentKey& key,
                                                                const SessionSourceFingerprint& fingerprint,
                                                                const ResolvedSessionSource& source,
                                                                clients::EarlyMessages* early = nullptr);

SessionContent build_session_content(std::vector<SessionMessage> messages);
std::vector<TurnSummary> build_turn_summaries(const std::vector<SessionMessage>& messages);
// The question on one line: white space collapsed, at most 80 characters (79 and "…").
std::string question_preview(const SessionMessage& message);
std::uint64_t message_json_len(const SessionMessage& message);

} // namespace quvix::services::session
