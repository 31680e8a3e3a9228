#include "commands/universal_provider.h"

#include <exception>
#include <string>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "core/codec/json.h"
#include "services/provider/universal.h"

namespace quvix::commands {

namespace {

app::AppState& universal_app_state(app::CommandContext& ctx) { return ctx.app.state<app::AppState>(); }

// A job that ends by throwing (lost on its way) answers with this prefix and its cause.
constexpr std::string_view kUniversalJobFailed = "数据库任务失败: ";

// What the page is told after a change: which change, to which universal provider.
struct UniversalProviderSynced {
    std::string action;
    std::string id;
};

const core::codec::RecordCodec<UniversalProviderSynced>& synced_payload_codec() {
    static const core::codec::RecordCodec<UniversalProviderSynced> codec = [] {
        core::codec::RecordCodec<UniversalProviderSynced> c("UniversalProviderSyncedPayload");
        c.required("action", &UniversalProviderSynced::action).required("id", &UniversalProviderSynced::id);
        return c;
    }();
    return codec;
}

// The page refreshes its lists on this event; a failure to emit changes nothing.
void emit_universal_provider_synced(app::Application& app, std::string_view action, std::string_view id) {
    const Json payload = synced_payload_codec().write({std::string(action), std::string(id)});
    try {
        app.events().emit("universal-provider-synced", payload);
    } catch (const std::exception&) {
        // The change is made and answered all the same; the page reads the lists again later.
    }
}

// Runs a body that changes universal providers and tells the page when it succeeded.
template <class F>
app::CommandOutcome universal_change(app::CommandContext& ctx, std::string_view action, const std::string& id,
                                     F&& body) {
    auto& state = universal_app_state(ctx);
    auto done = app::run_blocking_command(ctx.app, kUniversalJobFailed, [&] { return app::to_outcome(body(state)); });
    if (!done) return done;
    emit_universal_provider_synced(ctx.app, action, id);
    return done;
}

} // namespace

void register_universal_provider_commands(app::CommandTable& table) {
    table.add({"get_universal_providers", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto db = app::require_database(ctx);
                   if (!db) return app::fail_with(db.error());
                   return app::run_blocking_command(ctx.app, kUniversalJobFailed, [&]() -> app::CommandOutcome {
                       auto map = clients::shared::load_universal_providers(**db);
                       if (!map) return app::fail_with(map.error());
                       Json out = Json::object();
                       for (const auto& [id, provider] : *map)
                           out[id] = core::codec::universal_provider_codec().write(provider);
                       return out;
                   });
               }});
    table.add({"get_universal_provider", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return app::fail_with(id.error());
                   auto db = app::require_database(ctx);
                   if (!db) return app::fail_with(db.error());
                   return app::run_blocking_command(ctx.app, kUniversalJobFailed, [&]() -> app::CommandOutcome {
                       auto found = clients::shared::find_universal_provider(**db, *id);
                       if (!found) return app::fail_with(found.error());
                       if (!*found) return Json(nullptr);
                       return core::codec::universal_provider_codec().write(**found);
                   });
               }});
    table.add({"upsert_universal_provider", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto provider = ctx.args().get("provider", core::codec::universal_provider_codec());
                   if (!provider) return app::fail_with(provider.error());
                   const std::string id = provider->id;
                   return universal_change(ctx, "upsert", id, [&](const app::AppState& state) {
                       return services::provider::save_universal_provider(state, std::move(*provider));
                   });
               }});
    table.add({"sync_universal_provider", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return app::fail_with(id.error());
                   return universal_change(ctx, "sync", *id, [&](const app::AppState& state) {
                       return services::provider::sync_universal_provider_to_all_apps(state, *id);
                   });
               }});
    table.add({"delete_universal_provider", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return app::fail_with(id.error());
                   return universal_change(ctx, "delete", *id, [&](const app::AppState& state) {
                       return services::provider::remove_universal_provider(state, *id);
                   });
               }});
}

} // namespace quvix::commands
