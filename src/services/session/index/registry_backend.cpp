/*
 * Connects the index to the session registry through a table of three callbacks: one lists the
 * sessions, one turns a listed source into a loader path and a change detector, one loads the
 * messages behind that loader path. Errors from resolving and loading pass through as text. The
 * callbacks capture nothing, so the backend holds no state of its own between calls.
 */
#include "services/session/index/registry_backend.h"

#include <chrono>
#include <limits>
#include <ratio>

#include "services/session/index/index_messages.h"
#include "services/session/session_registry.h"
#include "services/session/session_source.h"

namespace quvix::services::session::index {

IndexFingerprint file_index_fingerprint(const SessionSourceFingerprint& fingerprint) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    IndexFingerprint out;
    // Compared while still unsigned: a size above 2^63 - 1 cast first would turn negative and pass
    // as small.
    out.len = fingerprint.size > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(fingerprint.size);
    if (fingerprint.modified) {
        using std::chrono::file_clock;
        // Counted from 1970 in the file clock's own units: a time the file clock holds may lie
        // beyond what 64 bits of nanoseconds reach (the year 2262), and is then held at the
        // largest value rather than wrapped.
        const std::int64_t ticks = *fingerprint.modified;
        const std::int64_t epoch = std::chrono::duration_cast<file_clock::duration>(
                                       file_clock::from_sys(std::chrono::sys_seconds{}).time_since_epoch())
                                       .count();
        // An earlier time leaves modified_ns empty instead of negative, since negative values mark
        // the digests of database sessions.
        if (ticks >= epoch) {
            using ToNanos = std::ratio_divide<file_clock::period, std::nano>;
            // The file clock may count 1970 as a negative number, so a signed difference could
            // overflow. Unsigned subtraction wraps to the true distance: ticks 50 and epoch -100
            // give 150.
            const auto since =
                static_cast<unsigned __int128>(static_cast<std::uint64_t>(ticks) - static_cast<std::uint64_t>(epoch));
            // The product needs 128 bits: with ticks of 100 ns the factor is 100, and 15 ticks
            // become 1500 ns, but a large 64-bit distance times 100 would not fit 64 bits.
            const unsigned __int128 nanos = since * ToNanos::num / ToNanos::den;
            out.modified_ns = nanos > static_cast<unsigned __int128>(kMax) ? kMax : static_cast<std::int64_t>(nanos);
        }
    }
    return out;
}

std::shared_ptr<const SessionIndexBackend> registry_session_index_backend() {
    auto backend = std::make_shared<SessionIndexBackend>();
    backend->list_sessions = [] {
        SessionScanResult scan = reuse_or_scan_session_list();
        IndexSessionList list;
        list.entries.reserve(scan.entries.size());
        for (auto& entry : scan.entries)
            list.entries.push_back({std::move(entry.provider_id), std::move(entry.source_path)});
        // prune_indexed_sources deletes unlisted sources of the providers it is told are complete,
        // so a partly listed provider must stay out of this set.
        list.complete_providers = std::move(scan.complete);
        return list;
    };
    backend->resolve = [](const std::string& provider_id, const std::string& source_path,
                          SqliteRevisionContext& revisions) -> IndexResult<ResolvedIndexSource> {
        auto resolved = resolve_session_source(provider_id, source_path);
        if (!resolved) return std::unexpected(resolved.error());
        ResolvedIndexSource out;
        out.loader_path = source_load_path(*resolved);
        // A session inside a client database gets a revision of its own, looked up by session id
        // and the store's revision tables; a plain file is judged by its time and size.
        if (const auto* db = std::get_if<SessionDatabaseLocation>(&resolved->location)) {
            const SessionProvider* provider = find_session_provider(provider_id);
            if (!provider || !provider->store) return std::unexpected(unsupported_provider_text(provider_id));
            auto revision = revisions.revision(provider_id, db->database_path, db->session_id,
                                               provider->store->session_revision_tables());
            if (!revision) return std::unexpected(revision.error());
            out.fingerprint = *revision;
        } else {
            auto fingerprint = session_source_fingerprint(*resolved);
            if (!fingerprint) return std::unexpected(fingerprint.error());
            out.fingerprint = file_index_fingerprint(*fingerprint);
        }
        return out;
    };
    // Expects the loader_path that resolve produced, not the source path of the session list.
    backend->load_messages = [](const std::string& provider_id,
                                const std::string& loader_path) -> IndexResult<std::vector<IndexedMessageText>> {
        auto messages = load_provider_session_messages(provider_id, loader_path);
        if (!messages) return std::unexpected(messages.error());
        return collect_indexed_messages(*messages);
    };
    return backend;
}

} // namespace quvix::services::session::index
