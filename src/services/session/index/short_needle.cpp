#include "services/session/index/short_needle.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "services/session/index/index_store.h"
#include "services/session/index/message_tails.h"

namespace quvix::services::session::index {

using database::Connection;
using database::SqlResult;

namespace {

// Source ids whose row ranges stay far from the ends of the rowid range.
constexpr std::int64_t kMaxRangedSourceId = std::int64_t{1} << 38;

// The smallest byte string above every string that starts with `prefix` (valid UTF-8, so its
// last byte is below 0xC0).
std::string prefix_upper_bound(std::string_view prefix) {
    std::string end(prefix);
    end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

// An index term as one FTS5 phrase, so that none of its characters acts as an operator.
void append_term_phrase(std::string& query, std::string_view term) {
    if (!query.empty()) query += " OR ";
    query += '"';
    for (char c : term) {
        if (c == '"') query += '"';
        query += c;
    }
    query += '"';
}

SqlResult<void> append_row_ids(database::Statement& stmt, std::vector<std::int64_t>& out) {
    while (true) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto id = stmt.integer(0);
        if (!id) return std::unexpected(id.error());
        out.push_back(*id);
    }
}

SqlResult<void> ensure_terms_table(Connection& db) {
    // The index terms as a table of this connection only: nothing is written to the file.
    if (db.prepare("SELECT 1 FROM temp.message_text_terms LIMIT 0")) return {};
    return db.exec("CREATE VIRTUAL TABLE temp.message_text_terms USING fts5vocab(main, message_text, instance)");
}

// The row ids of the terms beginning with `needle`, while their occurrences stay within the
// budget (term by term, so a row can repeat); none beyond it.
SqlResult<std::optional<std::vector<std::int64_t>>> rows_of_few_terms(Connection& db, const std::string& needle,
                                                                      const std::string& end, std::int64_t budget) {
    auto stmt = db.prepare("SELECT doc FROM temp.message_text_terms WHERE term >= ?1 AND term < ?2 LIMIT ?3");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(needle, end, budget + 1); !b) return std::unexpected(b.error());
    std::vector<std::int64_t> rows;
    std::int64_t read = 0;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional(std::move(rows));
        if (++read > budget) return std::optional<std::vector<std::int64_t>>{};
        std::int64_t doc = stmt->integer_or_zero(0);
        if (rows.empty() || rows.back() != doc) rows.push_back(doc);
    }
}

// The terms beginning with `needle` as one FTS5 query of alternatives, one seek per term; none
// when they are more than `budget`. No term holds U+0000, so the term after t is the first
// one at or above t followed by U+0001.
SqlResult<std::optional<std::string>> prefix_terms_query(Connection& db, const std::string& needle,
                                                         const std::string& end, std::size_t budget) {
    auto stmt = db.prepare("SELECT term FROM temp.message_text_terms WHERE term >= ?1 AND term < ?2 LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    std::string query;
    std::string from = needle;
    for (std::size_t count = 0;; ++count) {
        stmt->reset();
        if (auto b = stmt->bind_all(from, end); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional(std::move(query));
        if (count == budget) return std::optional<std::string>{};
        from = stmt->text_or_empty(0);
        append_term_phrase(query, from);
        from += '\x01';
    }
}

// Whether the needle is in at least half of the latest rows: then reading the texts from the
// latest on gathers the candidates in about twice as many rows, while the postings of that
// many rows are spread over many, frequent terms. Not asked under a provider filter: the latest
// admitted rows may lie anywhere.
SqlResult<bool> found_in_most_latest_rows(Connection& db, const std::string& needle,
                                          const std::optional<std::string>& filter, std::int64_t rows) {
    if (rows <= 0 || filter) return false;
    auto stmt = db.prepare("SELECT count(*), sum(quvix_contains(c1, ?1)) FROM\n"
                           "(SELECT c1 FROM message_text_content ORDER BY id DESC LIMIT ?2)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(needle, rows); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    const std::int64_t read = stmt->integer_or_zero(0);
    return read == rows && 2 * stmt->integer_or_zero(1) >= read;
}

} // namespace

SqlResult<std::optional<std::vector<std::int64_t>>> short_needle_rows(Connection& db, const std::string& needle,
                                                                      const ShortNeedleScope& scope,
                                                                      std::int64_t max_rows,
                                                                      const ShortNeedleBudgets& budgets) {
    using Rows = std::optional<std::vector<std::int64_t>>;
    if (needle.empty() || !core::text::is_valid_utf8(needle) || max_rows <= 0) return Rows{};
    if (auto r = ensure_terms_table(db); !r) return std::unexpected(r.error());
    const std::string end = prefix_upper_bound(needle);

    auto dense = found_in_most_latest_rows(db, needle, scope.filter, budgets.probe_rows);
    if (!dense) return std::unexpected(dense.error());
    if (*dense) return Rows{};
    auto few = rows_of_few_terms(db, needle, end, budgets.term_instances);
    if (!few) return std::unexpected(few.error());
    std::optional<std::string> terms_query;
    if (!*few) {
        auto terms = prefix_terms_query(db, needle, end, budgets.prefix_terms);
        if (!terms) return std::unexpected(terms.error());
        if (!*terms) return Rows{};
        terms_query = std::move(**terms);
    }

    auto tails = match_message_tails(db, needle);
    if (!tails) return std::unexpected(tails.error());
    std::vector<std::int64_t> covered; // ascending
    for (std::int64_t id : tails->sources)
        if (id >= 0 && id <= kMaxRangedSourceId && scope.known_source(id)) covered.push_back(id);
    auto is_covered = [&](std::int64_t rowid) {
        return std::binary_search(covered.begin(), covered.end(), rowid >> 24);
    };

    // Everything outside the covered sources is read as text: the admitted sources without
    // tails, or with no filter every rowid range outside the covered ones (rows of no known
    // source included: they take candidate places as they do in the scan).
    std::vector<std::pair<std::int64_t, std::int64_t>> uncovered; // inclusive rowid ranges
    if (scope.filter_ids) {
        for (std::int64_t id : *scope.filter_ids)
            if (!std::binary_search(covered.begin(), covered.end(), id))
                uncovered.emplace_back(id * kRowsPerSource, id * kRowsPerSource + (kRowsPerSource - 1));
    } else {
        std::int64_t from = std::numeric_limits<std::int64_t>::min();
        for (std::int64_t id : covered) {
            if (id * kRowsPerSource > from) uncovered.emplace_back(from, id * kRowsPerSource - 1);
            from = (id + 1) * kRowsPerSource;
        }
        uncovered.emplace_back(from, std::numeric_limits<std::int64_t>::max());
    }
    std::vector<std::int64_t> rows;
    bool rows_outside = false;
    {
        auto any = db.prepare("SELECT 1 FROM message_text_content WHERE id >= ?1 AND id <= ?2 LIMIT 1");
        if (!any) return std::unexpected(any.error());
        auto scan = db.prepare("SELECT id FROM message_text_content WHERE id >= ?1 AND id <= ?2\n"
                               "AND quvix_contains(c1, ?3) ORDER BY id DESC LIMIT ?4");
        if (!scan) return std::unexpected(scan.error());
        for (const auto& [lo, hi] : uncovered) {
            any->reset();
            if (auto b = any->bind_all(lo, hi); !b) return std::unexpected(b.error());
            auto found = any->step();
            if (!found) return std::unexpected(found.error());
            if (!*found) continue;
            rows_outside = true;
            scan->reset();
            if (auto b = scan->bind_all(lo, hi, needle, max_rows); !b) return std::unexpected(b.error());
            if (auto r = append_row_ids(*scan, rows); !r) return std::unexpected(r.error());
        }
    }

    if (*few) {
        for (std::int64_t rowid : **few)
            if (is_covered(rowid)) rows.push_back(rowid);
    } else {
        // Outside the covered sources the index may hold a text otherwise than it is stored,
        // so the query keeps to them when there is anything outside.
        std::optional<std::string> only;
        if (rows_outside) {
            Json ids = Json::array();
            for (std::int64_t id : covered) ids.push_back(id);
            only = ids.dump();
        }
        auto stmt = db.prepare("SELECT rowid FROM message_text WHERE message_text MATCH ?1\n"
                               "AND (?3 IS NULL OR (rowid >> 24) IN (SELECT value FROM json_each(?3)))\n"
                               "AND (?4 IS NULL OR (rowid >> 24) IN (SELECT value FROM json_each(?4)))\n"
                               "ORDER BY rowid DESC LIMIT ?2");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(*terms_query, max_rows, scope.filter, only); !b) return std::unexpected(b.error());
        if (auto r = append_row_ids(*stmt, rows); !r) return std::unexpected(r.error());
    }
    for (std::int64_t rowid : tails->rows)
        if (is_covered(rowid)) rows.push_back(rowid);

    std::erase_if(rows,
                  [&](std::int64_t rowid) { return scope.filter_ids && !scope.filter_ids->contains(rowid >> 24); });
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.size() > static_cast<std::size_t>(max_rows)) rows.resize(static_cast<std::size_t>(max_rows));
    return Rows{std::move(rows)};
}

} // namespace quvix::services::session::index
