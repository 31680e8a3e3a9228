#include "shell/launch_options.h"

#include <charconv>

#include <fmt/format.h>

#include "shell/test_routes.h"

namespace quvix::shell {
namespace {

Result<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return AppError::invalid_input(fmt::format("invalid port: {}", text));
    return static_cast<std::uint16_t>(value);
}

} // namespace

Result<CommandLineOptions> parse_launch_options(std::span<const std::string> args) {
    CommandLineOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--port") {
            if (i + 1 >= args.size()) return AppError::invalid_input("--port needs a value");
            options.port = TRY(parse_port(args[++i]));
        } else if (arg.starts_with("--port=")) {
            options.port = TRY(parse_port(arg.substr(7)));
        } else if (auto kind = requested_test_crash(arg)) {
            options.test_crash = std::move(*kind);
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version" || arg == "-V") {
            options.version = true;
        } else if (arg == "--quvix-acceleration-status" || arg == "--quvix-acceleration-uninstall") {
            // Handled before the shell starts; known here so they are never called unknown.
        } else if (arg.starts_with("-")) {
            return AppError::invalid_input(fmt::format("unknown option: {}", arg));
        }
    }
    return options;
}

std::string launch_usage() {
    return "Usage: quvixhub [options] [quvix://link]\n"
           "\n"
           "Options:\n"
           "  --headless                      run without a window (the page is served on loopback)\n"
           "  --port N                        serve the page on port N (0: any free port)\n"
           "  --quvix-acceleration-status     print the network acceleration's status and exit\n"
           "  --quvix-acceleration-uninstall  remove this copy's network acceleration leftovers and exit\n"
           "  -h, --help                      print this text and exit\n"
           "  -V, --version                   print the version and exit\n";
}

} // namespace quvix::shell
