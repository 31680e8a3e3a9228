#pragma once
// What the manager asks of a Mac about Codex app bundles: a bundle's Info.plist keys, its main
// executable's architecture, whether a translocated copy runs, and where the Applications
// folders are. The engine asks the Mac's own tools (PlistBuddy, lipo, pgrep) and never reads a
// property list or an executable itself: Info.plist may be XML or binary, and only the system
// knows every form. The probes built on it (candidates in their order, the Codex check) are
// plain functions over the engine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::services::desktop_app_manager {

inline constexpr std::string_view kCodexBundleIdentifier = "com.openai.codex";
inline constexpr std::string_view kChatGptClassicIdentifier = "com.openai.chat";

class MacEngine {
  public:
    virtual ~MacEngine() = default;
    // A top-level key of "<bundle>/Contents/Info.plist" ("CFBundleIdentifier" ...): the text,
    // trimmed; none when the file or the key cannot be read or the text is empty.
    virtual std::optional<std::string> read_bundle_property(const std::filesystem::path& bundle,
                                                            std::string_view key) = 0;
    // The architectures of an executable, in the order the file lists them; empty when unreadable.
    virtual std::vector<std::string> executable_architectures(const std::filesystem::path& executable) = 0;
    virtual bool is_translocated_instance_running(const std::filesystem::path& bundle) = 0;
    // "/Applications" on a Mac.
    virtual std::filesystem::path system_applications_dir() = 0;
    // The value of HOME when it is set and valid text.
    virtual std::optional<std::string> home() = 0;
};

// The fixed system tools the engine runs, by absolute path; a test points them at stand-ins.
struct MacTools {
    std::filesystem::path plist_buddy = "/usr/libexec/PlistBuddy";
    std::filesystem::path lipo = "/usr/bin/lipo";
    std::filesystem::path pgrep = "/usr/bin/pgrep";
    // The tools answer at once; one that runs longer is ended and counts as failed.
    std::chrono::milliseconds timeout{15000};
};

// Runs the tools and reads their output; every failure (a missing file, a tool that cannot
// start, fails or times out) is an empty answer, never an error.
class PortableMacEngine : public MacEngine {
  public:
    using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
    // `env` defaults to the process environment (lossy values count as unset).
    explicit PortableMacEngine(std::filesystem::path system_applications = "/Applications", EnvLookup env = {},
                               MacTools tools = {});

    // `PlistBuddy -c "Print :<key>" <bundle>/Contents/Info.plist`; for any key but
    // CFBundleExecutable, a property file that is not there is none without running the tool.
    std::optional<std::string> read_bundle_property(const std::filesystem::path& bundle, std::string_view key) override;
    // `lipo <executable> -archs`, its words.
    std::vector<std::string> executable_architectures(const std::filesystem::path& executable) override;
    // `pgrep -f <translocation_pattern of the bundle's name>` exiting 0.
    bool is_translocated_instance_running(const std::filesystem::path& bundle) override;
    std::filesystem::path system_applications_dir() override { return m_system_applications; }
    std::optional<std::string> home() override;

  private:
    std::filesystem::path m_system_applications;
    EnvLookup m_env;
    MacTools m_tools;
};

struct MacAppCandidate {
    std::string path;
    std::uint64_t build = 0;
    bool operator==(const MacAppCandidate&) const = default;
};

// A bundle version as a whole number: digits only after an optional "+", no overflow.
std::optional<std::uint64_t> parse_bundle_build(std::string_view text);
std::optional<std::string> read_bundle_identifier(MacEngine& engine, const std::filesystem::path& bundle);
std::optional<std::string> read_bundle_short_version(MacEngine& engine, const std::filesystem::path& bundle);
// The bundle when it is Codex with a whole-number build.
std::optional<MacAppCandidate> probe_codex_app(MacEngine& engine, const std::filesystem::path& bundle);
// "x86_64" whenever the executable carries it, else its first architecture.
std::optional<std::string> read_app_architecture(MacEngine& engine, const std::filesystem::path& bundle);
// Codex.app then ChatGPT.app in the system Applications folder, then in HOME's when HOME is set.
std::vector<std::filesystem::path> mac_candidate_paths(MacEngine& engine);
std::vector<MacAppCandidate> list_codex_app_candidates(MacEngine& engine);
std::optional<MacAppCandidate> find_default_codex_app(MacEngine& engine);
// The process-list pattern of a translocated copy of the bundle named `bundle_name`, its
// pattern characters escaped so that the name matches only itself.
std::string translocation_pattern(std::string_view bundle_name);

} // namespace quvix::services::desktop_app_manager
