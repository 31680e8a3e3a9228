#pragma once
// The executable's command line, as far as the shell reads it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace quvix::shell {

struct LaunchOptions {
    bool headless = false;             // --headless
    std::optional<std::uint16_t> port; // --port N (0: any free port)
    // --quvix-test-crash=<kind>: ends the process with a fatal error of that kind, for
    // the crash-log tests. Honoured only when QUVIX_TEST_HOME is set.
    std::optional<std::string> test_crash;
};

// Reads the options; other arguments (a deep link, flags of later features) are left alone.
Result<LaunchOptions> parse_launch_options(std::span<const std::string> args);

} // namespace quvix::shell
