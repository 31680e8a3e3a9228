#include "commands/kimi_oauth.h"

#include "app/dispatch.h"
#include "services/signin/kimi/kimi_oauth.h"

namespace quvix {

namespace {

namespace kimi = services::signin::kimi;

CommandOutcome kimi_fail(std::string text) { return std::unexpected(Json(std::move(text))); }

template <class F> CommandOutcome with_kimi_state(CommandContext& ctx, F&& body) {
    auto* state = ctx.app.try_state<kimi::KimiOAuthState>();
    if (!state) return kimi_fail("Kimi sign-in is not available");
    return body(*state);
}

template <class F> CommandOutcome with_kimi_arg(CommandContext& ctx, const char* name, F&& body) {
    auto value = ctx.args().get<std::string>(name);
    if (!value) return fail_with(value.error());
    return with_kimi_state(ctx, [&](kimi::KimiOAuthState& state) { return body(state, *value); });
}

CommandOutcome kimi_null_answer(const kimi::KimiResult<void>& done) {
    if (!done) return kimi_fail(done.error());
    return Json(nullptr);
}

} // namespace

void register_kimi_oauth_commands(CommandTable& table) {
    const auto add = [&](const char* name, CommandBody body) {
        table.add({name, CommandKind::Task, CommandInput::Read, std::move(body)});
    };
    add("kimi_oauth_start", [](CommandContext& ctx) -> CommandOutcome {
        auto region = ctx.args().get<std::string>("region");
        if (!region) return fail_with(region.error());
        auto account = ctx.args().get_optional<std::string>("accountId");
        if (!account) return fail_with(account.error());
        return with_kimi_state(ctx, [&](kimi::KimiOAuthState& state) -> CommandOutcome {
            auto started = kimi::kimi_oauth_start(state, *region, *account);
            if (!started) return kimi_fail(started.error());
            return kimi::kimi_sign_in_start_json(*started);
        });
    });
    add("kimi_oauth_poll", [](CommandContext& ctx) -> CommandOutcome {
        return with_kimi_arg(ctx, "flowId", [](kimi::KimiOAuthState& state, const std::string& flow) -> CommandOutcome {
            auto progress = kimi::kimi_oauth_poll(state, flow);
            if (!progress) return kimi_fail(progress.error());
            return kimi::kimi_sign_in_progress_json(*progress);
        });
    });
    add("kimi_oauth_cancel", [](CommandContext& ctx) -> CommandOutcome {
        return with_kimi_arg(ctx, "flowId", [](kimi::KimiOAuthState& state, const std::string& flow) -> CommandOutcome {
            return Json(kimi::kimi_oauth_cancel(state, flow));
        });
    });
    add("kimi_oauth_status", [](CommandContext& ctx) -> CommandOutcome {
        return with_kimi_state(ctx, [](kimi::KimiOAuthState& state) -> CommandOutcome {
            auto status = kimi::kimi_oauth_status(state);
            if (!status) return kimi_fail(status.error());
            return kimi::kimi_accounts_status_json(*status);
        });
    });
    add("kimi_oauth_use_account", [](CommandContext& ctx) -> CommandOutcome {
        return with_kimi_arg(ctx, "accountId", [](kimi::KimiOAuthState& state, const std::string& id) {
            return kimi_null_answer(kimi::kimi_oauth_use_account(state, id));
        });
    });
    add("kimi_oauth_remove", [](CommandContext& ctx) -> CommandOutcome {
        auto* app_state = ctx.app.try_state<store::AppState>();
        if (!app_state) return kimi_fail("应用状态不可用");
        return with_kimi_arg(ctx, "accountId", [&](kimi::KimiOAuthState& state, const std::string& id) {
            return kimi_null_answer(kimi::kimi_oauth_remove(state, *app_state, id));
        });
    });
    add("kimi_oauth_quota", [](CommandContext& ctx) -> CommandOutcome {
        return with_kimi_arg(ctx, "accountId",
                             [](kimi::KimiOAuthState& state, const std::string& id) -> CommandOutcome {
                                 auto quota = kimi::kimi_oauth_quota(state, id);
                                 if (!quota) return kimi_fail(quota.error());
                                 return services::usage::to_json(*quota);
                             });
    });
    add("kimi_oauth_models", [](CommandContext& ctx) -> CommandOutcome {
        return with_kimi_arg(ctx, "accountId",
                             [](kimi::KimiOAuthState& state, const std::string& id) -> CommandOutcome {
                                 auto models = kimi::kimi_oauth_models(state, id);
                                 if (!models) return kimi_fail(models.error());
                                 return std::move(*models);
                             });
    });
}

} // namespace quvix
