/*
 * Resolution first asks the provider whether the source text names a database session; if not, the
 * text is treated as a file path and checked against the provider's roots. Both branches compare
 * canonical paths only, so different spellings of one file agree. Failures travel back as text in
 * the result, and the first one ends the resolution. The loader path is then derived from the
 * resolved source, not from the raw request.
 */
#include "services/session/session_source.h"

#include <system_error>

#include "clients/shared/session_files.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/session/session_registry.h"

namespace quvix::services::session {

namespace {

std::string shown_path(const std::filesystem::path& path) { return path_display(path.native()); }

// When the provider names its own database, both paths are canonicalized before comparison, so a
// relative or linked spelling of the same file still matches. Without one, the database only has
// to exist and resolve.
SessionResult<SessionDatabaseLocation> check_sqlite_session_source(std::string_view source_path,
                                                                   const clients::SessionDatabaseSource& source) {
    if (!source.database) return std::unexpected("Invalid SQLite session source: " + std::string(source_path));
    auto database = canonicalize_with_label(*source.database, source.label);
    if (!database) return std::unexpected(std::move(database).error());
    if (source.own_database) {
        auto own = canonicalize_with_label(*source.own_database, source.label);
        if (!own) return std::unexpected(std::move(own).error());
        if (*database != *own) return std::unexpected("Session database is not the provider's own database");
    }
    return SessionDatabaseLocation{std::move(*database), source.session_id};
}

} // namespace

SessionResult<std::filesystem::path> canonicalize_with_label(const std::filesystem::path& path,
                                                             std::string_view label) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // Any status error ends here, not just a missing file, so the resolve message below is kept
    // for paths whose status could be read.
    if (ec) return std::unexpected(std::string(label) + " not found: " + shown_path(path));
    // The system's own name: on Windows the library's canonical form follows no link or
    // junction, so a link inside a root to a file outside it would pass the root check.
    auto canonical = platform::canonical_path(path);
    if (!canonical)
        return std::unexpected("Failed to resolve " + std::string(label) + " " + shown_path(path) + ": " +
                               canonical.error().text());
    return std::move(*canonical);
}

// The comparison is purely lexical, so an unresolved ".." would count as an ordinary name. With
// root /a/b, /a/b/x and /a/b itself pass, while /a/bc/x fails because "bc" differs from "b".
bool path_within_root(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A root spelled with a final separator has an empty last component.
        if (r->empty() && std::next(r) == root.end()) return true;
        // The end test must come first: a path shorter than the root has no component left to
        // dereference.
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

SessionResult<std::pair<std::filesystem::path, std::filesystem::path>>
ensure_within_provider_roots(std::string_view provider_id, const std::filesystem::path& candidate,
                             const std::vector<std::filesystem::path>& roots) {
    auto canonical = canonicalize_with_label(candidate, "session source");
    if (!canonical) return std::unexpected(std::move(canonical).error());
    bool any_root = false;
    for (const auto& root : roots) {
        std::error_code ec;
        (void)std::filesystem::status(root, ec);
        // A root whose status fails is skipped, but one that exists and cannot be resolved fails
        // the whole call, even if a later root would match.
        if (ec) continue;
        auto canonical_root = canonicalize_with_label(root, "session root");
        if (!canonical_root) return std::unexpected(std::move(canonical_root).error());
        // Separates the two final errors: a candidate outside existing roots, or no root found at
        // all.
        any_root = true;
        if (path_within_root(*canonical, *canonical_root))
            return std::pair{std::move(*canonical_root), std::move(*canonical)};
    }
    if (any_root) return std::unexpected("Session source path is outside provider roots: " + shown_path(candidate));
    return std::unexpected("Session root not found for provider " + std::string(provider_id) + ": " +
                           (roots.empty() ? std::string("<none>") : shown_path(roots.front())));
}

std::filesystem::path codex_session_candidate(std::string_view provider_id, std::string_view source_path) {
    const std::filesystem::path path = core::text::path_from_text(source_path);
    if (provider_id != "codex") return path;
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (!ec) return path;
    if (auto twin = clients::shared::sibling_session_path(path)) {
        (void)std::filesystem::status(*twin, ec);
        if (!ec) return *twin;
    }
    // With neither file present, the listed path goes back unchanged, so the later "not found"
    // error names what was asked for.
    return path;
}

SessionResult<ResolvedSessionSource> resolve_session_source(std::string_view provider_id,
                                                            std::string_view source_path) {
    ResolvedSessionSource out{std::string(provider_id), std::string(source_path), SessionFileLocation{}};
    const auto* provider = find_session_provider(provider_id);
    // An unknown provider skips the database check and gets its error from the roots lookup below.
    if (provider != nullptr) {
        if (auto database = clients::session_text(provider->store->session_database_source(source_path))) {
            if (!*database) return std::unexpected(std::move(*database).error());
            auto location = check_sqlite_session_source(source_path, **database);
            if (!location) return std::unexpected(std::move(location).error());
            out.location = std::move(*location);
            return out;
        }
    }
    auto roots = provider_session_roots(provider_id);
    if (!roots) return std::unexpected(std::move(roots).error());
    auto checked = ensure_within_provider_roots(provider_id, codex_session_candidate(provider_id, source_path), *roots);
    if (!checked) return std::unexpected(std::move(checked).error());
    // The checked pair holds the root first and the file second, the reverse of this struct's
    // order.
    out.location = SessionFileLocation{std::move(checked->second), std::move(checked->first)};
    return out;
}

std::string source_load_path(const ResolvedSessionSource& source) {
    if (std::holds_alternative<SessionDatabaseLocation>(source.location)) return source.source_path;
    // Passing the canonical path makes the loader open the file that was checked, not a link
    // leading to it.
    return core::text::path_to_text(std::get<SessionFileLocation>(source.location).session_path);
}

} // namespace quvix::services::session
