#pragma once
// The candidate rows of a one- or two-character search without reading every stored text.
//
// Such a needle occurs in a text either at the start of one of the text's trigrams or in its
// last two characters. The first kind are the rows of the index terms that begin with the
// needle: all their rows when the terms occur rarely, else the highest rows of an FTS5 query
// naming every such term (FTS5 reads its postings in row order and stops at the limit). The
// second kind come from the message tails. Rows the tails do not cover (see message_tails.h)
// are read as texts. The result is exactly what reading every text would give.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/sqlite.h"

namespace quvix::services::session::index {

struct ShortNeedleScope {
    // Whether a source id has its indexed_sources row.
    std::function<bool(std::int64_t)> known_source;
    // The provider filter: the JSON array of the admitted source ids and the same ids; none
    // admits every row.
    std::optional<std::string> filter;
    std::optional<std::set<std::int64_t>> filter_ids;
};

// Beyond these the terms are too frequent or too many for the index to beat reading the
// texts (a needle with that many terms is found in most texts, so reading stops early).
// A needle found in most of the latest texts is read as text too.
struct ShortNeedleBudgets {
    std::int64_t term_instances = 16'384; // term occurrences read one by one
    std::size_t prefix_terms = 256;       // terms named in one FTS5 query
    std::int64_t probe_rows = 512;        // latest texts read to tell a needle found in most texts
};

// The rows whose lowercased text contains `needle` (lowercased, one or two characters),
// highest row id first, at most `max_rows`, among the admitted rows: the same rows as the
// substring scan. None when the needle is better served by that scan.
database::SqlResult<std::optional<std::vector<std::int64_t>>>
short_needle_rows(database::Connection& db, const std::string& needle, const ShortNeedleScope& scope,
                  std::int64_t max_rows, const ShortNeedleBudgets& budgets = {});

} // namespace quvix::services::session::index
