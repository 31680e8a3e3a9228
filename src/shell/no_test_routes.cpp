#include "shell/test_routes.h"

namespace quvix::shell {

// The program a user runs: no test variable routes anything anywhere.
std::unique_ptr<HeldRoutes> route_to_test_servers() { return nullptr; }

// Nor does it crash on request.
void crash_as_asked(const std::string&) {}
std::optional<std::string> requested_test_crash(std::string_view) { return std::nullopt; }

} // namespace quvix::shell
