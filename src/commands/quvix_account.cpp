#include "commands/quvix_account.h"

#include "app/dispatch.h"
#include "services/quvix_console/account.h"
#include "services/quvix_console/dashboard.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"

namespace quvix::commands {

namespace {

namespace account = services::quvix_console;

app::CommandOutcome quvix_login(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto email = args.get<std::string>("email");
    if (!email) return app::fail_with(email.error());
    auto password = args.get<std::string>("password");
    if (!password) return app::fail_with(password.error());
    auto turnstile = args.get_optional<std::string>("turnstileToken");
    if (!turnstile) return app::fail_with(turnstile.error());
    std::optional<std::string_view> token;
    if (*turnstile) token = **turnstile;
    return app::to_outcome(account::login_quvix_account(*email, *password, token));
}

app::CommandOutcome quvix_connect_token(app::CommandContext& ctx) {
    auto token = ctx.args().get<std::string>("accessToken");
    if (!token) return app::fail_with(token.error());
    return app::to_outcome(account::connect_quvix_access_token(*token));
}

app::CommandOutcome quvix_password_reset(app::CommandContext& ctx) {
    auto email = ctx.args().get<std::string>("email");
    if (!email) return app::fail_with(email.error());
    return app::to_outcome(account::request_quvix_password_reset(*email));
}

app::CommandOutcome quvix_list_keys(app::CommandContext&) {
    auto keys = account::list_quvix_account_keys_text();
    if (!keys) return app::fail_with(keys.error());
    // Thousands of keys: their answer is written once, as text, and goes out as it is.
    return raw_json_text(*keys);
}

app::CommandOutcome quvix_reveal_key(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("keyId");
    if (!id) return app::fail_with(id.error());
    return app::to_outcome(account::reveal_quvix_console_key(*id));
}

app::CommandOutcome quvix_delete_key(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("keyId");
    if (!id) return app::fail_with(id.error());
    return app::to_outcome(account::delete_quvix_console_key(*id));
}

app::CommandOutcome quvix_create_key(app::CommandContext& ctx) {
    auto request = ctx.args().get("request", account::quvix_account_key_create_request_codec());
    if (!request) return app::fail_with(request.error());
    return app::to_outcome(account::create_quvix_console_key(*request));
}

app::CommandOutcome quvix_update_key(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto id = args.get<std::string>("keyId");
    if (!id) return app::fail_with(id.error());
    auto request = args.get("request", account::quvix_account_key_update_request_codec());
    if (!request) return app::fail_with(request.error());
    return app::to_outcome(account::update_quvix_console_key(*id, *request));
}

} // namespace

void register_quvix_account_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"login_quvix_account", app::CommandKind::Task, app::CommandInput::Read, quvix_login});
    table.add(app::CommandEntry{"connect_quvix_access_token", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_connect_token});
    table.add(app::CommandEntry{"request_quvix_password_reset", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_password_reset});
    table.add(app::CommandEntry{"logout_quvix_account", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) { return app::to_outcome(account::logout_quvix_account()); }});
    table.add(
        app::CommandEntry{"get_quvix_account_status", app::CommandKind::Task, app::CommandInput::Unused,
                          [](app::CommandContext&) { return app::to_outcome(account::get_quvix_account_status()); }});
    table.add(
        app::CommandEntry{"list_quvix_account_groups", app::CommandKind::Task, app::CommandInput::Unused,
                          [](app::CommandContext&) { return app::to_outcome(account::list_quvix_account_groups()); }});
    table.add(app::CommandEntry{"get_quvix_dashboard", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) { return app::to_outcome(account::get_quvix_dashboard()); }});
    table.add(app::CommandEntry{"list_quvix_account_keys", app::CommandKind::Task, app::CommandInput::Unused,
                                quvix_list_keys});
    table.add(app::CommandEntry{"create_quvix_console_key", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_create_key});
    table.add(app::CommandEntry{"update_quvix_console_key", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_update_key});
    table.add(app::CommandEntry{"reveal_quvix_console_key", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_reveal_key});
    table.add(app::CommandEntry{"delete_quvix_console_key", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_delete_key});
}

} // namespace quvix::commands
