#include "services/session/index/content_search.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "services/session/index/index_store.h"
#include "services/session/index/short_needle.h"
#include "settings/store.h"

namespace quvix::services::session::index {

using database::Connection;
using database::SqlResult;

namespace {

struct SearchSourceEntry {
    std::string provider_id;
    std::string source_path;
};

struct SearchCandidateGroup {
    std::int64_t source_id = 0;
    std::uint64_t match_count = 0;
    std::vector<std::int64_t> snippet_rows;
};

// The query as one FTS5 phrase: doubled quotes inside, quotes around, so that none of its
// characters acts as an operator.
std::string fts5_phrase(std::string_view needle) {
    std::string out = "\"";
    for (char c : needle) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

constexpr const char* kFilterClause = "(?3 IS NULL OR (rowid >> 24) IN (SELECT value FROM json_each(?3)))";

// The row ids a candidate statement (?1 its needle, ?2 the candidate limit, ?3 the filter)
// returns, in its order.
SqlResult<std::vector<std::int64_t>> candidate_rows(Connection& db, const std::string& sql, const std::string& needle,
                                                    const std::optional<std::string>& filter) {
    std::vector<std::int64_t> out;
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto bound = stmt->bind_all(needle, kMaxSearchCandidates, filter);
    if (!bound) return std::unexpected(bound.error());
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto rowid = stmt->integer(0);
        if (!rowid) return std::unexpected(rowid.error());
        out.push_back(*rowid);
    }
}

} // namespace

const core::codec::RecordCodec<SearchHighlight>& search_highlight_codec() {
    static const core::codec::RecordCodec<SearchHighlight> codec = [] {
        core::codec::RecordCodec<SearchHighlight> c("SearchHighlight");
        c.required("start", &SearchHighlight::start).required("end", &SearchHighlight::end);
        return c;
    }();
    return codec;
}

const core::codec::RecordCodec<SessionSearchSnippet>& session_search_snippet_codec() {
    static const core::codec::RecordCodec<SessionSearchSnippet> codec = [] {
        core::codec::RecordCodec<SessionSearchSnippet> c("SessionSearchSnippet");
        c.required("messageIndex", &SessionSearchSnippet::message_index)
            .required("text", &SessionSearchSnippet::text)
            .required("highlights", &SessionSearchSnippet::highlights);
        return c;
    }();
    return codec;
}

const core::codec::RecordCodec<SessionSearchResult>& session_search_result_codec() {
    static const core::codec::RecordCodec<SessionSearchResult> codec = [] {
        core::codec::RecordCodec<SessionSearchResult> c("SessionSearchResult");
        c.required("providerId", &SessionSearchResult::provider_id)
            .required("sourcePath", &SessionSearchResult::source_path)
            .required("snippets", &SessionSearchResult::snippets)
            .required("matchCount", &SessionSearchResult::match_count);
        return c;
    }();
    return codec;
}

const core::codec::RecordCodec<SessionSearchResponse>& session_search_response_codec() {
    static const core::codec::RecordCodec<SessionSearchResponse> codec = [] {
        core::codec::RecordCodec<SessionSearchResponse> c("SessionSearchResponse");
        c.required("hits", &SessionSearchResponse::hits).required("status", &SessionSearchResponse::status);
        return c;
    }();
    return codec;
}

Json session_search_response_json(const SessionSearchResponse& response) {
    return session_search_response_codec().write(response);
}

namespace {

// Every indexed source by its id.
SqlResult<std::unordered_map<std::int64_t, SearchSourceEntry>> read_indexed_sources(Connection& db) {
    std::unordered_map<std::int64_t, SearchSourceEntry> sources;
    auto stmt = db.prepare("SELECT id, provider_id, source_path FROM indexed_sources");
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = stmt->integer(0);
        auto provider = stmt->text(1);
        auto path = stmt->text(2);
        if (!id) return std::unexpected(id.error());
        if (!provider) return std::unexpected(provider.error());
        if (!path) return std::unexpected(path.error());
        sources.emplace(*id, SearchSourceEntry{std::move(*provider), std::move(*path)});
    }
    return sources;
}

// The sources of the providers asked for, as the JSON list the queries filter by and as a
// set; none of either when every provider is asked for.
struct SourceFilter {
    std::optional<std::string> json;
    std::optional<std::set<std::int64_t>> ids;
};

SourceFilter source_filter(const std::unordered_map<std::int64_t, SearchSourceEntry>& sources,
                           const std::optional<std::set<std::string>>& providers) {
    SourceFilter filter;
    if (!providers) return filter;
    Json ids = Json::array();
    filter.ids.emplace();
    for (const auto& [id, source] : sources) {
        if (!providers->contains(source.provider_id)) continue;
        ids.push_back(id);
        filter.ids->insert(id);
    }
    try {
        filter.json = ids.dump();
    } catch (...) {
        filter.json = "[]";
    }
    return filter;
}

// The rows that hold `needle` (lowercased): a needle of one or two characters is looked for
// in the stored texts, a longer one through the full-text index.
SqlResult<std::vector<std::int64_t>>
find_candidate_rows(Connection& db, const std::string& needle,
                    const std::unordered_map<std::int64_t, SearchSourceEntry>& sources, const SourceFilter& filter) {
    const bool short_needle = core::text::decode_utf8(needle).size() <= 2;
    if (short_needle) {
        ShortNeedleScope scope{[&](std::int64_t id) { return sources.contains(id); }, filter.json, filter.ids};
        auto rows = short_needle_rows(db, needle, scope, kMaxSearchCandidates);
        if (!rows) return std::unexpected(rows.error());
        if (*rows) return std::move(**rows);
    }
    std::string sql =
        short_needle
            // Every stored lowercased text in turn, from FTS5's own store of the rows
            // (message_text_content: id is the rowid, c1 the lowercased text) rather than
            // through the virtual table, which would hand over a copy of every row's text.
            ? fmt::format("SELECT id AS rowid FROM message_text_content WHERE quvix_contains(c1, ?1) AND {}\n"
                          "             ORDER BY id DESC LIMIT ?2",
                          kFilterClause)
            : fmt::format("SELECT rowid FROM message_text WHERE message_text MATCH ?1 AND {}\n"
                          "             ORDER BY rank LIMIT ?2",
                          kFilterClause);
    return candidate_rows(db, sql, short_needle ? needle : fts5_phrase(needle), filter.json);
}

// The candidate rows by source, in the order their first row came, with the count of each
// and the rows of its first snippets; rows of a source no longer indexed are left out.
std::vector<SearchCandidateGroup> group_candidates(const std::vector<std::int64_t>& candidates,
                                                   const std::unordered_map<std::int64_t, SearchSourceEntry>& sources) {
    std::vector<SearchCandidateGroup> groups;
    std::unordered_map<std::int64_t, std::size_t> group_of;
    for (std::int64_t rowid : candidates) {
        std::int64_t source_id = rowid >> 24;
        if (!sources.contains(source_id)) continue; // rows left behind by a lost source
        auto [it, fresh] = group_of.emplace(source_id, groups.size());
        if (fresh) groups.push_back(SearchCandidateGroup{source_id, 0, {}});
        auto& group = groups[it->second];
        group.match_count += 1;
        if (group.snippet_rows.size() < kSnippetsPerSource) group.snippet_rows.push_back(rowid);
    }
    return groups;
}

SqlResult<std::vector<SessionSearchResult>> search_index_snapshot(Connection& db, std::string_view trimmed,
                                                                  const std::optional<std::set<std::string>>& providers,
                                                                  std::uint64_t limit) {
    std::vector<SessionSearchResult> results;
    auto read_sources = read_indexed_sources(db);
    if (!read_sources) return std::unexpected(read_sources.error());
    const auto& sources = *read_sources;
    const SourceFilter filter = source_filter(sources, providers);
    if (filter.ids && filter.ids->empty()) return results;
    auto candidates = find_candidate_rows(db, core::text::to_lower(trimmed), sources, filter);
    if (!candidates) return std::unexpected(candidates.error());
    const std::vector<SearchCandidateGroup> groups = group_candidates(*candidates, sources);
    if (groups.empty()) return results;

    auto read_text = db.prepare("SELECT text FROM message_text WHERE rowid = ?1");
    if (!read_text) return std::unexpected(read_text.error());
    for (const auto& group : groups) {
        if (results.size() >= limit) break;
        const auto& source = sources.at(group.source_id);
        SessionSearchResult result{source.provider_id, source.source_path, {}, group.match_count};
        for (std::int64_t rowid : group.snippet_rows) {
            read_text->reset();
            if (auto b = read_text->bind(1, rowid); !b) return std::unexpected(b.error());
            auto row = read_text->step();
            if (!row) return std::unexpected(row.error());
            std::string stored = *row ? read_text->text_or_empty(0) : std::string();
            auto snippet = build_search_snippet(stored, trimmed);
            result.snippets.push_back(SessionSearchSnippet{static_cast<std::uint64_t>(rowid) & kMessageIndexMask,
                                                           std::move(snippet.text), std::move(snippet.highlights)});
        }
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace

SqlResult<std::vector<SessionSearchResult>> query_session_index(Connection& db, std::string_view query,
                                                                const std::optional<std::set<std::string>>& providers,
                                                                std::uint64_t limit) {
    const std::string_view trimmed = core::text::trim_white_space(query);
    if (limit == 0 || trimmed.empty()) return std::vector<SessionSearchResult>{};
    // One read transaction: every statement of the search sees the same state, and the file
    // is locked once instead of once per statement.
    std::optional<database::Transaction> read;
    if (!db.in_transaction()) {
        read.emplace(db);
        if (auto r = read->begin_sql(); !r) return std::unexpected(r.error());
    }
    auto results = search_index_snapshot(db, trimmed, providers, limit);
    if (read && results)
        if (auto ended = read->commit_sql(); !ended) return std::unexpected(ended.error());
    return results;
}

SessionSearchResponse run_content_search(std::string_view query,
                                         const std::optional<std::vector<std::string>>& provider_ids,
                                         std::uint64_t limit) {
    SessionSearchResponse response;
    response.status = current_index_status();
    bool enabled =
        settings::with_settings([](const settings::AppSettings& s) { return s.session_content_search_enabled; });
    if (!enabled || core::text::is_blank(query)) return response;
    std::optional<std::set<std::string>> providers;
    if (provider_ids) providers.emplace(provider_ids->begin(), provider_ids->end());
    auto hits = with_session_index<std::vector<SessionSearchResult>>(
        [&](Connection& db) { return query_session_index(db, query, providers, limit); });
    if (!hits) {
        core::log::log_target(kSearchLogTarget)->warn("会话正文搜索失败: {}", hits.error());
        return response;
    }
    response.hits = std::move(*hits);
    return response;
}

} // namespace quvix::services::session::index
