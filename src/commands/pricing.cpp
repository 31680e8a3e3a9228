#include "commands/pricing.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/dispatch.h"
#include "core/log/logging.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "services/pricing/exchange_rates.h"
#include "services/pricing/model_pricing.h"
#include "services/pricing/models_dev.h"

namespace quvix::commands {

namespace {

using database::ModelPricingInfo;

// Runs a pricing body on the blocking pool against the open database. A body that ends
// abnormally answers the usage page's fixed prefix with the cause.
template <class F> app::CommandOutcome with_pricing_database(app::CommandContext& ctx, F&& body) {
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    try {
        return app::to_outcome(app::run_blocking(ctx.app, [&] { return body(**db); }));
    } catch (const std::exception& e) {
        return app::fail_with(AppError::message(fmt::format("用量查询任务失败: {}", e.what())));
    }
}

app::CommandOutcome update_model_pricing(app::CommandContext& ctx) {
    ModelPricingInfo entry;
    std::pair<const char*, std::string*> fields[] = {{"modelId", &entry.modelId},
                                                     {"displayName", &entry.displayName},
                                                     {"inputCost", &entry.inputCostPerMillion},
                                                     {"outputCost", &entry.outputCostPerMillion},
                                                     {"cacheReadCost", &entry.cacheReadCostPerMillion},
                                                     {"cacheCreationCost", &entry.cacheCreationCostPerMillion}};
    for (auto& [key, field] : fields) {
        auto value = ctx.args().get<std::string>(key);
        if (!value) return app::fail_with(value.error());
        *field = std::move(*value);
    }
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) -> Result<void> {
        TRY(services::pricing::upsert_model_price(db, entry));
        return {};
    });
}

app::CommandOutcome update_model_pricing_batch(app::CommandContext& ctx) {
    auto entries = ctx.args().get<std::vector<ModelPricingInfo>>("entries");
    if (!entries) return app::fail_with(entries.error());
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) -> Result<std::uint64_t> {
        return static_cast<std::uint64_t>(TRY(services::pricing::upsert_model_prices(db, *entries, true)));
    });
}

app::CommandOutcome delete_model_pricing(app::CommandContext& ctx) {
    auto model_id = ctx.args().get<std::string>("modelId");
    if (!model_id) return app::fail_with(model_id.error());
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) -> Result<void> {
        TRY_VOID(services::pricing::delete_model_price(db, *model_id));
        core::log::log_target("quvix_lib::commands::usage")->info("已删除模型定价: {}", *model_id);
        return {};
    });
}

app::CommandOutcome record_models_dev_sync_result(app::CommandContext& ctx) {
    auto synced_at = ctx.args().get_optional<std::int64_t>("syncedAt");
    if (!synced_at) return app::fail_with(synced_at.error());
    auto error = ctx.args().get_optional<std::string>("error");
    if (!error) return app::fail_with(error.error());
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) {
        return services::pricing::store_models_dev_sync_result(db, *synced_at, std::move(*error));
    });
}

} // namespace

void register_pricing_commands(app::CommandTable& table) {
    table.add({"get_model_pricing", app::CommandKind::Task, app::CommandInput::Read, [](app::CommandContext& ctx) {
                   return with_pricing_database(
                       ctx, [](database::DatabaseHandle& db) { return services::pricing::list_model_pricing(db); });
               }});
    table.add({"update_model_pricing", app::CommandKind::Task, app::CommandInput::Read, update_model_pricing});
    table.add(
        {"update_model_pricing_batch", app::CommandKind::Task, app::CommandInput::Read, update_model_pricing_batch});
    table.add({"delete_model_pricing", app::CommandKind::Task, app::CommandInput::Read, delete_model_pricing});
    table.add(
        {"get_models_dev_sync_config", app::CommandKind::Task, app::CommandInput::Read, [](app::CommandContext& ctx) {
             return with_pricing_database(
                 ctx, [](database::DatabaseHandle& db) { return services::pricing::load_models_dev_sync_config(db); });
         }});
    table.add({"save_models_dev_sync_config", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto config = ctx.args().get<database::ModelsDevSyncConfig>("config");
                   if (!config) return app::fail_with(config.error());
                   return with_pricing_database(ctx, [&](database::DatabaseHandle& db) {
                       return services::pricing::store_models_dev_sync_config(db, std::move(*config));
                   });
               }});
    table.add({"record_models_dev_sync_result", app::CommandKind::Task, app::CommandInput::Read,
               record_models_dev_sync_result});
    table.add({"fetch_models_dev", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext&) -> app::CommandOutcome {
                   auto catalogue = services::pricing::fetch_models_dev(
                       network::get_shared_http_client(), network::vendor_endpoints().models_dev_catalogue);
                   if (!catalogue) return std::unexpected(Json(catalogue.error()));
                   return Json(std::move(*catalogue));
               }});
    table.add({"fetch_exchange_rates", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext&) -> app::CommandOutcome {
                   return app::to_outcome(services::pricing::fetch_exchange_rates(
                       network::get_shared_http_client(), services::pricing::default_rate_sources()));
               }});
}

} // namespace quvix::commands
