#pragma once
// What Codex clients started earlier may have missed: the model catalogue and the sign-in
// that Codex would load now are fingerprinted; two history files in the engine directory
// record when each fingerprint changed, and an acknowledgement file stores the fingerprints
// the user has seen. Also the restart of Codex's managed app-server daemon.
//
// Every read-modify-write of the three files runs under one process-wide lock. Their writes
// only log a warning on failure: losing a history entry must never fail a live write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/shared/client_cli.h"
#include "core/codec/json.h"

namespace quvix::clients::codex {

using shared::CliCapture;
using shared::decode_console_output;
using shared::run_client_cli_capture;

inline constexpr const char* kCatalogHistoryFile = "codex-catalog-history.json";
inline constexpr const char* kLoginHistoryFile = "codex-login-history.json";
inline constexpr const char* kClientAckFile = "codex-client-ack.json";
inline constexpr std::size_t kHistoryLimit = 32;

struct Generation {
    std::string fingerprint;
    std::uint64_t sinceMs = 0;
    bool operator==(const Generation&) const = default;
};

struct CodexClientAck {
    std::string catalog;
    std::optional<std::string> login;
    bool operator==(const CodexClientAck&) const = default;
};

struct CodexDaemonState {
    bool running = false;
    std::uint64_t start_ms = 0; // Unix milliseconds of the daemon's creation, when running
    bool operator==(const CodexDaemonState&) const = default;
};

// The system operations of this area, replaceable as a whole (tests put fakes in place).
struct CodexClientSystem {
    std::function<std::uint64_t()> now_ms; // 0 for a clock before 1970
    std::function<CodexDaemonState()> daemon_state;
    std::function<Result<CliCapture>(std::uint64_t limit_seconds)> run_daemon_restart;
};

// The real operations.
CodexClientSystem default_codex_client_system();
// The process-wide record, created on first use. Shared by every caller until replaced.
std::shared_ptr<const CodexClientSystem> codex_client_system();
// Puts `system` in place and returns the one it replaced.
std::shared_ptr<const CodexClientSystem> replace_codex_client_system(std::shared_ptr<const CodexClientSystem> system);

// Codex's files as a caller already holds them (the live write knows what it just wrote);
// a file left unset is read from the disk. Inner none: the file is absent.
struct CodexFilesHeld {
    std::optional<std::optional<std::string>> config;
    std::optional<std::optional<std::string>> auth;
    std::optional<std::optional<std::string>> catalog;
};

// "none" when `config.toml` does not point at the managed catalogue or that file cannot be
// read; else the SHA-256 of its bytes (lower-case hex).
std::string codex_catalog_fingerprint(const CodexFilesHeld& held = {});
// Present only while Codex keeps its login in `auth.json` and that login names an account.
std::optional<std::string> codex_login_fingerprint(const CodexFilesHeld& held = {});

// Appends the fingerprint unless it is already the newest entry; at most 32 entries stay.
std::vector<Generation> append_codex_client_history(const std::filesystem::path& engine_dir,
                                                    const std::string& file_name, const std::string& fingerprint,
                                                    std::uint64_t now);
// After every Codex live operation, whatever its result.
void record_codex_client_fingerprints(const std::filesystem::path& engine_dir, const CodexFilesHeld& held = {});
// The body of `acknowledge_codex_stale_clients`; never fails.
void write_codex_client_ack(const std::filesystem::path& engine_dir);

// From `daemon.pid` in the daemon folder of Codex's home and the process it names.
CodexDaemonState read_codex_daemon_state();
// "codex app-server daemon restart" with CODEX_HOME set, within `limit_seconds`.
Result<CliCapture> run_codex_daemon_restart(std::uint64_t limit_seconds);
// The time limit of a restart: min(shutdownGraceSeconds, 300) + 75 from the daemon's
// `settings.json`, else 135.
std::uint64_t codex_daemon_restart_limit();
// The body of `restart_codex_app_server_daemon`: true when no managed daemon was running
// (nothing restarted, or the daemon said it was not running), false after a restart.
Result<bool> restart_managed_codex_daemon();

} // namespace quvix::clients::codex

namespace quvix::core::codec {
template <> struct Codec<clients::codex::Generation> {
    static ReadResult<clients::codex::Generation> read(const Json& v);
    static Json write(const clients::codex::Generation& r);
};
template <> struct Codec<clients::codex::CodexClientAck> {
    static ReadResult<clients::codex::CodexClientAck> read(const Json& v);
    static Json write(const clients::codex::CodexClientAck& r);
};
} // namespace quvix::core::codec
