/*
 * Turns one session's rows in a SQLite database into a 128-bit change detector and remembers the
 * results. A lookup tries the context's own states first, which are seeded from a mutex-guarded
 * process-wide cache when the database fingerprint still matches. On a miss it opens or reuses a
 * read-only connection and hashes the rows. Finishing the context moves its states back into the
 * shared cache, so a later context can reuse them.
 */
#include "services/session/index/db_revisions.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/evp.h>

#include "core/text/unicode.h"
#include "database/database.h"

namespace quvix::services::session::index {

using database::Connection;
using database::SqlValue;

namespace {

// The mutex guards the map. Contexts copy an entry out or move one in under the lock and do their
// hashing without it.
struct RevisionCache {
    std::mutex mutex;
    std::map<std::filesystem::path, SqliteDatabaseRevisions> databases;
};

RevisionCache& sqlite_revision_cache() {
    static RevisionCache cache;
    return cache;
}

// Incremental SHA-256 over a byte stream. Call finish() once, as the last step: the OpenSSL
// context takes no more data after its final call.
class RevisionHasher {
  public:
    RevisionHasher() : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr);
    }
    void bytes(std::string_view data) { EVP_DigestUpdate(m_ctx.get(), data.data(), data.size()); }
    void byte(std::uint8_t b) { EVP_DigestUpdate(m_ctx.get(), &b, 1); }
    // Feeds the number low byte first, whatever the machine's byte order: 258 goes in as 02 01
    // followed by six zero bytes.
    void u64(std::uint64_t v) {
        unsigned char le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(v >> (8 * i));
        EVP_DigestUpdate(m_ctx.get(), le, 8);
    }
    std::array<unsigned char, 32> finish() {
        std::array<unsigned char, 32> out{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx.get(), out.data(), &len);
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

// Each value starts with a type tag, so integer 12 and text "12" hash differently. Text and blobs
// also carry their length, which keeps the neighbouring columns "ab", "c" apart from "a", "bc".
void hash_sql_value(RevisionHasher& h, const SqlValue& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) {
        h.byte(0x00);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        h.byte(0x01);
        h.u64(static_cast<std::uint64_t>(*i));
    } else if (auto* d = std::get_if<double>(&value)) {
        // Hashes the exact bit pattern, so no rounding or text formatting can hide a changed
        // number.
        std::uint64_t bits = 0;
        std::memcpy(&bits, d, sizeof bits);
        h.byte(0x02);
        h.u64(bits);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        h.byte(0x03);
        h.u64(s->size());
        h.bytes(*s);
    } else if (auto* b = std::get_if<database::Blob>(&value)) {
        h.byte(0x04);
        h.u64(b->bytes.size());
        h.bytes(std::string_view(reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size()));
    }
}

} // namespace

IndexResult<IndexFingerprint> compute_session_revision(Connection& db, std::string_view provider_id,
                                                       const std::vector<std::string_view>& tables,
                                                       std::string_view session_id) {
    if (tables.empty()) return std::unexpected("no revision for provider " + std::string(provider_id));
    // One read: every table is hashed as of the same moment.
    database::Transaction read(db);
    if (auto b = read.begin_sql(); !b) return std::unexpected(b.error().message);
    // The statements live inside this lambda, so every exit, errors included, destroys them before
    // the transaction object goes.
    auto digest = [&]() -> IndexResult<IndexFingerprint> {
        RevisionHasher h;
        h.bytes("session-search-revision-v1");
        h.bytes(provider_id);
        bool content_table_found = false;
        for (std::string_view table : tables) {
            h.bytes(table);
            auto schema = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
            if (!schema) return std::unexpected(schema.error().message);
            if (auto b = schema->bind(1, table); !b) return std::unexpected(b.error().message);
            auto row = schema->step();
            if (!row) return std::unexpected(row.error().message);
            // A missing table is not an error here; its marker byte makes the digest change once
            // the table appears.
            if (!*row) {
                h.byte(0x00);
                continue;
            }
            h.byte(0x01);
            // The table's definition is part of the digest, so an altered column changes the
            // revision even where the session has no rows.
            h.bytes(schema->text_or_empty(0));
            if (table != "session_v2") content_table_found = true;
            // Table and column names come from the fixed per-client list, never from input.
            std::string_view column = table == "session_v2" ? "id" : "session_id";
            // The fixed row order matters: the same rows read in another order would give another
            // digest.
            auto rows = db.prepare("SELECT * FROM " + std::string(table) + " WHERE " + std::string(column) +
                                   " = ?1 ORDER BY rowid");
            if (!rows) return std::unexpected(rows.error().message);
            if (auto b = rows->bind(1, session_id); !b) return std::unexpected(b.error().message);
            while (true) {
                auto next = rows->step();
                if (!next) return std::unexpected(next.error().message);
                if (!*next) break;
                h.byte(0x02);
                for (int c = 0; c < rows->column_count(); ++c) hash_sql_value(h, rows->value(c));
            }
        }
        if (!content_table_found) return std::unexpected(std::string("no content table"));
        auto d = h.finish();
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        // Packs digest bytes 0-7 and 8-15 into two numbers, the lowest index as the lowest byte;
        // the other 16 bytes are dropped. With d[7] = 0x12, the top byte of the first number
        // becomes 0x92 once the sign bit is set below.
        for (int i = 7; i >= 0; --i) {
            first = (first << 8) | d[i];
            second = (second << 8) | d[8 + i];
        }
        first |= 0x8000000000000000ULL; // negative: never equal to a file time
        return IndexFingerprint{static_cast<std::int64_t>(first), static_cast<std::int64_t>(second)};
    }();
    return digest;
}

// The database is fingerprinted once per context, before any row is read. If it changes in
// between, the revision is stored under the older fingerprint, and a later context that sees a new
// one starts with no revisions.
IndexResult<IndexFingerprint> SqliteRevisionContext::revision(std::string_view provider_id,
                                                              const std::filesystem::path& database,
                                                              std::string_view session_id,
                                                              const std::vector<std::string_view>& tables) {
    auto state = m_states.find(database);
    if (state == m_states.end()) {
        auto fingerprint = location_fingerprint(SessionDatabaseLocation{database, std::string(session_id)});
        if (!fingerprint) return std::unexpected(fingerprint.error());
        SqliteDatabaseRevisions fresh{*fingerprint, {}};
        {
            auto& cache = sqlite_revision_cache();
            std::lock_guard lock(cache.mutex);
            auto cached = cache.databases.find(database);
            if (cached != cache.databases.end() && cached->second.fingerprint == *fingerprint) fresh = cached->second;
        }
        state = m_states.emplace(database, std::move(fresh)).first;
    }
    // The table list is not part of the key, so a provider must pass the same list each time for a
    // database.
    std::pair<std::string, std::string> key{std::string(provider_id), std::string(session_id)};
    if (auto found = state->second.revisions.find(key); found != state->second.revisions.end()) return found->second;

    auto connection = m_connections.find(database);
    if (connection == m_connections.end()) {
        auto opened = Connection::open(database, database::OpenMode::ReadOnly);
        if (!opened) return std::unexpected(opened.error().message);
        connection = m_connections.emplace(database, std::move(*opened)).first;
    }
    auto computed = compute_session_revision(connection->second, provider_id, tables, session_id);
    // Failures are not remembered: the next call for this session tries again.
    if (!computed) return computed;
    ++m_computed;
    state->second.revisions.emplace(std::move(key), *computed);
    return computed;
}

// Runs once; the destructor's call after an explicit one does nothing. Make it the last use of the
// context, since states gathered afterwards would not reach the cache.
void SqliteRevisionContext::finish() {
    if (m_finished) return;
    m_finished = true;
    m_connections.clear();
    auto& cache = sqlite_revision_cache();
    std::lock_guard lock(cache.mutex);
    // Eviction drops everything at once, and a database present on both sides counts twice: 5
    // cached plus 4 here makes 9, over the limit of 8, so the cache is emptied before the merge.
    if (cache.databases.size() + m_states.size() > kRevisionCacheDatabases) cache.databases.clear();
    // Replaces the whole entry for a path, so of two contexts on one database the last to finish
    // wins.
    for (auto& [path, state] : m_states) cache.databases[path] = std::move(state);
    m_states.clear();
}

std::size_t sqlite_revision_cache_size() {
    auto& cache = sqlite_revision_cache();
    std::lock_guard lock(cache.mutex);
    return cache.databases.size();
}

void clear_sqlite_revision_cache() {
    auto& cache = sqlite_revision_cache();
    std::lock_guard lock(cache.mutex);
    cache.databases.clear();
}

} // namespace quvix::services::session::index
