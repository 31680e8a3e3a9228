#pragma once
// Content search over the session index: per matching source, how many indexed messages
// matched and up to three highlighted snippets. Queries of three or more characters use
// the trigram index; shorter ones scan the stored lowercased texts, since trigrams cannot
// match fewer than three characters. Matching is case-insensitive and finds the query as
// one contiguous piece of text.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "database/sqlite.h"
#include "services/session/index/index_status.h"
#include "services/session/index/search_snippet.h"

namespace quvix::services::session::index {

inline constexpr std::uint64_t kDefaultSearchLimit = 200;
inline constexpr std::int64_t kMaxSearchCandidates = 20'000;
inline constexpr std::size_t kSnippetsPerSource = 3;

struct SessionSearchSnippet {
    std::uint64_t message_index = 0;
    std::string text;
    std::vector<SearchHighlight> highlights;
};

struct SessionSearchResult {
    std::string provider_id;
    std::string source_path;
    std::vector<SessionSearchSnippet> snippets;
    std::uint64_t match_count = 0;
};

struct SessionSearchResponse {
    std::vector<SessionSearchResult> hits;
    SessionIndexStatus status;
};

Json session_search_response_json(const SessionSearchResponse& response);

// The search proper, on an open index connection. `providers` none means every provider.
database::SqlResult<std::vector<SessionSearchResult>>
query_session_index(database::Connection& db, std::string_view query,
                    const std::optional<std::set<std::string>>& providers, std::uint64_t limit);

// The command's body: never fails; every problem gives no hits (and a warning in the log).
SessionSearchResponse run_content_search(std::string_view query,
                                         const std::optional<std::vector<std::string>>& provider_ids,
                                         std::uint64_t limit);

} // namespace quvix::services::session::index
