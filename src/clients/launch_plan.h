#pragma once
// One start of a client in a terminal window of its own, as a client builds it for its
// provider and the terminal launcher (services/launch/) runs it. The type lives here, below
// the services, so every client's folder can build its own plan.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quvix::clients {

struct TerminalLaunchPlan {
    // The client's command line in cmd syntax; one line of the launcher script.
    std::string command;
    // Set (value present) or cleared (absent) before the command; they come from the provider.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Variables whose names are the program's own constants; set after `env`.
    std::vector<std::pair<std::string, std::string>> fixed_env;
    // Files or folders in the system temporary directory that go when the client exits.
    std::vector<std::filesystem::path> cleanup;
    // The private configuration this start uses (a settings file, a folder or a profile).
    std::optional<std::filesystem::path> config_path;
    // Echoed before the command.
    std::string banner;
    // "claude", "agy", "copilot", "codex", "gemini" or "grok".
    std::string program;
    bool operator==(const TerminalLaunchPlan&) const = default;
};

} // namespace quvix::clients
