#include "commands/pricing.h"

#include <spdlog/spdlog.h>

#include "app/dispatch.h"
#include "core/log/logging.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "services/pricing/exchange_rates.h"
#include "services/pricing/model_pricing.h"
#include "services/pricing/models_dev.h"

namespace quvix {

namespace {

using database::ModelPricingInfo;

// Runs a pricing body on the blocking pool against the open database.
template <class F> CommandOutcome with_pricing_database(CommandContext& ctx, F&& body) {
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    return to_outcome(run_blocking(ctx.app, [&] { return body(**db); }));
}

CommandOutcome update_model_pricing(CommandContext& ctx) {
    ModelPricingInfo entry;
    std::pair<const char*, std::string*> fields[] = {{"modelId", &entry.modelId},
                                                     {"displayName", &entry.displayName},
                                                     {"inputCost", &entry.inputCostPerMillion},
                                                     {"outputCost", &entry.outputCostPerMillion},
                                                     {"cacheReadCost", &entry.cacheReadCostPerMillion},
                                                     {"cacheCreationCost", &entry.cacheCreationCostPerMillion}};
    for (auto& [key, field] : fields) {
        auto value = ctx.args().get<std::string>(key);
        if (!value) return fail_with(value.error());
        *field = std::move(*value);
    }
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) -> Result<void> {
        TRY(services::pricing::upsert_model_price(db, entry));
        return {};
    });
}

CommandOutcome update_model_pricing_batch(CommandContext& ctx) {
    auto entries = ctx.args().get<std::vector<ModelPricingInfo>>("entries");
    if (!entries) return fail_with(entries.error());
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) -> Result<std::uint64_t> {
        return static_cast<std::uint64_t>(TRY(services::pricing::upsert_model_prices(db, *entries, true)));
    });
}

CommandOutcome delete_model_pricing(CommandContext& ctx) {
    auto model_id = ctx.args().get<std::string>("modelId");
    if (!model_id) return fail_with(model_id.error());
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) -> Result<void> {
        TRY_VOID(services::pricing::delete_model_price(db, *model_id));
        shell::log_target("quvix_lib::commands::usage")->info("已删除模型定价: {}", *model_id);
        return {};
    });
}

CommandOutcome record_models_dev_sync_result(CommandContext& ctx) {
    auto synced_at = ctx.args().get_optional<std::int64_t>("syncedAt");
    if (!synced_at) return fail_with(synced_at.error());
    auto error = ctx.args().get_optional<std::string>("error");
    if (!error) return fail_with(error.error());
    return with_pricing_database(ctx, [&](database::DatabaseHandle& db) {
        return services::pricing::store_models_dev_sync_result(db, *synced_at, std::move(*error));
    });
}

} // namespace

void register_pricing_commands(CommandTable& table) {
    table.add({"get_model_pricing", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) {
                   return with_pricing_database(
                       ctx, [](database::DatabaseHandle& db) { return services::pricing::list_model_pricing(db); });
               }});
    table.add({"update_model_pricing", CommandKind::Task, CommandInput::Read, update_model_pricing});
    table.add({"update_model_pricing_batch", CommandKind::Task, CommandInput::Read, update_model_pricing_batch});
    table.add({"delete_model_pricing", CommandKind::Task, CommandInput::Read, delete_model_pricing});
    table.add({"get_models_dev_sync_config", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) {
                   return with_pricing_database(ctx, [](database::DatabaseHandle& db) {
                       return services::pricing::load_models_dev_sync_config(db);
                   });
               }});
    table.add({"save_models_dev_sync_config", CommandKind::Task, CommandInput::Read,
               [](CommandContext& ctx) -> CommandOutcome {
                   auto config = ctx.args().get<database::ModelsDevSyncConfig>("config");
                   if (!config) return fail_with(config.error());
                   return with_pricing_database(ctx, [&](database::DatabaseHandle& db) {
                       return services::pricing::store_models_dev_sync_config(db, std::move(*config));
                   });
               }});
    table.add({"record_models_dev_sync_result", CommandKind::Task, CommandInput::Read, record_models_dev_sync_result});
    table.add({"fetch_models_dev", CommandKind::Task, CommandInput::Unused, [](CommandContext&) -> CommandOutcome {
                   auto catalogue = services::pricing::fetch_models_dev(
                       network::get_shared_http_client(), network::vendor_endpoints().models_dev_catalogue);
                   if (!catalogue) return std::unexpected(Json(catalogue.error()));
                   return Json(std::move(*catalogue));
               }});
    table.add({"fetch_exchange_rates", CommandKind::Task, CommandInput::Unused, [](CommandContext&) -> CommandOutcome {
                   return to_outcome(services::pricing::fetch_exchange_rates(
                       network::get_shared_http_client(), services::pricing::default_rate_sources()));
               }});
}

} // namespace quvix
