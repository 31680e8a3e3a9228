#include "commands/quvix_account.h"

#include "app/dispatch.h"
#include "services/quvix_console/account.h"
#include "services/quvix_console/dashboard.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"

namespace quvix {

namespace {

namespace account = services::quvix_console;

CommandOutcome quvix_login(CommandContext& ctx) {
    const auto args = ctx.args();
    auto email = args.get<std::string>("email");
    if (!email) return fail_with(email.error());
    auto password = args.get<std::string>("password");
    if (!password) return fail_with(password.error());
    auto turnstile = args.get_optional<std::string>("turnstileToken");
    if (!turnstile) return fail_with(turnstile.error());
    std::optional<std::string_view> token;
    if (*turnstile) token = **turnstile;
    return to_outcome(account::login_quvix_account(*email, *password, token));
}

CommandOutcome quvix_connect_token(CommandContext& ctx) {
    auto token = ctx.args().get<std::string>("accessToken");
    if (!token) return fail_with(token.error());
    return to_outcome(account::connect_quvix_access_token(*token));
}

CommandOutcome quvix_password_reset(CommandContext& ctx) {
    auto email = ctx.args().get<std::string>("email");
    if (!email) return fail_with(email.error());
    return to_outcome(account::request_quvix_password_reset(*email));
}

CommandOutcome quvix_reveal_key(CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("keyId");
    if (!id) return fail_with(id.error());
    return to_outcome(account::reveal_quvix_console_key(*id));
}

CommandOutcome quvix_delete_key(CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("keyId");
    if (!id) return fail_with(id.error());
    return to_outcome(account::delete_quvix_console_key(*id));
}

CommandOutcome quvix_create_key(CommandContext& ctx) {
    auto request = ctx.args().get<Json>("request");
    if (!request) return fail_with(request.error());
    return to_outcome(account::create_quvix_console_key(*request));
}

CommandOutcome quvix_update_key(CommandContext& ctx) {
    const auto args = ctx.args();
    auto id = args.get<std::string>("keyId");
    if (!id) return fail_with(id.error());
    auto request = args.get<Json>("request");
    if (!request) return fail_with(request.error());
    return to_outcome(account::update_quvix_console_key(*id, *request));
}

} // namespace

void register_quvix_account_commands(CommandTable& table) {
    table.add(CommandEntry{"login_quvix_account", CommandKind::Task, CommandInput::Read, quvix_login});
    table.add(CommandEntry{"connect_quvix_access_token", CommandKind::Task, CommandInput::Read, quvix_connect_token});
    table.add(
        CommandEntry{"request_quvix_password_reset", CommandKind::Task, CommandInput::Read, quvix_password_reset});
    table.add(CommandEntry{"logout_quvix_account", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(account::logout_quvix_account()); }});
    table.add(CommandEntry{"get_quvix_account_status", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(account::get_quvix_account_status()); }});
    table.add(CommandEntry{"list_quvix_account_groups", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(account::list_quvix_account_groups()); }});
    table.add(CommandEntry{"get_quvix_dashboard", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(account::get_quvix_dashboard()); }});
    table.add(CommandEntry{"list_quvix_account_keys", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(account::list_quvix_account_keys()); }});
    table.add(CommandEntry{"create_quvix_console_key", CommandKind::Task, CommandInput::Read, quvix_create_key});
    table.add(CommandEntry{"update_quvix_console_key", CommandKind::Task, CommandInput::Read, quvix_update_key});
    table.add(CommandEntry{"reveal_quvix_console_key", CommandKind::Task, CommandInput::Read, quvix_reveal_key});
    table.add(CommandEntry{"delete_quvix_console_key", CommandKind::Task, CommandInput::Read, quvix_delete_key});
}

} // namespace quvix
