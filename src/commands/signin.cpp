#include "commands/signin.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/signin/unified.h"

namespace quvix::commands {

namespace {

namespace signin = services::signin;

struct SigninCommandArgs {
    signin::UnifiedSignInArgs args;
    bool target_given = false;
};

// Reads `authProvider` (required) and the optional keys the command names; `required` keys
// among them must be there too.
std::expected<SigninCommandArgs, AppError> read_signin_args(app::CommandContext& ctx, bool device_code_required,
                                                            bool account_required) {
    auto reader = ctx.args();
    SigninCommandArgs out;
    auto provider = reader.get<std::string>("authProvider");
    if (!provider) return std::unexpected(provider.error());
    out.args.auth_provider = std::move(*provider);
    auto read_key = [&](const char* key, std::optional<std::string>& into, bool required) -> std::optional<AppError> {
        if (required) {
            auto value = reader.get<std::string>(key);
            if (!value) return value.error();
            into = std::move(*value);
            return std::nullopt;
        }
        auto value = reader.get_optional<std::string>(key);
        if (!value) return value.error();
        into = std::move(*value);
        return std::nullopt;
    };
    auto read_optional = [&](const char* key, std::optional<std::string>& into) { return read_key(key, into, false); };
    if (auto e = read_optional("githubDomain", out.args.github_domain)) return std::unexpected(*e);
    if (auto e = read_key("deviceCode", out.args.device_code, device_code_required)) return std::unexpected(*e);
    if (auto e = read_key("accountId", out.args.account_id, account_required)) return std::unexpected(*e);
    if (!out.args.account_id) {
        if (auto e = read_optional("targetAccountId", out.args.account_id)) return std::unexpected(*e);
        out.target_given = out.args.account_id.has_value();
    }
    if (auto e = read_optional("loginMethod", out.args.login_method)) return std::unexpected(*e);
    return out;
}

app::CommandOutcome signin_reply(signin::SignInReply reply) {
    if (!reply) return std::unexpected(Json(std::move(reply).error()));
    return std::move(*reply);
}

using SigninBody = signin::SignInReply (*)(app::Application&, const signin::UnifiedSignInArgs&);

void add_signin_command(app::CommandTable& table, const char* name, SigninBody body, bool device_code, bool account) {
    table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read,
                                [body, device_code, account](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto args = read_signin_args(ctx, device_code, account);
                                    if (!args) return app::fail_with(args.error());
                                    return signin_reply(body(ctx.app, args->args));
                                }});
}

} // namespace

void register_signin_commands(app::CommandTable& table) {
    add_signin_command(table, "auth_get_status", signin::auth_get_status, false, false);
    add_signin_command(table, "auth_list_accounts", signin::auth_list_accounts, false, false);
    add_signin_command(table, "auth_poll_for_account", signin::auth_poll_for_account, true, false);
    add_signin_command(table, "auth_cancel_login", signin::auth_cancel_login, true, false);
    add_signin_command(table, "auth_set_default_account", signin::auth_set_default_account, false, true);
    add_signin_command(table, "auth_logout", signin::auth_logout, false, false);
    add_signin_command(table, "auth_remove_account", signin::auth_remove_account, false, true);
    table.add(app::CommandEntry{"auth_start_login", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto args = read_signin_args(ctx, false, false);
                                    if (!args) return app::fail_with(args.error());
                                    return signin_reply(
                                        signin::auth_start_login(ctx.app, args->args, args->target_given));
                                }});
}

} // namespace quvix::commands
