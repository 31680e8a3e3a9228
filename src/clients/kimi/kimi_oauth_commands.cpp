#include "clients/kimi/kimi_oauth_commands.h"

#include "app/dispatch.h"
#include "clients/kimi/signin/kimi_oauth.h"

namespace quvix::clients::kimi {

namespace {

namespace ks = signin;

app::CommandOutcome kimi_fail(std::string text) { return std::unexpected(Json(std::move(text))); }

template <class F> app::CommandOutcome with_kimi_state(app::CommandContext& ctx, F&& body) {
    auto* state = ctx.app.try_state<ks::KimiOAuthState>();
    if (!state) return kimi_fail("Kimi sign-in is not available");
    return body(*state);
}

template <class F> app::CommandOutcome with_kimi_arg(app::CommandContext& ctx, const char* name, F&& body) {
    auto value = ctx.args().get<std::string>(name);
    if (!value) return app::fail_with(value.error());
    return with_kimi_state(ctx, [&](ks::KimiOAuthState& state) { return body(state, *value); });
}

// The region of a sign-in as the page names it; any other name is an argument error.
const core::codec::EnumCodec<KimiRegion>& kimi_region_codec() {
    static const core::codec::EnumCodec<KimiRegion> codec(
        {{KimiRegion::MainlandCn, "mainland-cn", {}}, {KimiRegion::Global, "global", {}}});
    return codec;
}

app::CommandOutcome kimi_null_answer(const ks::KimiResult<void>& done) {
    if (!done) return kimi_fail(done.error());
    return Json(nullptr);
}

} // namespace

void register_kimi_oauth_commands(app::CommandTable& table) {
    const auto add = [&](const char* name, app::CommandBody body) {
        table.add({name, app::CommandKind::Task, app::CommandInput::Read, std::move(body)});
    };
    add("kimi_oauth_start", [](app::CommandContext& ctx) -> app::CommandOutcome {
        auto region = ctx.args().get("region", kimi_region_codec());
        if (!region) return app::fail_with(region.error());
        auto account = ctx.args().get_optional<std::string>("accountId");
        if (!account) return app::fail_with(account.error());
        return with_kimi_state(ctx, [&](ks::KimiOAuthState& state) -> app::CommandOutcome {
            auto started = ks::kimi_oauth_start(state, kimi_region_json(*region), *account);
            if (!started) return kimi_fail(started.error());
            return ks::kimi_sign_in_start_json(*started);
        });
    });
    add("kimi_oauth_poll", [](app::CommandContext& ctx) -> app::CommandOutcome {
        return with_kimi_arg(ctx, "flowId",
                             [](ks::KimiOAuthState& state, const std::string& flow) -> app::CommandOutcome {
                                 auto progress = ks::kimi_oauth_poll(state, flow);
                                 if (!progress) return kimi_fail(progress.error());
                                 return ks::kimi_sign_in_progress_json(*progress);
                             });
    });
    add("kimi_oauth_cancel", [](app::CommandContext& ctx) -> app::CommandOutcome {
        return with_kimi_arg(ctx, "flowId",
                             [](ks::KimiOAuthState& state, const std::string& flow) -> app::CommandOutcome {
                                 return Json(ks::kimi_oauth_cancel(state, flow));
                             });
    });
    add("kimi_oauth_status", [](app::CommandContext& ctx) -> app::CommandOutcome {
        return with_kimi_state(ctx, [](ks::KimiOAuthState& state) -> app::CommandOutcome {
            auto status = ks::kimi_oauth_status(state);
            if (!status) return kimi_fail(status.error());
            return ks::kimi_accounts_status_json(*status);
        });
    });
    add("kimi_oauth_use_account", [](app::CommandContext& ctx) -> app::CommandOutcome {
        return with_kimi_arg(ctx, "accountId", [](ks::KimiOAuthState& state, const std::string& id) {
            return kimi_null_answer(ks::kimi_oauth_use_account(state, id));
        });
    });
    add("kimi_oauth_remove", [](app::CommandContext& ctx) -> app::CommandOutcome {
        auto* app_state = ctx.app.try_state<app::AppState>();
        if (!app_state) return kimi_fail("应用状态不可用");
        return with_kimi_arg(ctx, "accountId", [&](ks::KimiOAuthState& state, const std::string& id) {
            return kimi_null_answer(ks::kimi_oauth_remove(state, *app_state, id));
        });
    });
    add("kimi_oauth_quota", [](app::CommandContext& ctx) -> app::CommandOutcome {
        return with_kimi_arg(ctx, "accountId",
                             [](ks::KimiOAuthState& state, const std::string& id) -> app::CommandOutcome {
                                 auto quota = ks::kimi_oauth_quota(state, id);
                                 if (!quota) return kimi_fail(quota.error());
                                 return quvix::to_json(*quota);
                             });
    });
    add("kimi_oauth_models", [](app::CommandContext& ctx) -> app::CommandOutcome {
        return with_kimi_arg(ctx, "accountId",
                             [](ks::KimiOAuthState& state, const std::string& id) -> app::CommandOutcome {
                                 auto models = ks::kimi_oauth_models(state, id);
                                 if (!models) return kimi_fail(models.error());
                                 return std::move(*models);
                             });
    });
}

} // namespace quvix::clients::kimi
