#include "clients/grokbuild/xai_oauth_commands.h"

#include <shared_mutex>

#include "app/dispatch.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/grokbuild/signin/xai_state.h"

namespace quvix::clients::grokbuild {

namespace {

template <class F> app::CommandOutcome with_xai_account_arg(app::CommandContext& ctx, F&& body) {
    auto account = ctx.args().get_optional<std::string>("accountId");
    if (!account) return app::fail_with(account.error());
    auto* state = ctx.app.try_state<signin::XaiOAuthState>();
    if (!state || !state->manager) return std::unexpected(Json("xAI sign-in is not available"));
    std::shared_lock signed_in(*state->lock); // until the answer is ready
    return body(*state->manager, std::move(*account));
}

} // namespace

void register_xai_oauth_commands(app::CommandTable& table) {
    table.add({"get_xai_oauth_models", app::CommandKind::Task, app::CommandInput::Read, [](app::CommandContext& ctx) {
                   return with_xai_account_arg(ctx,
                                               [](signin::XaiOAuthManager& m, auto account) -> app::CommandOutcome {
                                                   auto models = m.api().models(std::move(account));
                                                   if (!models) return std::unexpected(Json(models.error()));
                                                   return signin::fetched_xai_models_json(*models);
                                               });
               }});
    table.add({"get_xai_oauth_quota", app::CommandKind::Task, app::CommandInput::Read, [](app::CommandContext& ctx) {
                   return with_xai_account_arg(ctx,
                                               [](signin::XaiOAuthManager& m, auto account) -> app::CommandOutcome {
                                                   auto quota = m.api().quota(std::move(account));
                                                   if (!quota) return std::unexpected(Json(quota.error()));
                                                   return quvix::to_json(*quota);
                                               });
               }});
}

} // namespace quvix::clients::grokbuild
