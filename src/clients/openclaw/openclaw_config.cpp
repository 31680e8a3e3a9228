#include "clients/openclaw/openclaw_config.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "clients/openclaw/paths.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/local_time.h"
#include "format/jsonc_document.h"
#include "settings/accessors.h"

namespace quvix::clients::openclaw {

namespace fs = std::filesystem;
namespace jsonc = format::jsonc;

const std::string_view kOpenClawDefaultText = "{\n  models: {\n    mode: 'merge',\n    providers: {},\n  },\n}\n";

namespace {

constexpr const char* kOpenClawLogTarget = "quvix_lib::openclaw_config";

// One writer at a time in the process. A holder that ends by an exception leaves the lock
// poisoned: what it left on disk is unknown, so later writes refuse rather than guess.
std::mutex& openclaw_config_write_lock() {
    static std::mutex lock;
    return lock;
}
bool g_openclaw_write_poisoned = false;
std::function<void()> g_openclaw_write_hook;

bool openclaw_file_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// The file's text, or none when it does not exist.
Result<std::optional<std::string>> openclaw_read_text(const fs::path& path) {
    if (!openclaw_file_present(path)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(config::read_utf8_file(path)));
}

Json openclaw_default_value() {
    Json models = Json::object();
    models["mode"] = "merge";
    models["providers"] = Json::object();
    Json out = Json::object();
    out["models"] = std::move(models);
    return out;
}

bool openclaw_is_identifier(std::string_view key) {
    if (key.empty()) return false;
    auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; };
    if (!head(key[0])) return false;
    return std::all_of(key.begin() + 1, key.end(), [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
}

// The characters of a key as written between its quotes (escapes left as they are).
std::string_view openclaw_key_as_written(const jsonc::Node& key) {
    std::string_view text = key.text;
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The opening run of an object with one indentation step taken off its last line.
std::string openclaw_closing_run(const std::string& opening) {
    auto nl = opening.rfind('\n');
    if (nl == std::string::npos) return {};
    std::string tail = opening.substr(nl + 1);
    if (tail == "  ")
        tail.clear();
    else if (!tail.empty() && tail.back() == '\t')
        tail.pop_back();
    else if (tail.size() >= 2 && tail.ends_with("  "))
        tail.resize(tail.size() - 2);
    else if (!tail.empty() && tail.back() == ' ')
        tail.pop_back();
    return opening.substr(0, nl) + "\n" + tail;
}

Result<std::string> openclaw_section_text(const Json& value) {
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return AppError::json_serialize(JsonError{std::string("Failed to serialize JSON section: ") + e.what()});
    }
}

// Steps that only change the tree: the new text, or an error before anything is locked.
Result<std::string> openclaw_render_section(const std::optional<std::string>& previous, std::string_view section,
                                            const Json& value) {
    auto tree = jsonc::parse_jsonc_tree(previous ? std::string_view(*previous) : kOpenClawDefaultText);
    if (!tree) return AppError::config("Failed to parse OpenClaw config as round-trip JSON5 document: " + tree.error());
    jsonc::Node& root = tree->root;
    if (root.kind != jsonc::Node::Kind::Object) return AppError::config("OpenClaw config root must be a JSON5 object");
    if (root.members.empty() && root.leading.empty()) root.leading = "\n  ";

    const std::string& opening = root.leading;
    const auto nl = opening.rfind('\n');
    const std::string indent = nl == std::string::npos ? std::string() : opening.substr(nl + 1);
    const std::string member_break = nl == std::string::npos ? std::string() : "\n" + indent;

    std::string text = TRY(openclaw_section_text(value));
    if (!indent.empty() && text.find('\n') != std::string::npos) {
        std::string shifted;
        shifted.reserve(text.size());
        for (char c : text) {
            shifted += c;
            if (c == '\n') shifted += indent;
        }
        text = std::move(shifted);
    }
    auto generated = jsonc::parse_jsonc_tree(text);
    if (!generated) return AppError::config("Failed to parse generated JSON5 section: " + generated.error());
    jsonc::Node new_value = std::move(generated->root);

    for (auto& member : root.members) {
        if (openclaw_key_as_written(*member.key) == section) {
            *member.value = std::move(new_value);
            return jsonc::write_tree(*tree);
        }
    }

    jsonc::Member added;
    jsonc::Node key;
    key.text = openclaw_is_identifier(section) ? std::string(section) : TRY(openclaw_section_text(Json(section)));
    added.key = format::toml::Box<jsonc::Node>(std::move(key));
    added.after_colon = " ";
    added.value = format::toml::Box<jsonc::Node>(std::move(new_value));
    if (!root.members.empty()) {
        jsonc::Member& last = root.members.back();
        if (!last.after_comma) {
            added.after_value = std::move(last.after_value);
            last.after_value.clear();
            last.after_comma = member_break;
        } else {
            added.after_value = std::move(*last.after_comma);
            last.after_comma = member_break;
        }
    } else {
        added.after_value = openclaw_closing_run(opening);
    }
    root.members.push_back(std::move(added));
    return jsonc::write_tree(*tree);
}

std::string openclaw_backup_stamp() {
    return database::format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
}

Result<std::string> openclaw_backup(const std::string& previous) {
    const fs::path dir = config::resolve_app_config_dir() / "backups" / "openclaw";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    const std::string base = "openclaw_" + openclaw_backup_stamp();
    fs::path target = dir / core::text::path_from_text(base + ".json5");
    for (unsigned counter = 1; fs::exists(target, ec) || ec; ++counter) {
        ec.clear();
        target = dir / core::text::path_from_text(fmt::format("{}_{}.json5", base, counter));
    }
    // The file holds the providers' API keys: the copy is the owner's alone.
    TRY_VOID(config::write_file_atomic(target, previous, config::FileAccess::owner_only));

    const std::size_t keep = std::max<std::uint32_t>(1, settings::get_backup_retain_count());
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    fs::directory_iterator it(dir, ec);
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return app_error_io(dir, IoError::from_error_code(ec));
        const auto ext = it->path().extension();
        if (ext != ".json" && ext != ".json5") continue;
        std::error_code time_ec;
        auto when = fs::last_write_time(it->path(), time_ec);
        found.emplace_back(time_ec ? fs::file_time_type::min() : when, it->path());
    }
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    if (found.size() > keep) {
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i + keep < found.size(); ++i) {
            std::error_code rm;
            fs::remove(found[i].second, rm);
            if (rm)
                core::log::live_logger(kOpenClawLogTarget)
                    ->warn("Failed to remove old OpenClaw config backup {}: {}", config::path_to_text(found[i].second),
                           rm.message());
        }
    }
    return config::path_to_text(target);
}

Result<OpenClawWriteOutcome> openclaw_write_locked(const fs::path& path, const std::optional<std::string>& previous,
                                                   const std::string& next) {
    auto now = TRY(openclaw_read_text(path));
    if (now != previous) return AppError::config("OpenClaw config changed on disk. Please reload and try again.");

    OpenClawWriteOutcome outcome;
    if (previous && *previous == next) {
        auto value = jsonc::read_json5_value(next);
        if (!value) return AppError::config("Failed to parse unchanged OpenClaw config as JSON5: " + value.error());
        outcome.warnings = check_openclaw_config_health(*value);
        return outcome;
    }
    if (previous) outcome.backupPath = TRY(openclaw_backup(*previous));
    TRY_VOID(config::write_file_atomic(path, next));
    auto value = jsonc::read_json5_value(next);
    if (!value) return AppError::config("Failed to parse newly written OpenClaw config as JSON5: " + value.error());
    outcome.warnings = check_openclaw_config_health(*value);
    core::log::live_logger(kOpenClawLogTarget)->debug("OpenClaw config written to {}", config::path_to_text(path));
    return outcome;
}

} // namespace

} // namespace quvix::clients::openclaw

namespace quvix::core::codec {

template <> struct Codec<clients::openclaw::OpenClawHealthWarning> {
    using W = clients::openclaw::OpenClawHealthWarning;
    static const RecordCodec<W>& table() {
        static const RecordCodec<W> c = [] {
            RecordCodec<W> r("OpenClawHealthWarning");
            r.required("code", &W::code).required("message", &W::message).optional("path", &W::path, Omit::IfNone);
            return r;
        }();
        return c;
    }
    static ReadResult<W> read(const Json& v) { return table().read(v); }
    static Json write(const W& w) { return table().write(w); }
};

} // namespace quvix::core::codec

namespace quvix::clients::openclaw {

Json health_warning_to_json(const OpenClawHealthWarning& warning) {
    return core::codec::Codec<OpenClawHealthWarning>::write(warning);
}

Json write_outcome_to_json(const OpenClawWriteOutcome& outcome) {
    static const core::codec::RecordCodec<OpenClawWriteOutcome> codec = [] {
        core::codec::RecordCodec<OpenClawWriteOutcome> c("OpenClawWriteOutcome");
        c.optional("backupPath", &OpenClawWriteOutcome::backupPath, core::codec::Omit::IfNone)
            .defaulted("warnings", &OpenClawWriteOutcome::warnings, {}, core::codec::Omit::IfEmpty);
        return c;
    }();
    return codec.write(outcome);
}

void set_openclaw_write_hook(std::function<void()> hook) { g_openclaw_write_hook = std::move(hook); }

void ensure_json_object_value(Json& value) {
    if (!value.is_object()) value = Json::object();
}

Result<Json> read_openclaw_config() {
    const fs::path path = openclaw::get_openclaw_config_path();
    if (!openclaw_file_present(path)) return openclaw_default_value();
    std::string text = TRY(config::read_utf8_file(path));
    auto value = jsonc::read_json5_value(text);
    if (!value) return AppError::config("Failed to parse OpenClaw config as JSON5: " + value.error());
    return std::move(*value);
}

Result<OpenClawWriteOutcome> write_openclaw_config(std::string_view section, const Json& value) {
    const fs::path path = openclaw::get_openclaw_config_path();
    auto previous = TRY(openclaw_read_text(path));
    std::string next = TRY(openclaw_render_section(previous, section, value));
    if (g_openclaw_write_hook) g_openclaw_write_hook();

    std::lock_guard guard(openclaw_config_write_lock());
    if (g_openclaw_write_poisoned) return AppError::lock("poisoned lock: another task failed inside");
    return shared::run_guarded_rewrite([&] { return openclaw_write_locked(path, previous, next); },
                                       [] { g_openclaw_write_poisoned = true; });
}

std::vector<OpenClawHealthWarning> check_openclaw_config_health(const Json& config) {
    std::vector<OpenClawHealthWarning> out;
    if (!config.is_object()) return out;
    auto child = [](const Json& parent, const char* key) -> const Json* {
        if (!parent.is_object()) return nullptr;
        auto it = parent.find(key);
        return it == parent.end() ? nullptr : &*it;
    };
    if (const Json* tools = child(config, "tools"); tools && tools->is_object()) {
        if (const Json* profile = child(*tools, "profile"); profile && profile->is_string()) {
            const auto& text = profile->get_ref<const std::string&>();
            if (text != "minimal" && text != "coding" && text != "messaging" && text != "full")
                out.push_back(
                    {"invalid_tools_profile", "tools.profile uses unsupported value '" + text + "'.", "tools.profile"});
        }
    }
    if (const Json* agents = child(config, "agents"); agents && agents->is_object()) {
        if (const Json* defaults = child(*agents, "defaults"); defaults && defaults->is_object()) {
            if (defaults->contains("timeout"))
                out.push_back({"legacy_agents_timeout",
                               "agents.defaults.timeout is deprecated; use agents.defaults.timeoutSeconds.",
                               "agents.defaults.timeout"});
        }
    }
    if (const Json* env = child(config, "env"); env && env->is_object()) {
        if (const Json* vars = child(*env, "vars"); vars && !vars->is_object())
            out.push_back({"stringified_env_vars",
                           "env.vars should be an object. The current value looks stringified or malformed.",
                           "env.vars"});
        if (const Json* shell = child(*env, "shellEnv"); shell && !shell->is_object())
            out.push_back({"stringified_env_shell_env",
                           "env.shellEnv should be an object. The current value looks stringified or malformed.",
                           "env.shellEnv"});
    }
    return out;
}

} // namespace quvix::clients::openclaw
