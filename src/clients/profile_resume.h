#pragma once
// A client that starts a provider in a private profile of its own and shows a resume command
// for the conversations kept there (Antigravity's key profiles): the session manager finds the
// provider again from that command, and the terminal launcher reopens the conversation in the
// same profile.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "clients/launch_plan.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::clients {

// The two functions of the client that do it, as the module lists them.
struct ProfileResume {
    Result<std::optional<std::pair<Provider, std::string>>> (*find)(database::DatabaseHandle& db,
                                                                    std::string_view command) = nullptr;
    std::expected<TerminalLaunchPlan, std::string> (*launch_plan)(const Provider& provider) = nullptr;

    // The first stored provider whose private-profile resume command `command` is, with the
    // conversation id; none when the command is no such resume.
    Result<std::optional<std::pair<Provider, std::string>>> find_profile_resume(database::DatabaseHandle& db,
                                                                                std::string_view command) const {
        return find(db, command);
    }
    // The client's start for `provider` as the Windows launcher runs it; a plan without a
    // `config_path` has no private profile. A refused provider gives the display text of its error.
    std::expected<TerminalLaunchPlan, std::string> profile_launch_plan(const Provider& provider) const {
        return launch_plan(provider);
    }
};

} // namespace quvix::clients
