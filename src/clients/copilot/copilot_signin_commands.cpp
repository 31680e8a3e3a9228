#include "clients/copilot/copilot_signin_commands.h"

#include <mutex>
#include <shared_mutex>

#include <spdlog/spdlog.h>

#include "app/dispatch.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_state.h"
#include "core/log/logging.h"

namespace quvix::clients::copilot {

namespace {

using signin::CopilotAuthState;

enum class CopilotLock { Shared, Exclusive };

app::CommandOutcome copilot_fail(const signin::CopilotAuthError& error) {
    return std::unexpected(Json(error.display()));
}

// Runs `body` with the manager under the state's lock; a build or start-up without the
// manager answers a clear error.
template <class F> app::CommandOutcome with_copilot(app::CommandContext& ctx, CopilotLock mode, F&& body) {
    auto* state = ctx.app.try_state<CopilotAuthState>();
    if (!state || !state->manager) return std::unexpected(Json("Copilot sign-in is not available"));
    if (mode == CopilotLock::Exclusive) {
        std::unique_lock lock(*state->lock);
        return body(*state->manager);
    }
    std::shared_lock lock(*state->lock);
    return body(*state->manager);
}

app::CommandOutcome copilot_account_arg_command(app::CommandContext& ctx, CopilotLock mode,
                                                app::CommandOutcome (*body)(signin::CopilotAuthManager&,
                                                                            const std::string&)) {
    auto id = ctx.args().get<std::string>("accountId");
    if (!id) return app::fail_with(id.error());
    return with_copilot(ctx, mode, [&](signin::CopilotAuthManager& m) { return body(m, *id); });
}

app::CommandOutcome copilot_poll(app::CommandContext& ctx, bool as_account) {
    auto device_code = ctx.args().get<std::string>("deviceCode");
    if (!device_code) return app::fail_with(device_code.error());
    auto domain = ctx.args().get_optional<std::string>("githubDomain");
    if (!domain) return app::fail_with(domain.error());
    auto log = core::log::log_target("quvix_lib::commands::copilot");
    return with_copilot(ctx, CopilotLock::Exclusive, [&](signin::CopilotAuthManager& m) -> app::CommandOutcome {
        auto account = m.protocol().poll_for_token(*domain, *device_code);
        if (!account) {
            if (account.error().kind == signin::CopilotAuthError::Kind::AuthorizationPending)
                return as_account ? Json(nullptr) : Json(false);
            log->error("[CopilotAuth] 轮询失败: {}", account.error().display());
            return copilot_fail(account.error());
        }
        if (!as_account) {
            log->info("[CopilotAuth] 用户已授权");
            return Json(true);
        }
        return signin::github_account_json(*account);
    });
}

template <class T, class W> app::CommandOutcome copilot_answer(const signin::CopilotResult<T>& r, W&& write) {
    if (!r) return copilot_fail(r.error());
    return write(*r);
}

app::CommandOutcome copilot_void_answer(const signin::CopilotResult<void>& r) {
    if (!r) return copilot_fail(r.error());
    return Json(nullptr);
}

} // namespace

void register_copilot_commands(app::CommandTable& table) {
    const auto add = [&](const char* name, app::CommandBody body) {
        table.add({name, app::CommandKind::Task, app::CommandInput::Read, std::move(body)});
    };
    add("copilot_start_device_flow", [](app::CommandContext& ctx) -> app::CommandOutcome {
        auto domain = ctx.args().get_optional<std::string>("githubDomain");
        if (!domain) return app::fail_with(domain.error());
        return with_copilot(ctx, CopilotLock::Shared, [&](signin::CopilotAuthManager& m) {
            return copilot_answer(m.protocol().start_device_flow(*domain), [](const auto& r) {
                return app::CommandOutcome(signin::github_device_code_json(r));
            });
        });
    });
    add("copilot_poll_for_auth", [](app::CommandContext& ctx) { return copilot_poll(ctx, false); });
    add("copilot_poll_for_account", [](app::CommandContext& ctx) { return copilot_poll(ctx, true); });
    add("copilot_get_token", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](signin::CopilotAuthManager& m) {
            return copilot_answer(m.protocol().get_token(),
                                  [](const std::string& t) { return app::CommandOutcome(Json(t)); });
        });
    });
    add("copilot_get_token_for_account", [](app::CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Shared, [](auto& m, const std::string& id) {
            return copilot_answer(m.protocol().get_token_for_account(id),
                                  [](const std::string& t) { return app::CommandOutcome(Json(t)); });
        });
    });
    add("copilot_get_auth_status", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](signin::CopilotAuthManager& m) -> app::CommandOutcome {
            return signin::copilot_auth_status_json(m.copilot_auth_status());
        });
    });
    add("copilot_list_accounts", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](signin::CopilotAuthManager& m) -> app::CommandOutcome {
            return signin::github_account_list_json(m.store().list_copilot_accounts());
        });
    });
    add("copilot_set_default_account", [](app::CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Exclusive, [](auto& m, const std::string& id) {
            return copilot_void_answer(m.store().set_copilot_default_account(id));
        });
    });
    add("copilot_remove_account", [](app::CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Exclusive, [](auto& m, const std::string& id) {
            return copilot_void_answer(m.store().remove_copilot_account(id));
        });
    });
    add("copilot_logout", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Exclusive, [](signin::CopilotAuthManager& m) {
            return copilot_void_answer(m.store().clear_copilot_auth());
        });
    });
    add("copilot_is_authenticated", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](signin::CopilotAuthManager& m) -> app::CommandOutcome {
            return Json(m.store().has_accounts());
        });
    });
    add("copilot_get_models", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](signin::CopilotAuthManager& m) {
            return copilot_answer(m.api().get_models(), [](const auto& r) {
                return app::CommandOutcome(signin::copilot_model_list_json(r));
            });
        });
    });
    add("copilot_get_models_for_account", [](app::CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Shared, [](auto& m, const std::string& id) {
            return copilot_answer(m.api().get_models_for_account(id), [](const auto& r) {
                return app::CommandOutcome(signin::copilot_model_list_json(r));
            });
        });
    });
    add("copilot_get_usage", [](app::CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](signin::CopilotAuthManager& m) {
            return copilot_answer(m.api().get_usage(), [](const auto& r) { return app::CommandOutcome(r.json); });
        });
    });
    add("copilot_get_usage_for_account", [](app::CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Shared, [](auto& m, const std::string& id) {
            return copilot_answer(m.api().get_usage_for_account(id),
                                  [](const auto& r) { return app::CommandOutcome(r.json); });
        });
    });
}

} // namespace quvix::clients::copilot
