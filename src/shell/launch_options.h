#pragma once
// The executable's command line, as far as the shell reads it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace quvix::shell {

struct CommandLineOptions {
    bool headless = false;             // --headless
    std::optional<std::uint16_t> port; // --port N (0: any free port)
    // --quvix-test-crash=<kind>, known only to a build made to run the tests: ends the
    // process with a fatal error of that kind, for the crash-log tests. Honoured only when
    // QUVIX_TEST_HOME is set; the program a user runs calls it an unknown option.
    std::optional<std::string> test_crash;
    bool help = false;    // --help, -h: print the usage and end
    bool version = false; // --version, -V: print the version and end
};

// Reads the options. An argument that does not begin with "-" (a deep link, a word the
// desktop passes along) is left alone; one that does and is not known here is an error, so
// a mistyped flag never starts the program.
Result<CommandLineOptions> parse_launch_options(std::span<const std::string> args);

// The usage text printed by --help and after a bad command line.
std::string launch_usage();

} // namespace quvix::shell
