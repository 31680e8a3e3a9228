#include "clients/codex/catalog.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_projection.h"
#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"
#include "platform/process_query.h"

#include <spdlog/spdlog.h>

namespace quvix::core::codec {

namespace {
const RecordCodec<clients::codex::Generation>& generation_codec() {
    static const RecordCodec<clients::codex::Generation> codec = [] {
        RecordCodec<clients::codex::Generation> c("Generation");
        c.required("sinceMs", &clients::codex::Generation::sinceMs)
            .required("fingerprint", &clients::codex::Generation::fingerprint);
        return c;
    }();
    return codec;
}
const RecordCodec<clients::codex::CodexClientAck>& ack_codec() {
    static const RecordCodec<clients::codex::CodexClientAck> codec = [] {
        RecordCodec<clients::codex::CodexClientAck> c("CodexClientAck");
        c.required("catalog", &clients::codex::CodexClientAck::catalog)
            .optional("login", &clients::codex::CodexClientAck::login, Omit::IfNone);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<clients::codex::Generation> Codec<clients::codex::Generation>::read(const Json& v) {
    return generation_codec().read(v);
}
Json Codec<clients::codex::Generation>::write(const clients::codex::Generation& r) {
    return generation_codec().write(r);
}
ReadResult<clients::codex::CodexClientAck> Codec<clients::codex::CodexClientAck>::read(const Json& v) {
    return ack_codec().read(v);
}
Json Codec<clients::codex::CodexClientAck>::write(const clients::codex::CodexClientAck& r) {
    return ack_codec().write(r);
}

} // namespace quvix::core::codec

namespace quvix::clients::codex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quvix_lib::services::provider::codex_client_catalog";
constexpr std::uint64_t kUnixEpochFiletime = 116'444'736'000'000'000ULL;

// Serialises every read-modify-write of the history and acknowledgement files.
std::mutex g_files_mutex;

std::mutex g_system_mutex;
// Shared with every caller that took it before a replacement; lives until the process ends.
std::shared_ptr<const CodexClientSystem> g_system;

void warn(const std::string& line) { core::log::log_target(kLogTarget)->warn("{}", line); }

std::string sha256_hex(const std::string& bytes) { return *live::live_digest(bytes); }

fs::path daemon_dir() { return codex::get_codex_config_dir() / "app-server-daemon"; }

// A JSON integer in [0, max]; none for anything else (negative, fraction, text).
std::optional<std::uint64_t> json_unsigned(const Json* v, std::uint64_t max) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= max) return n;
        return std::nullopt;
    }
    auto n = v->get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> decimal_u64(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<Json> read_json_file(const fs::path& path) {
    auto text = config::read_utf8_file(path);
    if (!text) return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::uint64_t system_now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace

CodexClientSystem default_codex_client_system() {
    return CodexClientSystem{system_now_ms, read_codex_daemon_state, run_codex_daemon_restart};
}

std::shared_ptr<const CodexClientSystem> codex_client_system() {
    std::lock_guard lock(g_system_mutex);
    if (!g_system) g_system = std::make_shared<const CodexClientSystem>(default_codex_client_system());
    return g_system;
}

std::shared_ptr<const CodexClientSystem> replace_codex_client_system(std::shared_ptr<const CodexClientSystem> system) {
    std::lock_guard lock(g_system_mutex);
    std::swap(g_system, system);
    return system;
}

namespace {

std::optional<std::string> held_config_text(const CodexFilesHeld& held) {
    if (held.config) return held.config->value_or("");
    auto config = codex::read_codex_config_toml_text();
    if (!config) return std::nullopt;
    return std::move(*config);
}

} // namespace

std::string codex_catalog_fingerprint(const CodexFilesHeld& held) {
    auto config = held_config_text(held);
    if (!config || !codex::config_points_at_managed_catalog(*config)) return "none";
    if (held.catalog) return *held.catalog ? sha256_hex(**held.catalog) : "none";
    // The digest is of the file's bytes, whatever they are: only a file that cannot be read
    // gives "none".
    auto catalog = config::read_file_bounded(codex::get_codex_model_catalog_path());
    if (!catalog) return "none";
    return sha256_hex(*catalog);
}

std::optional<std::string> codex_login_fingerprint(const CodexFilesHeld& held) {
    auto config = held_config_text(held);
    if (!config || codex::codex_config_credentials_store_mode(*config) != codex::CodexCredentialsStoreMode::File)
        return std::nullopt;
    std::optional<Json> auth;
    if (!held.auth) {
        auth = read_json_file(codex::get_codex_auth_json_path());
    } else if (*held.auth) {
        if (auto parsed = parse_json(**held.auth)) auth = std::move(*parsed);
    }
    if (!auth) return std::nullopt;
    const Json* account = nullptr;
    if (auth->is_object() && auth->contains("tokens") && (*auth)["tokens"].is_object() &&
        (*auth)["tokens"].contains("account_id"))
        account = &(*auth)["tokens"]["account_id"];
    if (!account || !account->is_string() || core::text::is_blank(account->get_ref<const std::string&>()))
        return std::nullopt;
    Json pair = Json::array();
    pair.push_back(*account);
    if (auto identity = codex::get_codex_auth_identity(*auth))
        pair.push_back(*identity);
    else
        pair.push_back(nullptr);
    return sha256_hex(to_json_compact(pair));
}

std::vector<Generation> append_codex_client_history(const fs::path& engine_dir, const std::string& file_name,
                                                    const std::string& fingerprint, std::uint64_t now) {
    std::lock_guard lock(g_files_mutex);
    const fs::path path = engine_dir / core::text::path_from_text(file_name);
    std::vector<Generation> history;
    if (auto text = config::read_utf8_file(path)) {
        auto read = core::codec::read_text_as<std::vector<Generation>>(*text);
        if (read)
            history = std::move(*read);
        else
            warn(fmt::format("Codex 客户端状态的变化记录 {} 无法解析，当作空的: {}", config::path_to_text(path),
                             read.error().text()));
    }
    if (!history.empty() && history.back().fingerprint == fingerprint) return history;
    history.push_back(Generation{fingerprint, now});
    if (history.size() > kHistoryLimit)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kHistoryLimit));
    if (auto written = config::write_json_file_sorted(path, history); !written)
        warn(fmt::format("记录 Codex 客户端状态的变化失败: {}", written.error().display()));
    return history;
}

void record_codex_client_fingerprints(const fs::path& engine_dir, const CodexFilesHeld& given) {
    const auto system = codex_client_system();
    const std::uint64_t now = system->now_ms();
    // Both fingerprints look at config.toml: read it once.
    CodexFilesHeld held = given;
    if (!held.config)
        if (auto text = held_config_text(given)) held.config.emplace(std::move(*text));
    append_codex_client_history(engine_dir, kCatalogHistoryFile, codex_catalog_fingerprint(held), now);
    if (auto login = codex_login_fingerprint(held))
        append_codex_client_history(engine_dir, kLoginHistoryFile, *login, now);
}

void write_codex_client_ack(const fs::path& engine_dir) {
    std::lock_guard lock(g_files_mutex);
    CodexClientAck ack{codex_catalog_fingerprint(), codex_login_fingerprint()};
    // The data folder may have gone since start-up; the acknowledgement makes it again.
    auto written = [&]() -> Result<void> {
        const std::string text = TRY(config::to_pretty_json_string(ack));
        return config::write_file_with_parent_dirs(engine_dir / kClientAckFile, text);
    }();
    if (!written) warn(fmt::format("记录 Codex 客户端提示的确认失败: {}", written.error().display()));
}

CodexDaemonState read_codex_daemon_state() {
    auto pid_file = read_json_file(daemon_dir() / "daemon.pid");
    if (!pid_file || !pid_file->is_object()) return {};
    auto pid = json_unsigned(pid_file->contains("pid") ? &(*pid_file)["pid"] : nullptr, UINT32_MAX);
    const Json* start = pid_file->contains("processStartTime") ? &(*pid_file)["processStartTime"] : nullptr;
    if (!pid || !start || !start->is_string()) return {};
    auto recorded = decimal_u64(start->get<std::string>());
    if (!recorded) return {};
    auto process = platform::query_running_process(static_cast<std::uint32_t>(*pid));
    if (!process) return {};
    const std::uint64_t observed = process->creation_filetime;
    const std::uint64_t distance = observed > *recorded ? observed - *recorded : *recorded - observed;
    // A different creation time means the pid now belongs to another process.
    if (distance > process->creation_tolerance || observed < kUnixEpochFiletime) return {};
    return CodexDaemonState{true, observed / 10'000 - kUnixEpochFiletime / 10'000};
}

Result<CliCapture> run_codex_daemon_restart(std::uint64_t limit_seconds) {
    const fs::path home = codex::get_codex_config_dir();
    return run_client_cli_capture("codex", {"app-server", "daemon", "restart"},
                                  std::chrono::seconds(static_cast<std::int64_t>(limit_seconds)),
                                  {{"CODEX_HOME", config::path_to_text(home)}}, home);
}

std::uint64_t codex_daemon_restart_limit() {
    auto settings = read_json_file(daemon_dir() / "settings.json");
    if (settings && settings->is_object())
        if (auto grace = json_unsigned(settings->contains("shutdownGraceSeconds") ? &(*settings)["shutdownGraceSeconds"]
                                                                                  : nullptr,
                                       UINT64_MAX))
            return std::min<std::uint64_t>(*grace, 300) + 75;
    return 135;
}

Result<bool> restart_managed_codex_daemon() {
    const auto system = codex_client_system();
    if (!system->daemon_state().running) return true;
    auto output = system->run_daemon_restart(codex_daemon_restart_limit());
    if (!output) return output.error();
    if (output->exit_code == std::optional<int>(0)) {
        const std::string out = decode_console_output(output->stdout_bytes);
        std::size_t begin = 0;
        while (begin <= out.size()) {
            std::size_t end = out.find('\n', begin);
            if (end == std::string::npos) end = out.size();
            std::string_view line = core::text::trim_white_space(std::string_view(out).substr(begin, end - begin));
            if (!line.empty()) {
                auto parsed = parse_json(line);
                return parsed && parsed->is_object() && parsed->contains("status") &&
                       (*parsed)["status"] == Json("notRunning");
            }
            begin = end + 1;
        }
        return false;
    }
    std::string detail(core::text::trim_white_space(decode_console_output(output->stderr_bytes)));
    if (detail.empty()) detail = std::string(core::text::trim_white_space(decode_console_output(output->stdout_bytes)));
    std::string message = "重启 Codex 守护进程失败 (Failed to restart the Codex daemon)";
    if (!detail.empty()) message += ": " + detail;
    return AppError::message(message);
}

} // namespace quvix::clients::codex
