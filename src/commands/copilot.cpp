#include "commands/copilot.h"

#include <mutex>
#include <shared_mutex>

#include "app/dispatch.h"
#include "core/log/logging.h"
#include "services/signin/copilot/copilot_auth.h"
#include "services/signin/copilot_xai.h"

namespace quvix {

namespace {

namespace copilot = services::signin::copilot;
using services::signin::CopilotAuthState;

enum class CopilotLock { Shared, Exclusive };

CommandOutcome copilot_fail(const copilot::CopilotAuthError& error) { return std::unexpected(Json(error.display())); }

// Runs `body` with the manager under the state's lock; a build or start-up without the
// manager answers a clear error.
template <class F> CommandOutcome with_copilot(CommandContext& ctx, CopilotLock mode, F&& body) {
    auto* state = ctx.app.try_state<CopilotAuthState>();
    if (!state || !state->manager) return std::unexpected(Json("Copilot sign-in is not available"));
    if (mode == CopilotLock::Exclusive) {
        std::unique_lock lock(*state->lock);
        return body(*state->manager);
    }
    std::shared_lock lock(*state->lock);
    return body(*state->manager);
}

CommandOutcome copilot_account_arg_command(CommandContext& ctx, CopilotLock mode,
                                           CommandOutcome (*body)(copilot::CopilotAuthManager&, const std::string&)) {
    auto id = ctx.args().get<std::string>("accountId");
    if (!id) return fail_with(id.error());
    return with_copilot(ctx, mode, [&](copilot::CopilotAuthManager& m) { return body(m, *id); });
}

CommandOutcome copilot_poll(CommandContext& ctx, bool as_account) {
    auto device_code = ctx.args().get<std::string>("deviceCode");
    if (!device_code) return fail_with(device_code.error());
    auto domain = ctx.args().get_optional<std::string>("githubDomain");
    if (!domain) return fail_with(domain.error());
    auto log = shell::log_target("quvix_lib::commands::copilot");
    return with_copilot(ctx, CopilotLock::Exclusive, [&](copilot::CopilotAuthManager& m) -> CommandOutcome {
        auto account = m.poll_for_token(*domain, *device_code);
        if (!account) {
            if (account.error().kind == copilot::CopilotAuthError::Kind::AuthorizationPending)
                return as_account ? Json(nullptr) : Json(false);
            log->error("[CopilotAuth] 轮询失败: {}", account.error().display());
            return copilot_fail(account.error());
        }
        if (!as_account) {
            log->info("[CopilotAuth] 用户已授权");
            return Json(true);
        }
        return copilot::github_account_json(*account);
    });
}

template <class T, class W> CommandOutcome copilot_answer(const copilot::CopilotResult<T>& r, W&& write) {
    if (!r) return copilot_fail(r.error());
    return write(*r);
}

CommandOutcome copilot_void_answer(const copilot::CopilotResult<void>& r) {
    if (!r) return copilot_fail(r.error());
    return Json(nullptr);
}

} // namespace

void register_copilot_commands(CommandTable& table) {
    const auto add = [&](const char* name, CommandBody body) {
        table.add({name, CommandKind::Task, CommandInput::Read, std::move(body)});
    };
    add("copilot_start_device_flow", [](CommandContext& ctx) -> CommandOutcome {
        auto domain = ctx.args().get_optional<std::string>("githubDomain");
        if (!domain) return fail_with(domain.error());
        return with_copilot(ctx, CopilotLock::Shared, [&](copilot::CopilotAuthManager& m) {
            return copilot_answer(m.start_device_flow(*domain),
                                  [](const auto& r) { return CommandOutcome(copilot::github_device_code_json(r)); });
        });
    });
    add("copilot_poll_for_auth", [](CommandContext& ctx) { return copilot_poll(ctx, false); });
    add("copilot_poll_for_account", [](CommandContext& ctx) { return copilot_poll(ctx, true); });
    add("copilot_get_token", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](copilot::CopilotAuthManager& m) {
            return copilot_answer(m.get_token(), [](const std::string& t) { return CommandOutcome(Json(t)); });
        });
    });
    add("copilot_get_token_for_account", [](CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Shared, [](auto& m, const std::string& id) {
            return copilot_answer(m.get_token_for_account(id),
                                  [](const std::string& t) { return CommandOutcome(Json(t)); });
        });
    });
    add("copilot_get_auth_status", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](copilot::CopilotAuthManager& m) -> CommandOutcome {
            return copilot::copilot_auth_status_json(m.copilot_auth_status());
        });
    });
    add("copilot_list_accounts", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](copilot::CopilotAuthManager& m) -> CommandOutcome {
            return copilot::github_account_list_json(m.list_copilot_accounts());
        });
    });
    add("copilot_set_default_account", [](CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Exclusive, [](auto& m, const std::string& id) {
            return copilot_void_answer(m.set_copilot_default_account(id));
        });
    });
    add("copilot_remove_account", [](CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Exclusive, [](auto& m, const std::string& id) {
            return copilot_void_answer(m.remove_copilot_account(id));
        });
    });
    add("copilot_logout", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Exclusive,
                            [](copilot::CopilotAuthManager& m) { return copilot_void_answer(m.clear_copilot_auth()); });
    });
    add("copilot_is_authenticated", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared,
                            [](copilot::CopilotAuthManager& m) -> CommandOutcome { return Json(m.has_accounts()); });
    });
    add("copilot_get_models", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](copilot::CopilotAuthManager& m) {
            return copilot_answer(m.get_models(),
                                  [](const auto& r) { return CommandOutcome(copilot::copilot_model_list_json(r)); });
        });
    });
    add("copilot_get_models_for_account", [](CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Shared, [](auto& m, const std::string& id) {
            return copilot_answer(m.get_models_for_account(id),
                                  [](const auto& r) { return CommandOutcome(copilot::copilot_model_list_json(r)); });
        });
    });
    add("copilot_get_usage", [](CommandContext& ctx) {
        return with_copilot(ctx, CopilotLock::Shared, [](copilot::CopilotAuthManager& m) {
            return copilot_answer(m.get_usage(), [](const auto& r) { return CommandOutcome(r.json); });
        });
    });
    add("copilot_get_usage_for_account", [](CommandContext& ctx) {
        return copilot_account_arg_command(ctx, CopilotLock::Shared, [](auto& m, const std::string& id) {
            return copilot_answer(m.get_usage_for_account(id), [](const auto& r) { return CommandOutcome(r.json); });
        });
    });
}

} // namespace quvix
