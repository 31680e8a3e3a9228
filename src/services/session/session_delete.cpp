/*
 * Deletes one session, or a batch of them, through the store of the client that owns it. A single
 * deletion first lets the store refuse with a hint, then goes to the database deleter or the file
 * deleter. Only an outcome of true moves on to drop the cached content and, with search on, the
 * index entry. The batch runs the single deletion item by item and turns its error, false or true
 * into a result record.
 */
#include "services/session/session_delete.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "services/session/index/index_store.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "services/session/session_source.h"
#include "settings/store.h"

namespace quvix::services::session {

namespace {

SessionResult<bool> delete_file_session(const SessionProvider* provider, const std::string& provider_id,
                                        const std::string& session_id, const std::string& source_path) {
    auto roots = provider_session_roots(provider_id);
    if (!roots) return std::unexpected(roots.error());
    auto candidate = codex_session_candidate(provider_id, source_path);
    auto checked = ensure_within_provider_roots(provider_id, candidate, *roots);
    if (!checked) return std::unexpected(checked.error());
    // Tested after the roots, so a path outside them is reported as such even when the provider
    // has no store.
    if (!provider || !provider->store) return std::unexpected(unsupported_provider_text(provider_id));
    // The deleter sees only the canonical pair, never the path as the page sent it.
    return clients::session_text(provider->store->delete_session_file(checked->first, checked->second, session_id));
}

} // namespace

SessionResult<bool> delete_provider_session(const std::string& provider_id, const std::string& session_id,
                                            const std::string& source_path) {
    const SessionProvider* provider = find_session_provider(provider_id);
    if (provider && provider->store) {
        // Clients that keep their own bookkeeping are refused before anything is read.
        if (auto hint = provider->store->session_delete_hint()) return std::unexpected(std::string(*hint));
    }
    SessionResult<bool> outcome = false;
    // Stays empty for a source without the "sqlite:" prefix, and an empty value sends the request
    // to delete_file_session, which also turns away an unknown provider.
    std::optional<SessionResult<bool>> from_database;
    if (provider && provider->store && source_path.size() >= 7 && source_path.starts_with("sqlite:"))
        from_database = clients::session_text(provider->store->delete_session_from_database(session_id, source_path));
    outcome =
        from_database ? std::move(*from_database) : delete_file_session(provider, provider_id, session_id, source_path);
    // An error or a plain false returns here, so a session that was not deleted keeps its cached
    // content and index entry.
    if (!outcome || !*outcome) return outcome;

    session_content_cache().invalidate(provider_id, source_path);
    bool search_on =
        settings::with_settings([](const settings::AppSettings& s) { return s.session_content_search_enabled; });
    if (search_on) {
        // A failure here is only logged: the session is already gone, and an error would report
        // the deletion itself as failed.
        if (auto removed = index::remove_indexed_source(provider_id, source_path); !removed)
            core::log::log_target(index::kSearchLogTarget)->warn("移除会话正文索引失败: {}", removed.error());
    }
    return true;
}

std::vector<SessionDeleteResult> delete_provider_sessions(const std::vector<DeleteSessionRequest>& items) {
    std::vector<SessionDeleteResult> results;
    results.reserve(items.size());
    for (const auto& item : items) {
        SessionDeleteResult r{item.provider_id, item.session_id, item.source_path, false, std::nullopt};
        auto outcome = delete_provider_session(item.provider_id, item.session_id, item.source_path);
        // False carries no text of its own, so it gets a fixed one; every unsuccessful item thus
        // has an error set.
        if (!outcome)
            r.error = outcome.error();
        else if (*outcome)
            r.success = true;
        else
            r.error = kSessionNotDeletedText;
        results.push_back(std::move(r));
    }
    return results;
}

} // namespace quvix::services::session
