#pragma once
// Test servers on a port the system chooses. Picking a free port and then starting a server on
// it races every other process of the machine: another one may bind the port in between, our
// server then fails to bind and exits, and a wait for "the port accepts" is answered by the
// other one. A server told to listen on port 0 cannot lose its port; these read which one it
// was given (from a Node.js server through a preload, from rclone through its log) and tell a
// server that ended before it listened from one that is still starting.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "support/process_scan.h"

namespace quvix::test {

inline std::filesystem::path listen_report_script() {
    auto self = platform::executable_path();
    std::filesystem::path base = self ? self->parent_path() : std::filesystem::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "tests/helpers/report_listen_port.cjs").lexically_normal();
}

// Makes the Node.js server that `o` starts (o.program is node, o.args begin with its script)
// write the port it listens on into `report`.
inline void report_node_listen_port(platform::SpawnOptions& o, const std::filesystem::path& report) {
    o.args.insert(o.args.begin(), {"--require", listen_report_script().string()});
    o.env_set["QUVIX_LISTEN_REPORT"] = report.string();
}

namespace detail {
inline std::string read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::optional<std::uint16_t> port_number(const std::string& text, std::size_t at) {
    long port = 0;
    std::size_t end = at;
    while (end < text.size() && end - at < 6 && text[end] >= '0' && text[end] <= '9')
        port = port * 10 + (text[end++] - '0');
    if (end == at || port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}
} // namespace detail

// The port in the file the preload wrote; none until it is there.
inline std::optional<std::uint16_t> port_in_listen_report(const std::filesystem::path& report) {
    std::string text = detail::read_whole(report);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return detail::port_number(text, 0);
}

// The port of rclone's "… Server started on http://127.0.0.1:N/" (https for TLS) in its log
// file (`--log-file`); none until the line is there.
inline std::optional<std::uint16_t> port_in_rclone_log(const std::filesystem::path& log) {
    const std::string text = detail::read_whole(log);
    const auto started = text.find("Server started on ");
    if (started == std::string::npos) return std::nullopt;
    const std::string host = "//127.0.0.1:";
    const auto at = text.find(host, started);
    if (at == std::string::npos) return std::nullopt;
    return detail::port_number(text, at + host.size());
}

// Whether the process has ended: gone, or a zombie its parent has not reaped yet (a
// ChildProcess reaps only in wait()).
inline bool process_ended(std::int64_t pid) {
    std::string stat = detail::read_whole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// Waits until `bound_port` finds the port `child` listens on. None when the child ended first
// (it could not listen) or `limit` passed; `why` then says which.
inline std::optional<std::uint16_t> wait_for_bound_port(const platform::ChildProcess& child,
                                                        const std::function<std::optional<std::uint16_t>()>& bound_port,
                                                        std::chrono::milliseconds limit, std::string* why = nullptr) {
    std::optional<std::uint16_t> port;
    bool ended = false;
    const bool settled = eventually(
        [&] {
            // Read the port before looking at the process, so that a server which listened
            // and then ended is not told as one that never listened.
            port = bound_port();
            ended = !port && process_ended(child.pid());
            return port || ended;
        },
        limit);
    if (!port && why)
        *why = ended ? "the server ended before it listened"
                     : "the server did not listen within " + std::to_string(limit.count()) + " ms";
    (void)settled;
    return port;
}

} // namespace quvix::test
