/*
 * Adds the built-in provider rows that a database lacks, and detaches stored Codex providers from
 * accounts that were signed out. Seeding goes through the general provider functions: look the id
 * up, take the next sort position, build a Provider from the table entry, write it. Those
 * functions lock the database one by one, so the seeding code holds no lock of its own around
 * them. The unbinding works on the connection directly instead, under one lock and one
 * transaction, so that its rows change together.
 */
#include "database/dao/official_seeds.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/log.h"

namespace quvix::database::dao {

// An entry is found by id and app together, and inserted in this order. The ids end up in stored
// rows and are compared later to tell official providers from the user's own, so a changed id
// makes the old row count as non-official. The settings text is parsed only when a row is built;
// text that is not JSON fails that insertion.
const std::array<OfficialProviderSeed, 5> OFFICIAL_PROVIDER_SEEDS = {{
    {"claude-official", AppType::Claude, "Claude Official", "https://www.anthropic.com/claude-code", "anthropic",
     "#D4915D", R"({"env":{}})"},
    {"claude-desktop-official", AppType::ClaudeDesktop, "Claude Desktop Official", "https://claude.ai/download",
     "anthropic", "#D4915D", R"({"env":{}})"},
    {"codex-official", AppType::Codex, "OpenAI Official", "https://chatgpt.com/codex", "openai", "#00A67E",
     R"({"auth":{},"config":""})"},
    {"gemini-official", AppType::Gemini, "Google Official", "https://ai.google.dev/", "gemini", "#4285F4",
     R"({"env":{},"config":{}})"},
    {"grokbuild-official", AppType::Grokbuild, "Grok Official", "https://x.ai/grok", "grok", "currentColor",
     R"({"config":""})"},
}};

namespace {

constexpr std::string_view kProvidersTarget = "quvix_lib::database::dao::providers";

std::int64_t seed_now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Places the new provider behind the others of its app: with a highest stored position of 4 it
// gets 5, and an app without positions starts at 0. The position is read from the database now, so
// each seed must be written before the next one of the same app is built.
Result<Provider> build_seed_provider(DatabaseHandle& db, const OfficialProviderSeed& seed, std::int64_t created_at) {
    const std::string_view app = app_type_as_str(seed.app);
    std::int64_t sort_index = TRY(next_provider_sort_index(db, app));
    auto settings = parse_json(seed.settings_json);
    if (!settings)
        return AppError::database(fmt::format("Seed JSON parse failed for {}: {}", seed.id, settings.error().text()));
    Provider p;
    p.id = std::string(seed.id);
    p.name = std::string(seed.name);
    p.settingsConfig = std::move(*settings);
    p.websiteUrl = std::string(seed.website);
    p.category = "official";
    p.createdAt = created_at;
    p.sortIndex = static_cast<std::uint64_t>(sort_index);
    p.icon = std::string(seed.icon);
    p.iconColor = std::string(seed.icon_color);
    return p;
}

// Whether a Codex provider bound to a Codex sign-in account counts as the official
// Codex sign-in provider.
bool bound_codex_provider_is_official(const Json& settings) {
    if (!settings.is_object()) return false;
    auto auth = settings.find("auth");
    if (auth == settings.end() || !auth->is_object()) return false;
    // A missing or null config passes, as does text; an object, list or number does not.
    auto config = settings.find("config");
    if (config != settings.end() && !config->is_null() && !config->is_string()) return false;
    // A non-blank address under one of these spellings points the provider at an endpoint of its
    // own. Blank text and values that are not strings are passed over.
    for (const char* key : {"baseUrl", "baseURL", "base_url"}) {
        auto v = settings.find(key);
        if (v != settings.end() && v->is_string() && !core::text::trim_white_space(v->get<std::string>()).empty())
            return false;
    }
    if (config != settings.end() && config->is_string()) {
        try {
            // Codex reads the name trimmed, and a blank one as "openai".
            toml::table table = toml::parse(config->get<std::string>());
            // A missing name, or one that is not a string, gives no value here and leaves the
            // provider official. So " openai " and "" pass, while "custom" does not.
            if (auto provider = table["model_provider"].value<std::string>()) {
                const std::string_view named = core::text::trim_white_space(*provider);
                if (!named.empty() && named != "openai") return false;
            }
        } catch (const toml::parse_error&) {
            // Unreadable TOML names no other model provider.
        }
    }
    return true;
}

// Holds the JSON columns as raw text, so a row bound to some other account is skipped without
// being parsed.
struct ManagedCodexProviderRow {
    std::string id, meta, settings;
    std::optional<std::string> category, account;
};

// One row of the query of the Codex providers bound to a managed account: id, meta,
// settings_config, category and the trimmed account id of the binding.
Result<ManagedCodexProviderRow> read_managed_codex_provider_row(const Statement& stmt) {
    // The columns are read by position and must keep the order of the SELECT in
    // unbind_codex_managed_account_providers.
    auto id = stmt.text(0);
    auto meta = stmt.text(1);
    auto settings = stmt.text(2);
    auto category = stmt.optional_text(3);
    auto account = stmt.optional_text(4);
    if (!id) return db_error(id.error());
    if (!meta) return db_error(meta.error());
    if (!settings) return db_error(settings.error());
    if (!category) return db_error(category.error());
    if (!account) return db_error(account.error());
    return ManagedCodexProviderRow{*id, *meta, *settings, *category, *account};
}

} // namespace

// Looks at the id alone: an official id counts as official under whichever app it is stored.
bool is_official_seed_id(std::string_view id) {
    for (const auto& seed : OFFICIAL_PROVIDER_SEEDS)
        if (seed.id == id) return true;
    return false;
}

// Stops at the first id outside the seed table. An app without rows answers false, just like one
// that holds only official providers.
Result<bool> app_has_non_official_providers(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT id FROM providers WHERE app_type = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) return false;
        auto id = stmt->text(0);
        if (!id) return db_error(id.error());
        if (!is_official_seed_id(*id)) return true;
    }
}

Result<bool> ensure_official_provider_seed(DatabaseHandle& db, std::string_view seed_id, AppType app) {
    // Id and app must match in the same entry: "codex-official" asked for with AppType::Claude is
    // an error, not an insertion.
    const OfficialProviderSeed* seed = nullptr;
    for (const auto& s : OFFICIAL_PROVIDER_SEEDS)
        if (s.id == seed_id && s.app == app) seed = &s;
    if (!seed)
        return AppError::database(
            fmt::format("unknown official seed: id={}, app_type={}", seed_id, app_type_as_str(app)));
    // An existing row is left as it stands, with whatever the user changed in it.
    if (TRY(query_provider_by_id(db, seed_id, app_type_as_str(app)))) return false;
    Provider p = TRY(build_seed_provider(db, *seed, seed_now_millis()));
    TRY_VOID(upsert_provider_row(db, app_type_as_str(app), p, ReplaceEndpoints::No));
    return true;
}

Result<std::int64_t> seed_official_providers(DatabaseHandle& db) {
    // A flag that cannot be read falls through to seeding, which does no harm to stored rows
    // because the look-up by id below skips them.
    if (auto seeded = read_bool_setting(db, "official_providers_seeded"); seeded && *seeded) return std::int64_t{0};
    // Taken once, so the rows of one pass share their creation time.
    const std::int64_t created_at = seed_now_millis();
    std::int64_t inserted = 0;
    for (const auto& seed : OFFICIAL_PROVIDER_SEEDS) {
        const std::string_view app = app_type_as_str(seed.app);
        if (TRY(query_provider_by_id(db, seed.id, app))) continue;
        Provider p = TRY(build_seed_provider(db, seed, created_at));
        TRY_VOID(upsert_provider_row(db, app, p, ReplaceEndpoints::No));
        log::info(kProvidersTarget, "✓ Seeded official provider: {} ({})", seed.name, app);
        ++inserted;
    }
    // Written last: a failure above returns with the flag unset, and the next call inserts just
    // the seeds still absent. Once it is set, a seed the user deleted is not brought back here.
    TRY_VOID(write_setting(db, "official_providers_seeded", "true"));
    return inserted;
}

Result<std::vector<std::string>> unbind_codex_managed_account_providers(DatabaseHandle& db,
                                                                        const std::vector<std::string>& account_ids) {
    std::vector<std::string> rewritten;
    // Without accounts, neither the lock nor a transaction is taken.
    if (account_ids.empty()) return rewritten;
    std::vector<std::string> wanted;
    // The query trims the stored account id too, so " a1 " and "a1" are the same account.
    for (const auto& id : account_ids) wanted.emplace_back(core::text::trim_white_space(id));

    auto lock = TRY(db.lock());
    Connection& conn = lock.conn();
    Transaction tx(conn);
    TRY_VOID(tx.begin());

    // All rows are collected and the statement's scope is left before the first UPDATE, so the
    // table is not changed under a query still reading it.
    std::vector<ManagedCodexProviderRow> rows;
    {
        // Run at every sign-out and account removal: kept with the connection.
        auto stmt = conn.prepare_cached(
            "SELECT id, meta, settings_config, category, trim(json_extract(meta, '$.authBinding.accountId')) "
            "FROM providers WHERE app_type = 'codex' AND json_extract(meta, '$.authBinding.source') = "
            "'managed_account' AND json_extract(meta, '$.authBinding.authProvider') = 'codex_oauth' ORDER BY id");
        if (!stmt) return db_error(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error(row.error());
            if (!*row) break;
            rows.push_back(TRY(read_managed_codex_provider_row(*stmt)));
        }
    }

    for (auto& row : rows) {
        // A binding without an account id reads as null here and stays as it is.
        if (!row.account || std::find(wanted.begin(), wanted.end(), *row.account) == wanted.end()) continue;
        auto meta = parse_json(row.meta);
        if (!meta) return AppError::database(fmt::format("供应商 {} 配置无效: {}", row.id, meta.error().text()));
        auto settings = parse_json(row.settings);
        if (!settings)
            return AppError::database(fmt::format("供应商 {} 配置无效: {}", row.id, settings.error().text()));
        // The record read here is thrown away; the call only checks that the meta fits it. The
        // edit below is made on the JSON itself, so the other keys keep their stored form.
        if (auto read = core::codec::read_provider_meta(*meta); !read)
            return AppError::database(fmt::format("供应商 {} 配置无效: {}", row.id, read.error().message));
        // Must come before auth is replaced below: a missing auth, or one that is no object, means
        // "not official", and the empty object would hide that. A category already stored is kept.
        if (!row.category && bound_codex_provider_is_official(*settings)) row.category = "official";
        if (!meta->is_object()) return AppError::config(fmt::format("供应商 {} 的 meta 必须是对象", row.id));
        meta->erase("authBinding");
        if (!settings->is_object())
            return AppError::config(fmt::format("供应商 {} 的 settings_config 必须是对象", row.id));
        (*settings)["auth"] = Json::object();
        auto r = conn.execute("UPDATE providers SET meta = ?1, settings_config = ?2, category = ?3 "
                              "WHERE app_type = 'codex' AND id = ?4",
                              to_json_compact(*meta), to_json_compact(*settings), row.category, row.id);
        if (!r) return db_error(r.error());
        rewritten.push_back(row.id);
    }
    // An error on one row returns before this point, so the rows rewritten earlier in the loop are
    // not committed either.
    TRY_VOID(tx.commit());
    return rewritten;
}

} // namespace quvix::database::dao
