/*
 * Stores providers and their endpoints by id and app, and keeps the current flags and the sort
 * order. Metadata is split on writing: custom endpoints go to provider_endpoints and the rest into
 * the meta text. Only query_providers_of_app puts the two together again; the reads of a single
 * provider add no endpoint rows. Writes made of several statements run in one transaction under
 * one lock. An upsert keeps a stored row's current flag, which the mark, unmark and clear
 * functions change. Positions are unsigned in memory but signed in the table, so their range is
 * checked before a write.
 */
#include "database/dao/providers.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix::database::dao {

namespace {

// Carries a failed column read over to this layer's error type, so that TRY works on it.
template <class T> Result<T> col(const SqlResult<T>& r) {
    if (!r) return db_error(r.error());
    return *r;
}

// Drops the parse error; use it only where a broken text may pass as null.
Json lenient_json(std::string_view text) {
    auto parsed = parse_json(text);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

// NULL means the provider has no position. A negative number is refused because the cast would
// turn -1 into 18446744073709551615.
Result<std::optional<std::uint64_t>> read_sort_index(const Statement& stmt, int index) {
    auto v = TRY(col(stmt.optional_integer(index)));
    if (!v) return std::optional<std::uint64_t>();
    if (*v < 0)
        return AppError::database(fmt::format("Conversion error from type Integer at index: {}, value {}", index, *v));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*v));
}

// One row of a provider query, its columns in this order: id, name, settings_config,
// website_url, category, created_at, sort_index, notes, icon, icon_color, meta,
// in_failover_queue. Settings that are not JSON read as null and a meta that does not read as
// the metadata record as the default one: a stored row the user broke by hand still lists.
Result<Provider> read_provider_row(const Statement& stmt) {
    Provider p;
    p.id = TRY(col(stmt.text(0)));
    p.name = TRY(col(stmt.text(1)));
    // Parsed where SQLite holds it: a client's configuration of megabytes is not copied first.
    p.settingsConfig = lenient_json(TRY(col(stmt.text_view(2))));
    p.websiteUrl = TRY(col(stmt.optional_text(3)));
    p.category = TRY(col(stmt.optional_text(4)));
    p.createdAt = TRY(col(stmt.optional_integer(5)));
    p.sortIndex = TRY(read_sort_index(stmt, 6));
    p.notes = TRY(col(stmt.optional_text(7)));
    p.icon = TRY(col(stmt.optional_text(8)));
    p.iconColor = TRY(col(stmt.optional_text(9)));
    // The default takes the place of a meta that does not read, so a provider read here has its
    // meta set in either case.
    p.meta = ProviderMeta::from_text(TRY(col(stmt.text(10)))).value_or(ProviderMeta{});
    p.inFailoverQueue = TRY(col(stmt.boolean(11)));
    return p;
}

// Keeps the owner's id beside the endpoint, since the query returns the endpoints of a whole app
// mixed together.
struct ProviderEndpointRow {
    std::string provider_id;
    std::string url;
    std::optional<std::int64_t> added_at;
};

// One row of the endpoint query: provider_id, url, added_at.
Result<ProviderEndpointRow> read_provider_endpoint_row(const Statement& stmt) {
    ProviderEndpointRow row;
    row.provider_id = TRY(col(stmt.text(0)));
    row.url = TRY(col(stmt.text(1)));
    row.added_at = TRY(col(stmt.optional_integer(2)));
    return row;
}

// Only for values that passed check_sort_index_fits: a larger one would come out negative.
std::optional<std::int64_t> to_signed(const std::optional<std::uint64_t>& v) {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// Wall-clock time, so a later call can give a smaller number after the system clock was set back.
std::int64_t now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Result<ProviderList> query_providers_of_app(DatabaseHandle& db, std::string_view app) {
    // The providers are no request-log rows: a usage importer that lists them (Copilot's, even
    // without any logs to read) does not wait for the index build behind a first import.
    auto lock = TRY(db.lock_unindexed());
    ProviderList list;
    {
        // The list is read on every page view and switch: the statements are kept with the
        // connection instead of being parsed again each time. The order is taken by the rows'
        // ids alone, then each row is read by itself: sorting whole rows would copy every one
        // of them (its settings may be megabytes) into the sorter first.
        std::vector<std::int64_t> rowids;
        {
            // A provider without a position counts as 999999 and so follows those with lower ones;
            // equal positions fall back on creation time, then id. Positions 2, NULL and 0 are
            // listed as 0, 2, NULL.
            auto order = lock->prepare_cached("SELECT rowid FROM providers WHERE app_type = ?1 "
                                              "ORDER BY COALESCE(sort_index, 999999), created_at ASC, id ASC");
            if (!order) return db_error(order.error());
            if (auto r = order->bind(1, app); !r) return db_error(r.error());
            for (;;) {
                auto row = order->step();
                if (!row) return db_error(row.error());
                if (!*row) break;
                rowids.push_back(order->integer_or_zero(0));
            }
        }
        // The columns must keep the order that read_provider_row expects.
        auto stmt = lock->prepare_cached("SELECT id, name, settings_config, website_url, category, created_at, "
                                         "sort_index, notes, icon, icon_color, meta, in_failover_queue FROM providers "
                                         "WHERE rowid = ?1");
        if (!stmt) return db_error(stmt.error());
        for (const std::int64_t rowid : rowids) {
            // SQLite refuses a new binding on a statement that was stepped and not reset, so this
            // comes before the bind in each round.
            stmt->reset();
            if (auto r = stmt->bind(1, rowid); !r) return db_error(r.error());
            auto row = stmt->step();
            if (!row) return db_error(row.error());
            // An id whose row is no longer found is left out instead of failing the list.
            if (!*row) continue;
            Provider p = TRY(read_provider_row(*stmt));
            std::string id = p.id;
            list.emplace_back(std::move(id), std::move(p));
        }
        // The cached statement outlives this block. The reset ends the read of the last row before
        // the endpoints are queried.
        stmt->reset();
    }
    if (list.empty()) return list;

    // The join on id and app leaves out endpoint rows that have no provider in the table.
    auto stmt = lock->prepare_cached("SELECT e.provider_id, e.url, e.added_at FROM provider_endpoints e "
                                     "INNER JOIN providers p ON p.id = e.provider_id AND p.app_type = e.app_type "
                                     "WHERE e.app_type = ?1 ORDER BY e.added_at ASC, e.url ASC");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        ProviderEndpointRow endpoint = TRY(read_provider_endpoint_row(*stmt));
        // The list is in display order and not keyed, so the owner is searched for; the first
        // provider with that id takes the endpoint.
        for (auto& [id, provider] : list) {
            if (id != endpoint.provider_id) continue;
            if (!provider.meta) provider.meta = ProviderMeta{};
            // An endpoint already read from the meta text under this url is overwritten by the
            // table's row. The query brings no time of last use, so that stays empty, and a NULL
            // added_at becomes 0.
            provider.meta->custom_endpoints[endpoint.url] =
                CustomEndpoint{endpoint.url, endpoint.added_at.value_or(0), std::nullopt};
            break;
        }
    }
    return list;
}

// The result lacks the rows of provider_endpoints. Writing it back with ReplaceEndpoints::Yes
// would delete the stored endpoints and insert just those the meta text holds, so a change to such
// a provider needs No.
Result<std::optional<Provider>> query_provider_by_id(DatabaseHandle& db, std::string_view id, std::string_view app) {
    auto lock = TRY(db.lock());
    auto stmt =
        lock->prepare("SELECT id, name, settings_config, website_url, category, created_at, sort_index, notes, "
                      "icon, icon_color, meta, in_failover_queue FROM providers WHERE id = ?1 AND app_type = ?2");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind_all(id, app); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<Provider>();
    return std::optional<Provider>(TRY(read_provider_row(*stmt)));
}

// For membership tests: the set has no order, and no settings are read or parsed to build it.
Result<std::unordered_set<std::string>> query_provider_ids_of_app(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT id FROM providers WHERE app_type = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    std::unordered_set<std::string> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        ids.insert(TRY(col(stmt->text(0))));
    }
    return ids;
}

// The column is a signed 64-bit integer. 9223372036854775807 passes; one more would wrap to a
// negative number, which read_sort_index then refuses on every later read.
Result<void> check_sort_index_fits(const std::optional<std::uint64_t>& sort_index) {
    if (sort_index && *sort_index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return AppError::database("sortIndex out of range");
    return {};
}

// Updates the row if it exists and inserts it otherwise. On an update, is_current and
// in_failover_queue come from the stored row, whatever `provider` says, so saving an edited
// provider does not change its standing.
Result<void> upsert_provider_row(DatabaseHandle& db, std::string_view app, const Provider& provider,
                                 ReplaceEndpoints replace_endpoints) {
    // Checked ahead of the lock and the transaction, so a refused position touches nothing.
    TRY_VOID(check_sort_index_fits(provider.sortIndex));
    auto lock = TRY(db.lock());
    Connection& conn = lock.conn();
    Transaction tx(conn);
    TRY_VOID(tx.begin());

    ProviderMeta meta = provider.meta.value_or(ProviderMeta{});
    // Taken out before the meta is turned into text, so the endpoints are not stored a second time
    // inside it.
    auto endpoints = std::move(meta.custom_endpoints);
    meta.custom_endpoints.clear();
    std::string meta_text = to_json_compact(meta.to_json());

    // What the update needs from the old row: the two flags to carry over, and the meta text to
    // compare with.
    struct Stored {
        std::int64_t is_current = 0;
        std::int64_t in_failover_queue = 0;
        std::string meta;
    };
    std::optional<Stored> stored;
    if (auto stmt =
            conn.prepare("SELECT is_current, in_failover_queue, meta FROM providers WHERE id = ?1 AND app_type = ?2");
        stmt && stmt->bind_all(provider.id, app)) {
        // A failed look-up counts as a missing row.
        if (auto row = stmt->step(); row && *row) {
            auto current = stmt->integer(0);
            auto queued = stmt->integer(1);
            auto stored_meta = stmt->text(2);
            if (current && queued && stored_meta) stored = Stored{*current, *queued, *stored_meta};
        }
    }

    const std::string settings_text = to_json_compact(provider.settingsConfig);
    // Stores the map's key as the url; the time of last use is not written. Both branches below
    // call it, the update only after its DELETE has emptied the provider's endpoints.
    auto insert_endpoints = [&]() -> Result<void> {
        for (const auto& [url, e] : endpoints) {
            auto r = conn.execute(
                "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)",
                provider.id, app, url, e.addedAt);
            if (!r) return db_error(r.error());
        }
        return {};
    };

    if (stored) {
        // A meta equal to the stored one as JSON keeps the stored text, so an unchanged
        // record writes nothing (and raises no change notice).
        if (stored->meta != meta_text) {
            // The objects of nlohmann::json sort their keys, so {"a":1,"b":2} and {"b":2,"a":1}
            // compare equal here although their texts differ. If either text does not parse, the
            // new one is written.
            auto old_value = parse_json(stored->meta);
            auto new_value = parse_json(meta_text);
            if (old_value && new_value && nlohmann::json(*old_value) == nlohmann::json(*new_value))
                meta_text = stored->meta;
        }
        // IS NOT is the comparison that understands NULL: two NULLs are equal, and NULL differs
        // from a value, where != would yield NULL and miss the change. When no column differs, the
        // WHERE matches no row; zero changed rows is therefore a success here.
        auto r = conn.execute(
            "UPDATE providers SET name = ?1, settings_config = ?2, website_url = ?3, category = ?4, created_at = ?5, "
            "sort_index = ?6, notes = ?7, icon = ?8, icon_color = ?9, meta = ?10, is_current = ?11, "
            "in_failover_queue = ?12 WHERE id = ?13 AND app_type = ?14 AND (name IS NOT ?1 OR settings_config IS NOT "
            "?2 OR website_url IS NOT ?3 OR category IS NOT ?4 OR created_at IS NOT ?5 OR sort_index IS NOT ?6 OR "
            "notes IS NOT ?7 OR icon IS NOT ?8 OR icon_color IS NOT ?9 OR meta IS NOT ?10 OR is_current IS NOT ?11 "
            "OR in_failover_queue IS NOT ?12)",
            provider.name, settings_text, provider.websiteUrl, provider.category, provider.createdAt,
            to_signed(provider.sortIndex), provider.notes, provider.icon, provider.iconColor, meta_text,
            stored->is_current, stored->in_failover_queue, provider.id, app);
        if (!r) return db_error(r.error());
        // With No, the stored endpoints stay and those given in `provider` are ignored.
        if (replace_endpoints == ReplaceEndpoints::Yes) {
            if (auto d = conn.execute("DELETE FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2",
                                      provider.id, app);
                !d)
                return db_error(d.error());
            TRY_VOID(insert_endpoints());
        }
    } else {
        // A new provider starts out not current, whoever asks, and takes its queue flag from the
        // record. Its endpoints are inserted for both values of replace_endpoints, since there are
        // none to preserve.
        auto r = conn.execute(
            "INSERT INTO providers (id, app_type, name, settings_config, website_url, category, created_at, "
            "sort_index, notes, icon, icon_color, meta, is_current, in_failover_queue) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            provider.id, app, provider.name, settings_text, provider.websiteUrl, provider.category, provider.createdAt,
            to_signed(provider.sortIndex), provider.notes, provider.icon, provider.iconColor, meta_text,
            std::int64_t{0}, provider.inFailoverQueue);
        if (!r) return db_error(r.error());
        TRY_VOID(insert_endpoints());
    }
    // Commits the provider and its endpoints together: an endpoint that fails to insert keeps the
    // provider's change from being committed too.
    return tx.commit();
}

// Names the providers table alone. An endpoint row that stayed behind would be dropped by the join
// in query_providers_of_app. Deleting an unknown id succeeds.
Result<void> delete_provider_row(DatabaseHandle& db, std::string_view app, std::string_view id) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("DELETE FROM providers WHERE id = ?1 AND app_type = ?2", id, app); !r)
        return db_error(r.error());
    return {};
}

// Touches this one column, so a client's settings can be saved without reading the provider first.
// It does not compare with the stored text, and an unknown id is no error.
Result<void> update_provider_settings_config(DatabaseHandle& db, std::string_view app, std::string_view id,
                                             const Json& settings) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3",
                               to_json_compact(settings), id, app);
        !r)
        return db_error(r.error());
    return {};
}

// A plain INSERT: a url that the table's constraints refuse comes back as an error and does not
// replace the stored row or its time.
Result<void> insert_provider_endpoint(DatabaseHandle& db, std::string_view app, std::string_view provider_id,
                                      std::string_view url) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute(
            "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)",
            provider_id, app, url, now_millis());
        !r)
        return db_error(r.error());
    return {};
}

// The url is compared as text, without normalising, so a trailing slash makes it a different
// endpoint. No match is still a success.
Result<void> delete_provider_endpoint(DatabaseHandle& db, std::string_view app, std::string_view provider_id,
                                      std::string_view url) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("DELETE FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2 AND url = ?3",
                               provider_id, app, url);
        !r)
        return db_error(r.error());
    return {};
}

// ---- current flags and sort order ---------------------------------------------------------

Result<void> mark_provider_current(DatabaseHandle& db, std::string_view app, std::string_view id) {
    auto lock = TRY(db.lock());
    // Clearing and setting share a transaction, so the state in between, with no current provider,
    // is not committed by itself.
    Transaction tx(lock.conn());
    TRY_VOID(tx.begin());
    if (auto r = lock->execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1", app); !r)
        return db_error(r.error());
    // The count is not checked: an id the app does not have leaves the app without a current
    // provider.
    if (auto r = lock->execute("UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2", id, app); !r)
        return db_error(r.error());
    return tx.commit();
}

// Clears the flag in all categories of the app at once.
Result<void> clear_current_provider_flag(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1", app); !r)
        return db_error(r.error());
    return {};
}

Result<std::optional<std::string>> query_current_provider_id(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    // Where flags are kept per category, several providers of an app can be current. Which one
    // this returns is then not defined; query_current_provider_ids gives them all.
    auto stmt = lock->prepare("SELECT id FROM providers WHERE app_type = ?1 AND is_current = 1 LIMIT 1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(TRY(col(stmt->text(0))));
}

Result<std::vector<std::string>> query_current_provider_ids(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT id FROM providers WHERE app_type = ?1 AND is_current = 1 ORDER BY id");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    std::vector<std::string> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        ids.push_back(TRY(col(stmt->text(0))));
    }
    return ids;
}

// Moves the flag within one category and leaves the app's other categories alone, apart from the
// sibling pair below. The clearing comes first, because it would also wipe the flag of the
// provider being chosen.
Result<void> mark_provider_current_in_category(DatabaseHandle& db, std::string_view app, std::string_view id,
                                               std::string_view category) {
    auto lock = TRY(db.lock());
    Transaction tx(lock.conn());
    TRY_VOID(tx.begin());
    auto clear = [&](std::string_view cat) -> Result<void> {
        if (auto r =
                lock->execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1 AND category = ?2", app, cat);
            !r)
            return db_error(r.error());
        return {};
    };
    TRY_VOID(clear(category));
    // OMO and OMO Slim are siblings: at most one provider across both is current.
    if (category == "omo")
        TRY_VOID(clear("omo-slim"));
    else if (category == "omo-slim")
        TRY_VOID(clear("omo"));
    // The category is part of the match, so an id stored under another category changes no row and
    // is reported as not found.
    auto changed = lock->execute(
        "UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2 AND category = ?3", id, app, category);
    if (!changed) return db_error(changed.error());
    // Returns before the commit, so the flags cleared above are not lost to a wrong id.
    if (*changed != 1)
        return AppError::database(
            fmt::format("Failed to set {} provider current: provider '{}' not found in app '{}'", category, id, app));
    return tx.commit();
}

// Chooses no successor: if this provider was the current one, its category is left without one.
Result<void> unmark_provider_current_in_category(DatabaseHandle& db, std::string_view app, std::string_view id,
                                                 std::string_view category) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("UPDATE providers SET is_current = 0 WHERE id = ?1 AND app_type = ?2 AND category = ?3",
                               id, app, category);
        !r)
        return db_error(r.error());
    return {};
}

Result<bool> is_provider_current_in_category(DatabaseHandle& db, std::string_view app, std::string_view id,
                                             std::string_view category) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT is_current FROM providers WHERE id = ?1 AND app_type = ?2 AND category = ?3");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind_all(id, app, category); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    // An unknown id, or a provider of another category, is simply not current.
    if (!*row) return false;
    return TRY(col(stmt->boolean(0)));
}

// Stricter than the list: settings or meta that do not parse are an error naming the category and
// the provider. The website, icon, queue flag and endpoint rows are not read and keep their
// defaults, so the result is not a complete record to save again.
Result<std::optional<Provider>> query_current_provider_in_category(DatabaseHandle& db, std::string_view app,
                                                                   std::string_view category) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT id, name, settings_config, category, created_at, sort_index, notes, meta "
                              "FROM providers WHERE app_type = ?1 AND category = ?2 AND is_current = 1 LIMIT 1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind_all(app, category); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<Provider>();
    Provider p;
    p.id = TRY(col(stmt->text(0)));
    p.name = TRY(col(stmt->text(1)));
    auto settings = parse_json(TRY(col(stmt->text(2))));
    if (!settings)
        return AppError::database(fmt::format("Failed to parse {} provider settings_config (provider_id={}): {}",
                                              category, p.id, settings.error().text()));
    p.settingsConfig = std::move(*settings);
    // Equal to column 3 by the WHERE clause, so that column is skipped and the reading goes on at
    // 4.
    p.category = std::string(category);
    p.createdAt = TRY(col(stmt->optional_integer(4)));
    p.sortIndex = TRY(read_sort_index(*stmt, 5));
    p.notes = TRY(col(stmt->optional_text(6)));
    std::string meta_text = TRY(col(stmt->text(7)));
    // Blank text is no JSON and would fail the parse below; it stands for metadata with nothing
    // set.
    if (core::text::trim_white_space(meta_text).empty()) {
        p.meta = ProviderMeta{};
    } else {
        // Read from the text itself: the cause names the bad key, and a key given twice is seen.
        auto meta = core::codec::read_provider_meta_text(meta_text);
        if (!meta)
            return AppError::database(fmt::format("Failed to parse {} provider meta (provider_id={}): {}", category,
                                                  p.id, meta.error().text()));
        p.meta = std::move(*meta);
    }
    return std::optional<Provider>(std::move(p));
}

// One above the highest position, so gaps are not filled: 0, 1 and 5 give 6.
Result<std::int64_t> next_provider_sort_index(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT MAX(sort_index) FROM providers WHERE app_type = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::int64_t{0};
    // MAX over no rows still returns a row, holding NULL. An app without providers and one whose
    // providers have no position both arrive here with nothing, and start at 0.
    auto max = TRY(col(stmt->optional_integer(0)));
    if (!max) return std::int64_t{0};
    // A provider already at the last position the column holds leaves no next one.
    if (*max == std::numeric_limits<std::int64_t>::max()) return AppError::database("sortIndex out of range");
    return *max + 1;
}

Result<void> update_provider_sort_indexes(DatabaseHandle& db, std::string_view app,
                                          const std::vector<quvix::ProviderSortUpdate>& updates) {
    // The whole batch is checked before the first write, so one position out of range refuses all
    // of it.
    for (const auto& u : updates) TRY_VOID(check_sort_index_fits(u.sortIndex));
    auto lock = TRY(db.lock());
    Transaction tx(lock.conn());
    TRY_VOID(tx.begin());
    // An id the app does not have changes no row and does not stop the rest. If an id comes twice,
    // the later position stands.
    for (const auto& u : updates) {
        if (auto r = lock->execute("UPDATE providers SET sort_index = ?1 WHERE id = ?2 AND app_type = ?3",
                                   static_cast<std::int64_t>(u.sortIndex), u.id, app);
            !r)
            return db_error(r.error());
    }
    return tx.commit();
}

Result<bool> app_has_providers(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    // EXISTS returns a row whether or not it finds a provider, and stops at the first one, so
    // large settings are not read.
    auto stmt = lock->prepare("SELECT EXISTS(SELECT 1 FROM providers WHERE app_type = ?1)");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    return TRY(col(stmt->boolean(0)));
}

Result<bool> providers_table_is_empty(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT EXISTS(SELECT 1 FROM providers)");
    if (!stmt) return db_error(stmt.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    // EXISTS answers whether there is a row, hence the negation. Providers of all apps count.
    return !TRY(col(stmt->boolean(0)));
}

} // namespace quvix::database::dao
