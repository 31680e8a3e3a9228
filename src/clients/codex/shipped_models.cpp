#include "clients/codex/shipped_models.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/model_catalog.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace quvix::clients::codex {

namespace fs = std::filesystem;

namespace {

// A tool that hangs must not hold the catalogue build for ever.
constexpr std::chrono::seconds kShippedRunLimit{30};

std::mutex g_shipped_mutex; // one initialiser at a time; held while it runs
std::optional<Json> g_shipped_cache;
CodexCandidatesSource g_candidates_source;

void shipped_debug(const std::string& line) { core::log::log_target("quvix_lib::codex_config")->debug("{}", line); }

bool shipped_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<fs::path> shipped_env_dir(const char* name) {
    auto value = platform::env_var_os(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

class ShippedCandidateList {
  public:
    void add(fs::path path) {
        if (std::none_of(m_paths.begin(), m_paths.end(),
                         [&](const fs::path& p) { return p.native() == path.native(); }))
            m_paths.push_back(std::move(path));
    }
    void add_if_exists(fs::path path) {
        if (shipped_exists(path)) add(std::move(path));
    }
    // Every entry of `dir` joined with `inner`, the existing ones, last path first.
    void add_version_scan(const fs::path& dir, const fs::path& inner) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return;
        std::vector<fs::path> found;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            fs::path candidate = it->path() / inner;
            if (shipped_exists(candidate)) found.push_back(std::move(candidate));
        }
        std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
        for (auto& path : found) add(std::move(path));
    }
    std::vector<fs::path> take() { return std::move(m_paths); }

  private:
    std::vector<fs::path> m_paths;
};

std::string shipped_exit_text(const platform::ProcessOutput& output) {
    if (output.timed_out) return fmt::format("timed out after {}s", kShippedRunLimit.count());
    if (output.exit_code) return fmt::format("exit status: {}", *output.exit_code);
    if (output.signal) return fmt::format("signal: {}", *output.signal);
    return "unknown exit status";
}

// The one-entry list of the classic template, normalised like an answer of the tool.
Json shipped_classic_fallback() {
    auto normalized = normalize_shipped_models(Json::array({classic_tool_template()}));
    return normalized ? std::move(*normalized) : Json::array();
}

} // namespace

std::vector<fs::path> codex_executable_candidates() {
    ShippedCandidateList list;
    for (const char* fixed :
         {"codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex", "/home/linuxbrew/.linuxbrew/bin/codex"})
        list.add(fs::path(fixed));

    if (auto dir = shipped_env_dir("NPM_CONFIG_PREFIX")) list.add_if_exists(*dir / "bin" / "codex");
    if (auto dir = shipped_env_dir("VOLTA_HOME")) list.add_if_exists(*dir / "bin" / "codex");
    if (auto dir = shipped_env_dir("ASDF_DATA_DIR")) list.add_if_exists(*dir / "shims" / "codex");
    if (auto dir = shipped_env_dir("MISE_DATA_DIR")) list.add_if_exists(*dir / "shims" / "codex");
    if (auto dir = shipped_env_dir("PNPM_HOME")) list.add_if_exists(*dir / "codex");

    if (auto dir = shipped_env_dir("NVM_DIR"))
        list.add_version_scan(*dir / "versions" / "node", fs::path("bin") / "codex");
    if (auto dir = shipped_env_dir("FNM_DIR"))
        list.add_version_scan(*dir / "node-versions", fs::path("installation") / "bin" / "codex");

    if (auto dir = shipped_env_dir("APPDATA"))
        for (const char* name : {"codex.cmd", "codex.exe", "codex"}) list.add_if_exists(*dir / "npm" / name);

    const fs::path home = config::resolve_home_dir();
    for (const char* relative :
         {".nvm/current/bin/codex", ".volta/bin/codex", ".asdf/shims/codex", ".local/share/mise/shims/codex",
          ".config/mise/shims/codex", ".local/bin/codex", ".npm-global/bin/codex", ".npm-packages/bin/codex",
          ".local/share/pnpm/codex", "Library/pnpm/codex"})
        list.add_if_exists(home / fs::path(relative));
    list.add_version_scan(home / ".nvm" / "versions" / "node", fs::path("bin") / "codex");
    list.add_version_scan(home / ".local" / "share" / "fnm" / "node-versions",
                          fs::path("installation") / "bin" / "codex");
    list.add_version_scan(home / "Library" / "Application Support" / "fnm" / "node-versions",
                          fs::path("installation") / "bin" / "codex");

    for (const char* bundle : {"ChatGPT.app", "Codex.app"})
        for (const fs::path& base : {fs::path("/Applications"), home / "Applications"})
            for (const char* inner : {"Contents/Resources/codex-cli/bin/codex", "Contents/Resources/codex"})
                list.add_if_exists(base / bundle / fs::path(inner));

    if (auto dir = shipped_env_dir("LOCALAPPDATA")) {
        struct Installed {
            fs::path path;
            fs::file_time_type modified;
        };
        std::vector<Installed> installed;
        std::error_code ec;
        fs::directory_iterator it(*dir / "OpenAI" / "Codex" / "bin", ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            fs::path exe = it->path() / "codex.exe";
            std::error_code time_ec;
            auto modified = fs::last_write_time(exe, time_ec);
            if (!time_ec) installed.push_back({std::move(exe), modified});
        }
        std::sort(installed.begin(), installed.end(), [](const Installed& a, const Installed& b) {
            if (a.modified != b.modified) return a.modified > b.modified;
            return a.path < b.path;
        });
        for (auto& entry : installed) list.add(std::move(entry.path));
    }
    return list.take();
}

Result<Json> fetch_shipped_codex_models(const std::vector<fs::path>& candidates) {
    std::string last_error = "未找到可用的 Codex 命令行工具";
    for (const auto& candidate : candidates) {
        const std::string shown = config::path_to_text(candidate);
        platform::SpawnOptions options;
        options.program = candidate;
        options.args = {"debug", "models", "--bundled"};
        options.timeout = kShippedRunLimit;
        auto run = platform::run_process(options);
        if (!run) {
            if (platform::is_program_not_found(run.error())) continue;
            const std::string cause = run.error().display();
            shipped_debug(fmt::format("failed to run `{} debug models --bundled`: {}", shown, cause));
            last_error = fmt::format("`{}` 启动失败: {}", shown, cause);
            continue;
        }
        if (!run->success()) {
            const std::string err = core::text::to_valid_utf8(run->stderr_data);
            shipped_debug(fmt::format("`{} debug models --bundled` failed: {}", shown, err));
            last_error = fmt::format("`{} debug models --bundled` 失败（{}）: {}", shown, shipped_exit_text(*run),
                                     core::text::trim_white_space(err));
            continue;
        }
        auto parsed = parse_json(run->stdout_data);
        if (!parsed) {
            const std::string message = parsed.error().text();
            shipped_debug(fmt::format("Failed to parse `{} debug models --bundled` output: {}", shown, message));
            last_error = fmt::format("`{} debug models --bundled` 的输出不是 JSON: {}", shown, message);
            continue;
        }
        const Json* models = parsed->is_object() && parsed->contains("models") ? &(*parsed)["models"] : nullptr;
        if (!models || !models->is_array() || models->empty()) {
            last_error = fmt::format("`{} debug models --bundled` 的输出里没有模型", shown);
            continue;
        }
        return *models;
    }
    return AppError::message(last_error);
}

std::optional<Json> normalize_shipped_models(const Json& models) {
    if (!models.is_array() || models.empty()) return std::nullopt;
    const Json& classic = classic_tool_template();
    Json out = Json::array();
    for (Json entry : models) {
        if (!entry.is_object()) return std::nullopt;
        for (const char* key : {"supports_reasoning_summaries", "supports_parallel_tool_calls"})
            if (!entry.contains(key) && classic.contains(key)) entry[key] = classic[key];
        const Json* template_text = nullptr;
        if (auto messages = entry.find("model_messages"); messages != entry.end() && messages->is_object())
            if (auto t = messages->find("instructions_template"); t != messages->end() && t->is_string())
                template_text = &*t;
        auto base = entry.find("base_instructions");
        const bool has_base = base != entry.end() && base->is_string();
        if (!has_base && template_text) entry["base_instructions"] = *template_text;
        auto slug = entry.find("slug");
        const bool valid = slug != entry.end() && slug->is_string() &&
                           !core::text::is_blank(slug->get_ref<const std::string&>()) &&
                           entry.contains("supports_reasoning_summaries") &&
                           entry.contains("supports_parallel_tool_calls") && (has_base || template_text);
        if (!valid) return std::nullopt;
        out.push_back(std::move(entry));
    }
    return out;
}

CodexCandidatesSource replace_codex_candidates_source(CodexCandidatesSource source) {
    std::lock_guard lock(g_shipped_mutex);
    std::swap(g_candidates_source, source);
    return source;
}

void reset_shipped_codex_models_cache() {
    std::lock_guard lock(g_shipped_mutex);
    g_shipped_cache.reset();
}

Json shipped_codex_models() {
    std::lock_guard lock(g_shipped_mutex);
    if (g_shipped_cache) return *g_shipped_cache;
    const auto candidates = g_candidates_source ? g_candidates_source() : codex_executable_candidates();
    auto fetched = fetch_shipped_codex_models(candidates);
    if (fetched) {
        if (auto normalized = normalize_shipped_models(*fetched)) {
            g_shipped_cache = std::move(*normalized);
            return *g_shipped_cache;
        }
    }
    // Nothing is kept: a Codex installed later is found by the next request.
    return shipped_classic_fallback();
}

std::optional<Json> build_codex_model_catalog_json(const Json& settings, std::string_view config_text,
                                                   CodexApiFormat format) {
    return build_codex_model_catalog_json(settings, config_text, format,
                                          format == CodexApiFormat::Anthropic ? Json::array() : shipped_codex_models());
}

} // namespace quvix::clients::codex
