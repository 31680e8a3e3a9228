#include "services/session/index/message_tails.h"

#include <cstring>
#include <variant>

#include "services/session/index/index_store.h"

namespace quvix::services::session::index {

using database::Connection;
using database::SqlResult;

namespace {

bool utf8_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters the trigram tokenizer does not index as they are stored: it skips U+0000 and
// reads U+FFFE and U+FFFF (EF BF BE, EF BF BF) as U+FFFD.
bool tokenizer_sees_as_stored(std::string_view text) {
    if (std::memchr(text.data(), 0, text.size()) != nullptr) return false;
    for (std::size_t at = text.find('\xEF'); at != std::string_view::npos; at = text.find('\xEF', at + 1)) {
        if (at + 2 < text.size() && text[at + 1] == '\xBF' && (text[at + 2] == '\xBE' || text[at + 2] == '\xBF'))
            return false;
    }
    return true;
}

// Both are valid UTF-8, so a byte match is a match of whole characters. A tail is at most
// eight bytes: a plain loop beats a library search here.
bool tail_contains(std::string_view tail, std::string_view needle) {
    if (needle.size() > tail.size()) return false;
    for (std::size_t at = 0; at + needle.size() <= tail.size(); ++at) {
        if (tail[at] != needle[0]) continue;
        std::size_t k = 1;
        while (k < needle.size() && tail[at + k] == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// A tails blob entry by entry; false at the first entry that does not fit the blob.
template <class Visit> bool for_each_tail(const std::vector<std::uint8_t>& blob, Visit visit) {
    std::size_t at = 0;
    while (at < blob.size()) {
        std::uint64_t index = 0;
        int shift = 0;
        while (true) {
            if (at >= blob.size() || shift > 56) return false;
            std::uint8_t b = blob[at++];
            index |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
            shift += 7;
        }
        if (at >= blob.size()) return false;
        std::size_t len = blob[at++];
        if (len > blob.size() - at || index > kMessageIndexMask) return false;
        visit(index, std::string_view(reinterpret_cast<const char*>(blob.data() + at), len));
        at += len;
    }
    return true;
}

} // namespace

SqlResult<void> create_message_tails_schema(Connection& db) {
    return db.exec("CREATE TABLE IF NOT EXISTS message_tails (\n"
                   "    source_id INTEGER PRIMARY KEY,\n"
                   "    tails BLOB\n"
                   ");\n"
                   "CREATE TRIGGER IF NOT EXISTS message_tails_source_added AFTER INSERT ON indexed_sources\n"
                   "BEGIN DELETE FROM message_tails WHERE source_id = NEW.id; END;\n"
                   "CREATE TRIGGER IF NOT EXISTS message_tails_source_changed AFTER UPDATE ON indexed_sources\n"
                   "BEGIN DELETE FROM message_tails WHERE source_id = OLD.id;\n"
                   "      DELETE FROM message_tails WHERE source_id = NEW.id; END;\n"
                   "CREATE TRIGGER IF NOT EXISTS message_tails_source_removed AFTER DELETE ON indexed_sources\n"
                   "BEGIN DELETE FROM message_tails WHERE source_id = OLD.id; END;");
}

void MessageTails::add(std::uint64_t message_index, std::string_view normalized) {
    if (!m_usable) return;
    if (!tokenizer_sees_as_stored(normalized)) {
        m_usable = false;
        m_bytes.clear();
        return;
    }
    // The last two characters: step back over two lead bytes (or ASCII bytes).
    std::size_t start = normalized.size();
    for (int chars = 0; chars < 2 && start > 0; ++chars) {
        --start;
        while (start > 0 && utf8_continuation_byte(normalized[start])) --start;
    }
    for (std::uint64_t v = message_index & kMessageIndexMask;; v >>= 7) {
        if (v < 0x80) {
            m_bytes.push_back(static_cast<std::uint8_t>(v));
            break;
        }
        m_bytes.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    }
    std::string_view tail = normalized.substr(start);
    if (tail.size() > 8) { // not two characters of UTF-8: this source is read as text
        m_usable = false;
        m_bytes.clear();
        return;
    }
    m_bytes.push_back(static_cast<std::uint8_t>(tail.size()));
    m_bytes.insert(m_bytes.end(), tail.begin(), tail.end());
}

SqlResult<void> store_message_tails(Connection& db, std::int64_t source_id, const MessageTails& tails) {
    if (!tails.usable()) return {};
    auto r = db.execute("INSERT OR REPLACE INTO message_tails (source_id, tails) VALUES (?1, ?2)", source_id,
                        database::Blob{tails.bytes()});
    if (!r) return std::unexpected(r.error());
    return {};
}

SqlResult<TailMatches> match_message_tails(Connection& db, std::string_view needle) {
    TailMatches out;
    auto stmt = db.prepare("SELECT source_id, tails FROM message_tails ORDER BY source_id");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::int64_t> found;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto source = stmt->integer(0);
        auto value = stmt->value(1);
        // A source without messages stores no bytes, which SQLite keeps as NULL.
        if (std::holds_alternative<std::nullptr_t>(value)) value = database::Blob{};
        const auto* blob = std::get_if<database::Blob>(&value);
        // A row this code did not write counts as no row: that source's texts are read.
        if (!source || !blob) continue;
        found.clear();
        const std::int64_t first_row = *source * kRowsPerSource;
        bool whole = for_each_tail(blob->bytes, [&](std::uint64_t index, std::string_view tail) {
            if (tail_contains(tail, needle)) found.push_back(first_row + static_cast<std::int64_t>(index));
        });
        if (!whole) continue;
        out.sources.push_back(*source);
        out.rows.insert(out.rows.end(), found.begin(), found.end());
    }
    return out;
}

} // namespace quvix::services::session::index
