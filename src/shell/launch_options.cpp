#include "shell/launch_options.h"

#include <charconv>

#include <fmt/format.h>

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

Result<LaunchOptions> parse_launch_options(std::span<const std::string> args) {
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--port") {
            if (i + 1 >= args.size()) return AppError::invalid_input("--port needs a value");
            options.port = TRY(parse_port(args[++i]));
        } else if (arg.starts_with("--port=")) {
            options.port = TRY(parse_port(arg.substr(7)));
        } else if (arg.starts_with("--quvix-test-crash=")) {
            options.test_crash = std::string(arg.substr(19));
        }
    }
    return options;
}

} // namespace quvix::shell
