// The unified sign-in commands as the page calls them: each reads only its own arguments, in
// its own order, so a key another command takes neither fails nor steers the call.

#include "commands/signin.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

TEST(SigninCommands, EachCommandReadsItsOwnArgumentsInItsOwnOrder) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table;
    commands::register_signin_commands(table);
    const auto missing = [](const char* key, const char* command) {
        return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                           command, key);
    };
    struct Row {
        const char* command;
        Json args;
        std::string error;
    };
    for (const auto& [command, args, error] : std::vector<Row>{
             // `deviceCode` comes before `githubDomain`: its absence is told first.
             {"auth_poll_for_account",
              {{"authProvider", "x"}, {"githubDomain", 5}},
              missing("deviceCode", "auth_poll_for_account")},
             // The bare client name is no provider id: refused before any vendor is asked.
             {"auth_poll_for_account",
              {{"authProvider", "codex"}, {"deviceCode", "d"}},
              "Unsupported auth provider: codex"},
             // Keys the command does not take are not read, whatever they hold.
             {"auth_get_status",
              {{"authProvider", "nope"}, {"githubDomain", 5}, {"deviceCode", 1}},
              "Unsupported auth provider: nope"},
             {"auth_cancel_login",
              {{"authProvider", "nope"}, {"deviceCode", "d"}, {"accountId", 1}},
              "Unsupported auth provider: nope"},
             // The start takes its target only as `targetAccountId`.
             {"auth_start_login",
              {{"authProvider", "github_copilot"}, {"accountId", "a"}, {"targetAccountId", "t"}},
              "Targeted re-authentication is only supported for Codex OAuth"},
             // A target given as an empty text is still given; a method no provider takes is told
             // before the target.
             {"auth_start_login",
              {{"authProvider", "agy_oauth"}, {"targetAccountId", ""}},
              "Targeted re-authentication is only supported for Codex OAuth"},
             {"auth_start_login",
              {{"authProvider", "xai_oauth"}, {"targetAccountId", "t"}, {"loginMethod", "browser"}},
              "Unsupported login method for this auth provider"},
             {"auth_start_login",
              {{"authProvider", "codex_oauth"}, {"loginMethod", "copy_link"}},
              "Unsupported login method for this auth provider"},
             // The provider is read first; a wrong optional key ends the read before the next one.
             {"auth_start_login", {{"githubDomain", "g"}}, missing("authProvider", "auth_start_login")},
             {"auth_start_login",
              {{"authProvider", "codex_oauth"}, {"githubDomain", 5}, {"targetAccountId", 7}},
              "invalid args `githubDomain` for command `auth_start_login`: invalid type: integer `5`, expected a "
              "string"},
             // Null optional keys are absent, not faults.
             {"auth_start_login",
              {{"authProvider", "nope"},
               {"githubDomain", nullptr},
               {"targetAccountId", nullptr},
               {"loginMethod", nullptr}},
              "Unsupported auth provider: nope"},
             {"auth_remove_account",
              {{"authProvider", "nope"}, {"targetAccountId", "t"}},
              missing("accountId", "auth_remove_account")},
         }) {
        auto [ok, value] = test::call_command(table, app, command, args);
        EXPECT_FALSE(ok) << command;
        const std::string text = value.is_string()                                ? value.get<std::string>()
                                 : value.is_object() && value.contains("message") ? value["message"].get<std::string>()
                                                                                  : value.dump();
        EXPECT_EQ(text, error) << command << " " << args.dump();
    }
}

} // namespace
} // namespace quvix
