#include "commands/signin.h"

#include <string_view>
#include <vector>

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

// One argument of a sign-in command besides `authProvider`, in the command's own order: the
// first one that fails ends the call, and a key the command does not take is never looked at.
struct SigninKey {
    const char* key;
    bool required;
    std::optional<std::string> signin::UnifiedSignInArgs::*field;
};
using SigninKeys = std::vector<SigninKey>;

constexpr auto kGithubDomain = &signin::UnifiedSignInArgs::github_domain;
constexpr auto kDeviceCode = &signin::UnifiedSignInArgs::device_code;
constexpr auto kAccountId = &signin::UnifiedSignInArgs::account_id;
constexpr auto kLoginMethod = &signin::UnifiedSignInArgs::login_method;

std::expected<SigninCommandArgs, AppError> read_signin_args(app::CommandContext& ctx, const SigninKeys& keys) {
    auto reader = ctx.args();
    SigninCommandArgs out;
    auto provider = reader.get<std::string>("authProvider");
    if (!provider) return std::unexpected(provider.error());
    out.args.auth_provider = std::move(*provider);
    for (const auto& [key, required, field] : keys) {
        auto& into = out.args.*field;
        if (required) {
            auto value = reader.get<std::string>(key);
            if (!value) return std::unexpected(value.error());
            into = std::move(*value);
            continue;
        }
        auto value = reader.get_optional<std::string>(key);
        if (!value) return std::unexpected(value.error());
        into = std::move(*value);
        // Only the start names a re-authentication target.
        if (std::string_view(key) == "targetAccountId") out.target_given = into.has_value();
    }
    return out;
}

app::CommandOutcome signin_reply(signin::SignInReply reply) {
    if (!reply) return std::unexpected(Json(std::move(reply).error()));
    return std::move(*reply);
}

using SigninBody = signin::SignInReply (*)(app::Application&, const signin::UnifiedSignInArgs&);

void add_signin_command(app::CommandTable& table, const char* name, SigninBody body, SigninKeys keys) {
    table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read,
                                [body, keys = std::move(keys)](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto args = read_signin_args(ctx, keys);
                                    if (!args) return app::fail_with(args.error());
                                    return signin_reply(body(ctx.app, args->args));
                                }});
}

} // namespace

void register_signin_commands(app::CommandTable& table) {
    add_signin_command(table, "auth_get_status", signin::auth_get_status, {});
    add_signin_command(table, "auth_list_accounts", signin::auth_list_accounts, {});
    add_signin_command(table, "auth_poll_for_account", signin::auth_poll_for_account,
                       {{"deviceCode", true, kDeviceCode}, {"githubDomain", false, kGithubDomain}});
    add_signin_command(table, "auth_cancel_login", signin::auth_cancel_login, {{"deviceCode", true, kDeviceCode}});
    add_signin_command(table, "auth_set_default_account", signin::auth_set_default_account,
                       {{"accountId", true, kAccountId}});
    add_signin_command(table, "auth_logout", signin::auth_logout, {});
    add_signin_command(table, "auth_remove_account", signin::auth_remove_account, {{"accountId", true, kAccountId}});
    const SigninKeys start_keys{{"githubDomain", false, kGithubDomain},
                                {"targetAccountId", false, kAccountId},
                                {"loginMethod", false, kLoginMethod}};
    table.add(app::CommandEntry{"auth_start_login", app::CommandKind::Task, app::CommandInput::Read,
                                [start_keys](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto args = read_signin_args(ctx, start_keys);
                                    if (!args) return app::fail_with(args.error());
                                    return signin_reply(
                                        signin::auth_start_login(ctx.app, args->args, args->target_given));
                                }});
}

} // namespace quvix::commands
