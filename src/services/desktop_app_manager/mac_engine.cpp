#include "services/desktop_app_manager/mac_engine.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace quvix::services::desktop_app_manager {
namespace {

auto mac_engine_log() { return core::log::log_target("codex_mac_engine::sys"); }

// A plist value or a list of architectures is a few bytes: more is no answer of the tool's.
constexpr std::size_t kToolOutputLimit = 64 * 1024;

// The tool's standard output when it started, exited with status 0 within its time and printed
// no more than the limit.
std::optional<std::string> run_tool(const MacTools& tools, const std::filesystem::path& tool,
                                    std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = tool;
    options.args = std::move(args);
    options.timeout = tools.timeout;
    // One byte past the limit tells a cut output from one that fits exactly.
    options.max_output_bytes = kToolOutputLimit + 1;
    auto run = platform::run_process(options);
    if (!run || !run->success() || run->stdout_data.size() > kToolOutputLimit) return std::nullopt;
    return std::move(run->stdout_data);
}

} // namespace

PortableMacEngine::PortableMacEngine(std::filesystem::path system_applications, EnvLookup env, MacTools tools)
    : m_system_applications(std::move(system_applications)), m_env(std::move(env)), m_tools(std::move(tools)) {
    if (!m_env) m_env = [](std::string_view name) { return platform::env_var_strict(name); };
}

std::optional<std::string> PortableMacEngine::read_bundle_property(const std::filesystem::path& bundle,
                                                                   std::string_view key) {
    // Joined as text, like the candidate paths: the tool is handed the bundle path as spelled.
    const std::filesystem::path plist =
        core::text::path_from_text(fmt::format("{}/Contents/Info.plist", core::text::path_to_utf8(bundle)));
    if (key != "CFBundleExecutable") {
        std::error_code ec;
        const auto status = std::filesystem::status(plist, ec);
        if (ec || !std::filesystem::exists(status)) return std::nullopt;
    }
    auto printed =
        run_tool(m_tools, m_tools.plist_buddy, {"-c", fmt::format("Print :{}", key), core::text::path_to_utf8(plist)});
    if (!printed) return std::nullopt;
    // One replacement character for each broken sequence, as UTF-8 decoders replace them.
    const std::string text = core::text::to_valid_utf8_by_sequence(*printed);
    auto trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> PortableMacEngine::executable_architectures(const std::filesystem::path& executable) {
    auto printed = run_tool(m_tools, m_tools.lipo, {core::text::path_to_utf8(executable), "-archs"});
    if (!printed) return {};
    // Words are split at every Unicode white space, as the output is trimmed elsewhere.
    std::vector<std::string> words;
    std::string word;
    for (char32_t c : core::text::decode_utf8(core::text::to_valid_utf8_by_sequence(*printed))) {
        if (!core::text::is_white_space(c)) {
            core::text::encode_utf8(c, word);
            continue;
        }
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool PortableMacEngine::is_translocated_instance_running(const std::filesystem::path& bundle) {
    // The bundle's own folder: a trailing separator or "." step names the same one, and a path
    // ending in ".." names no bundle at all.
    std::filesystem::path name;
    for (const auto& part : bundle.relative_path())
        if (!part.empty() && part != ".") name = part;
    if (name == "..") return false;
    const std::string text = core::text::path_to_utf8(name);
    if (text.empty() || !core::text::is_valid_utf8(text)) return false;
    // Only its exit status answers: the process ids it lists are not read, however many.
    platform::SpawnOptions options;
    options.program = m_tools.pgrep;
    options.args = {"-f", translocation_pattern(text)};
    options.timeout = m_tools.timeout;
    options.max_output_bytes = 0;
    auto run = platform::run_process(options);
    return run && run->success();
}

std::optional<std::string> PortableMacEngine::home() {
    auto value = m_env("HOME");
    if (!value) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_bundle_build(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_bundle_identifier(MacEngine& engine, const std::filesystem::path& bundle) {
    return engine.read_bundle_property(bundle, "CFBundleIdentifier");
}

std::optional<std::string> read_bundle_short_version(MacEngine& engine, const std::filesystem::path& bundle) {
    return engine.read_bundle_property(bundle, "CFBundleShortVersionString");
}

std::optional<MacAppCandidate> probe_codex_app(MacEngine& engine, const std::filesystem::path& bundle) {
    if (read_bundle_identifier(engine, bundle) != kCodexBundleIdentifier) return std::nullopt;
    auto version = engine.read_bundle_property(bundle, "CFBundleVersion");
    if (!version) return std::nullopt;
    auto build = parse_bundle_build(*version);
    if (!build) return std::nullopt;
    return MacAppCandidate{core::text::path_to_utf8(bundle), *build};
}

std::optional<std::string> read_app_architecture(MacEngine& engine, const std::filesystem::path& bundle) {
    auto executable = engine.read_bundle_property(bundle, "CFBundleExecutable");
    if (!executable) return std::nullopt;
    // The executable's name comes from the bundle: it must name a file of Contents/MacOS.
    const std::filesystem::path name(core::text::path_from_text(*executable));
    if (name.has_parent_path() || name == "." || name == "..") return std::nullopt;
    const auto archs = engine.executable_architectures(
        core::text::path_from_text(fmt::format("{}/Contents/MacOS/{}", core::text::path_to_utf8(bundle), *executable)));
    if (archs.empty()) return std::nullopt;
    for (const auto& arch : archs)
        if (arch == "x86_64") return arch;
    return archs.front();
}

std::vector<std::filesystem::path> mac_candidate_paths(MacEngine& engine) {
    // Joined as text, HOME exactly as set: the paths shown and recorded are the ones the user's
    // environment spells.
    std::vector<std::string> dirs{core::text::path_to_utf8(engine.system_applications_dir())};
    // A HOME that is empty or relative would send the probes into the current folder.
    if (auto home = engine.home(); home && core::text::path_from_text(*home).is_absolute())
        dirs.push_back(*home + "/Applications");
    std::vector<std::filesystem::path> out;
    for (const auto& dir : dirs)
        for (const char* name : {"Codex.app", "ChatGPT.app"})
            out.push_back(core::text::path_from_text(dir + "/" + name));
    return out;
}

std::vector<MacAppCandidate> list_codex_app_candidates(MacEngine& engine) {
    std::vector<MacAppCandidate> out;
    for (const auto& path : mac_candidate_paths(engine))
        if (auto candidate = probe_codex_app(engine, path)) out.push_back(std::move(*candidate));
    return out;
}

std::optional<MacAppCandidate> find_default_codex_app(MacEngine& engine) {
    auto candidates = list_codex_app_candidates(engine);
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() >= 2) {
        std::vector<std::string> quoted;
        for (const auto& c : candidates) quoted.push_back(debug_quoted(c.path));
        mac_engine_log()->warn("multiple Codex-lineage installs detected, preferring canonical path candidates=[{}]",
                               fmt::join(quoted, ", "));
    }
    return candidates.front();
}

std::string translocation_pattern(std::string_view bundle_name) {
    std::string escaped;
    for (char c : bundle_name) {
        if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return fmt::format("/AppTranslocation/.*/{}/Contents/MacOS/", escaped);
}

} // namespace quvix::services::desktop_app_manager
