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

const core::codec::RecordCodec<SearchHighlight>& search_highlight_codec();
const core::codec::RecordCodec<SessionSearchSnippet>& session_search_snippet_codec();
const core::codec::RecordCodec<SessionSearchResult>& session_search_result_codec();
const core::codec::RecordCodec<SessionSearchResponse>& session_search_response_codec();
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

namespace quvix::core::codec {
#define QUVIX_SESSION_SEARCH_CODEC(T, codec_fn)                                                                        \
    template <> struct Codec<services::session::index::T> {                                                            \
        static ReadResult<services::session::index::T> read(const Json& v) {                                           \
            return services::session::index::codec_fn().read(v);                                                       \
        }                                                                                                              \
        static Json write(const services::session::index::T& r) {                                                      \
            return services::session::index::codec_fn().write(r);                                                      \
        }                                                                                                              \
    };
QUVIX_SESSION_SEARCH_CODEC(SearchHighlight, search_highlight_codec)
QUVIX_SESSION_SEARCH_CODEC(SessionSearchSnippet, session_search_snippet_codec)
QUVIX_SESSION_SEARCH_CODEC(SessionSearchResult, session_search_result_codec)
#undef QUVIX_SESSION_SEARCH_CODEC
} // namespace quvix::core::codec
