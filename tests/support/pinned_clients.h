#pragma once
// The coding clients pinned with the tests (tests/fixtures/mcp-clients, installed by npm ci with
// install scripts off, so each native program sits in the package of this platform), run as
// judges of the files the tests write. They run offline: a bare environment on the throwaway
// home, in a network namespace of their own (no interface but a downed loopback), so nothing
// they try can leave the machine.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/codec/json.h"
#include "platform/known_folders.h"
#include "support/temp_home.h"

namespace quvix::test {

// The pinned Gemini CLI's package (tests/fixtures/gemini-cli, installed by npm ci), or the one
// QUVIX_GEMINI_CLI_PACKAGE names; its program is `bundle/gemini.js`, run with node.
inline std::filesystem::path pinned_gemini_cli_package() {
    if (const char* named = std::getenv("QUVIX_GEMINI_CLI_PACKAGE"); named && *named) return named;
    auto self = platform::executable_path();
    const std::filesystem::path base = self ? self->parent_path() : std::filesystem::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/gemini-cli/node_modules/@google/gemini-cli")
        .lexically_normal();
}

#ifndef _WIN32
inline std::filesystem::path pinned_clients_dir() {
    auto self = platform::executable_path();
    const std::filesystem::path base = self ? self->parent_path() : std::filesystem::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/mcp-clients").lexically_normal();
}

// The pinned version of an npm package of the fixture, none when it does not name it.
inline std::optional<std::string> pinned_client_version(const std::string& package) {
    const auto manifest = Json::parse(read_text(pinned_clients_dir() / "package.json"), nullptr, false);
    if (!manifest.is_object()) return std::nullopt;
    const auto& deps = manifest.value("dependencies", Json::object());
    if (auto it = deps.find(package); it != deps.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

// This platform's package suffix ("linux-x64" …) of the clients' native programs.
inline std::string pinned_client_platform() {
#if defined(__APPLE__)
    const std::string os = "darwin";
#else
    const std::string os = "linux";
#endif
#if defined(__aarch64__)
    return os + "-arm64";
#else
    return os + "-x64";
#endif
}

inline std::string pinned_sh_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool network_namespace_available() { return std::system("unshare -rn true >/dev/null 2>&1") == 0; }

// Runs `program args` from `home` with only PATH, HOME, NO_COLOR and `extra_env` (already
// quoted NAME=value pairs), at most 120 s, offline; answers its exit status and its output
// (standard error with it when `with_stderr`).
inline std::pair<int, std::string> run_pinned_client_offline(const std::filesystem::path& home,
                                                             const std::filesystem::path& program,
                                                             const std::string& args, const std::string& extra_env = "",
                                                             bool with_stderr = true) {
    const std::string command =
        "cd " + pinned_sh_quote(home.string()) + " && env -i PATH=" + pinned_sh_quote(machine_commands_dir().string()) +
        " HOME=" + pinned_sh_quote(home.string()) + " NO_COLOR=1 " + extra_env + " timeout 120 unshare -rn " +
        pinned_sh_quote(program.string()) + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string out;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    return {pclose(pipe), out};
}

// The pinned Gemini CLI run with node the same way; none when it is not installed (npm ci in
// tests/fixtures/gemini-cli), or no network namespace can be had to keep it offline.
inline std::optional<std::pair<int, std::string>> run_pinned_gemini_cli_offline(const std::filesystem::path& home,
                                                                                const std::string& args) {
    const std::filesystem::path script = pinned_gemini_cli_package() / "bundle" / "gemini.js";
    if (!std::filesystem::exists(script) || !network_namespace_available()) return std::nullopt;
    return run_pinned_client_offline(home, "node", pinned_sh_quote(script.string()) + " " + args);
}
#endif

} // namespace quvix::test
