#include "services/pricing/model_pricing.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/model_pricing.h"
#include "database/maintenance.h"
#include "database/usage_backfill.h"
#include "services/pricing/price_validation.h"
#include "services/pricing/pricing_file.h"

namespace quvix::services::pricing {

namespace {

using database::Connection;
using database::DatabaseHandle;
using database::ModelPricingFile;
using database::ModelPricingInfo;

constexpr std::string_view kPricingLogTarget = "quvix_lib::services::model_pricing";

std::shared_ptr<spdlog::logger> pricing_log() { return core::log::log_target(kPricingLogTarget); }

// The file lock and the file, read under it.
struct LockedPricingFile {
    PricingFileLock lock;
    ModelPricingFile file;
};

Result<LockedPricingFile> lock_and_load_pricing_file() {
    auto lock = TRY(take_model_pricing_file_lock());
    auto file = TRY(load_model_pricing_file());
    return LockedPricingFile{std::move(lock), std::move(file)};
}

enum class BackfillCause : std::uint8_t { FileSync, Batch };

void backfill_after_change(DatabaseHandle& db, BackfillCause cause) {
    auto r = database::backfill_request_log_costs(db);
    if (r) return;
    if (cause == BackfillCause::FileSync)
        pricing_log()->warn("本地模型定价同步后回填历史用量成本失败: {}", r.error().display());
    else
        pricing_log()->warn("批量更新模型定价后回填历史用量成本失败: {}", r.error().display());
}

} // namespace

Result<std::int64_t> sync_model_pricing_file(DatabaseHandle& db) {
    std::int64_t upserted = 0, deleted = 0;
    {
        auto held = TRY(lock_and_load_pricing_file());
        auto conn = TRY(db.lock());
        database::Transaction tx(conn.conn());
        TRY_VOID(tx.begin());
        for (const auto& entry : held.file.models)
            upserted += TRY(database::dao::upsert_model_pricing_row(conn.conn(), entry));
        for (const auto& id : held.file.deletedModelIds)
            deleted += TRY(database::dao::delete_model_pricing_row(conn.conn(), id));
        TRY_VOID(tx.commit());
    }
    if (upserted > 0) backfill_after_change(db, BackfillCause::FileSync);
    return upserted + deleted;
}

Result<std::int64_t> upsert_model_prices(DatabaseHandle& db, const std::vector<ModelPricingInfo>& entries,
                                         bool full_backfill) {
    if (entries.empty()) return 0;
    std::map<std::string, ModelPricingInfo> by_id;
    for (const auto& entry : entries) {
        auto valid = TRY(validate_model_pricing(entry));
        std::string id = valid.modelId;
        by_id.insert_or_assign(std::move(id), std::move(valid));
    }
    TRY(pricing::sync_model_pricing_file(db));

    std::int64_t changed = 0;
    {
        auto held = TRY(lock_and_load_pricing_file());
        std::map<std::string, ModelPricingInfo> merged;
        for (auto& model : held.file.models) {
            std::string id = model.modelId;
            merged.insert_or_assign(std::move(id), std::move(model));
        }
        for (const auto& [id, entry] : by_id) merged.insert_or_assign(id, entry);
        held.file.models.clear();
        for (auto& [id, model] : merged) held.file.models.push_back(std::move(model));
        std::erase_if(held.file.deletedModelIds, [&](const std::string& id) { return by_id.contains(id); });

        auto conn = TRY(db.lock());
        database::Transaction tx(conn.conn());
        TRY_VOID(tx.begin());
        for (const auto& [id, entry] : by_id)
            changed += TRY(database::dao::upsert_model_pricing_row(conn.conn(), entry));
        // Written before the commit: a failed write rolls the table back, and a failed commit
        // leaves the change in the file, from which the next sync applies it.
        TRY_VOID(save_model_pricing_file(held.file));
        TRY_VOID(tx.commit());
    }
    if (changed > 0) {
        if (full_backfill) {
            backfill_after_change(db, BackfillCause::Batch);
        } else {
            for (const auto& [id, entry] : by_id)
                if (auto r = backfill_request_log_costs_for_model(db, id); !r)
                    pricing_log()->warn("模型定价更新后回填历史用量成本失败 (model_id={}): {}", id,
                                        r.error().display());
        }
    }
    return changed;
}

Result<std::int64_t> upsert_model_price(DatabaseHandle& db, const ModelPricingInfo& entry) {
    return upsert_model_prices(db, {entry}, false);
}

Result<void> delete_model_price(DatabaseHandle& db, std::string_view model_id) {
    const std::string id(core::text::trim_white_space(model_id));
    if (id.empty()) return app_error_localized("usage.modelIdRequired", "模型 ID 不能为空", "Model ID is required");
    TRY(pricing::sync_model_pricing_file(db));
    auto held = TRY(lock_and_load_pricing_file());
    std::erase_if(held.file.models, [&](const ModelPricingInfo& m) { return m.modelId == id; });
    auto& deleted = held.file.deletedModelIds;
    if (std::find(deleted.begin(), deleted.end(), id) == deleted.end()) {
        deleted.push_back(id);
        std::sort(deleted.begin(), deleted.end());
    }
    auto conn = TRY(db.lock());
    database::Transaction tx(conn.conn());
    TRY_VOID(tx.begin());
    TRY(database::dao::delete_model_pricing_row(conn.conn(), id));
    TRY_VOID(save_model_pricing_file(held.file));
    return tx.commit();
}

Result<std::vector<ModelPricingInfo>> list_model_pricing(DatabaseHandle& db) {
    // The listing is the usage page's command and logs as the usage commands do.
    auto log = core::log::log_target("quvix_lib::commands::usage");
    log->info("获取模型定价列表");
    // A database from before the table's migration has nothing to seed or list: the page shows
    // an empty table rather than an error. Asked first, since the seeding would fail on it.
    if (!TRY(database::dao::model_pricing_table_exists(db))) {
        log->error("model_pricing 表不存在,可能需要重启应用以触发数据库迁移");
        return std::vector<ModelPricingInfo>{};
    }
    TRY_VOID(database::ensure_model_pricing_seeded(db));
    TRY(pricing::sync_model_pricing_file(db));
    auto rows = TRY(database::dao::list_model_pricing_rows(db));
    log->info("成功获取 {} 条模型定价数据", rows.size());
    return rows;
}

Result<ModelsDevSyncConfigResult> load_models_dev_sync_config(DatabaseHandle& db) {
    TRY(pricing::sync_model_pricing_file(db));
    auto held = TRY(lock_and_load_pricing_file());
    return ModelsDevSyncConfigResult{std::move(held.file.modelsDevSync),
                                     core::text::path_to_text(model_pricing_file_path())};
}

Result<void> store_models_dev_sync_config(DatabaseHandle& db, database::ModelsDevSyncConfig config) {
    TRY(pricing::sync_model_pricing_file(db));
    auto held = TRY(lock_and_load_pricing_file());
    held.file.modelsDevSync = normalize_models_dev_sync_config(std::move(config));
    return save_model_pricing_file(held.file);
}

Result<void> store_models_dev_sync_result(DatabaseHandle& db, std::optional<std::int64_t> synced_at,
                                          std::optional<std::string> error) {
    TRY(pricing::sync_model_pricing_file(db));
    auto held = TRY(lock_and_load_pricing_file());
    auto& sync = held.file.modelsDevSync;
    if (synced_at) sync.lastSyncAt = synced_at;
    sync.lastSyncError = std::move(error);
    sync = normalize_models_dev_sync_config(std::move(sync));
    return save_model_pricing_file(held.file);
}

Result<void> backfill_request_log_costs_for_model(DatabaseHandle& db, std::string_view model_id) {
    auto lock = TRY(db.lock_indexed());
    TRY(database::run_cost_backfill(lock.conn(), std::string(model_id)));
    return {};
}

CostStrings usage_entry_cost_strings(Connection& conn, const UsageEntryTokens& entry, UsagePriceCache& cache) {
    auto it = cache.find(entry.model);
    if (it == cache.end())
        it = cache.emplace(std::string(entry.model), database::lookup_model_prices(conn, entry.model)).first;
    if (!it->second) return {"0", "0", "0", "0", "0"};
    const auto cost =
        database::compute_request_cost(entry.counts, *it->second, database::CostDecimal::from_int(1), false);
    return {cost.input.to_string(), cost.output.to_string(), cost.cache_read.to_string(),
            cost.cache_creation.to_string(), cost.total.to_string()};
}

} // namespace quvix::services::pricing

namespace quvix::core::codec {
Json Codec<quvix::services::pricing::ModelsDevSyncConfigResult>::write(
    const quvix::services::pricing::ModelsDevSyncConfigResult& r) {
    using R = quvix::services::pricing::ModelsDevSyncConfigResult;
    static const RecordCodec<R> codec = [] {
        RecordCodec<R> c("ModelsDevSyncConfigView");
        c.required("config", &R::config).required("configPath", &R::configPath);
        return c;
    }();
    return codec.write(r);
}
} // namespace quvix::core::codec
