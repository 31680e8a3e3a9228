/*
 * Reads, replaces and deletes Pi's instruction files by comparing revisions under one process-wide
 * mutex. A change takes the lock, resolves the directory, reads the file again to compare its
 * revision with the caller's, and only then touches the disk. The commands' operations lock inside
 * themselves, while the `AGENTS.md` functions expect a caller that already holds the lock through
 * `lock_pi_agents_md`. A shared poison flag makes later acquisitions fail once a holder has
 * failed.
 */
#include "clients/pi/pi_prompt_files.h"

#include "platform/file_read.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "clients/pi/paths.h"
#include "clients/shared/prompt_file_guard.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "network/hmac.h"

namespace quvix::clients::pi {

namespace fs = std::filesystem;

namespace {

std::mutex& pi_prompt_file_mutex() {
    static std::mutex* mutex = new std::mutex; // never destroyed: held by callers until the end
    return *mutex;
}
// Atomic because `poison_pi_prompt_file_lock` sets it without proving that its caller holds the
// mutex.
std::atomic<bool> g_pi_prompt_file_poisoned{false};

std::string pi_prompt_shown(const fs::path& path) { return config::path_to_text(path); }

AppError pi_prompt_too_large(std::string_view label, const fs::path& path) {
    return AppError::invalid_input(fmt::format("{} exceeds the 1 MiB limit: {}", label, pi_prompt_shown(path)));
}

// The current revision of the file and, when it exists, its bytes.
struct PiPromptRead {
    std::string revision;
    std::optional<std::string> bytes;
};

// The target check comes before the read, so a refused path is never opened here. Revision and
// bytes come from the same read, so they describe the same content.
Result<PiPromptRead> read_pi_prompt_bytes(const fs::path& path, std::string_view label) {
    TRY_VOID(shared::check_prompt_file_target(path, label));
    auto bytes = TRY(read_limited_prompt_file(path, label));
    // An empty file is not a missing one: it has zero bytes and a real digest as its revision, so
    // "missing" matches only an absent file.
    if (!bytes) return PiPromptRead{std::string(kPiMissingRevision), std::nullopt};
    std::string revision = compute_pi_prompt_revision(*bytes);
    return PiPromptRead{std::move(revision), std::move(*bytes)};
}

// Needed only where text is returned; the revision check compares raw bytes and does not decode.
// For the bytes `a`, `b`, 0xFF the message names offset 2.
Result<std::string> decode_pi_prompt_text(std::string bytes, const fs::path& path, std::string_view what) {
    if (auto bad = core::text::first_invalid_utf8(bytes))
        return AppError::invalid_input(fmt::format("{} must be UTF-8 ({}): invalid utf-8 sequence at byte offset {}",
                                                   what, pi_prompt_shown(path), *bad));
    return bytes;
}

Result<fs::path> pi_prompt_file_path(PiPromptFileKind kind) {
    return TRY(pi::resolve_pi_agent_dir()) / core::text::path_from_text(pi_prompt_file_name(kind));
}

// `fs::remove` reports an absent path as false without an error, so that case is a success with
// `removed` false.
Result<void> remove_pi_prompt_path(const fs::path& path, bool& removed) {
    std::error_code ec;
    removed = fs::remove(path, ec);
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    return {};
}

// Holds the lock for as long as the object lives. Its methods therefore call the functions that
// take no lock; acquiring again on the same thread would lock a non-recursive mutex twice.
class PiAgentsMdFile final : public clients::LockedPromptFile {
  public:
    explicit PiAgentsMdFile(PiAgentsMdLock lock) : m_lock(std::move(lock)) {}
    const fs::path& path() const override { return m_lock.path; }
    Result<clients::PromptFileSnapshot> read() const override { return read_pi_agents_md(m_lock.path); }
    Result<void> write(std::string_view expected_revision, std::string_view content) const override {
        return write_pi_agents_md(m_lock.path, expected_revision, content);
    }
    Result<void> remove(std::string_view expected_revision) const override {
        return delete_pi_agents_md(m_lock.path, expected_revision);
    }

  private:
    PiAgentsMdLock m_lock;
};

} // namespace

// A moved-from guard no longer owns the mutex, so it poisons nothing. The exception count is
// compared with the one at entry because a guard may be taken while another exception is
// unwinding: with 1 at entry, a normal exit sees 1 and stays quiet, and a throw inside sees 2. The
// flag is set before `m_lock` is destroyed, so the next holder is sure to see it.
PiPromptFileGuard::~PiPromptFileGuard() {
    // Leaving by an exception may have left a file half-decided: later holders are refused.
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry) g_pi_prompt_file_poisoned = true;
}

Result<PiPromptFileGuard> acquire_pi_prompt_file_lock() {
    std::unique_lock lock(pi_prompt_file_mutex());
    // Checked after the mutex is taken, so a thread that was waiting while the holder failed is
    // refused too. The early return releases the mutex.
    if (g_pi_prompt_file_poisoned.load())
        return AppError::config("Pi prompt file lock is poisoned: poisoned lock: another task failed inside");
    return PiPromptFileGuard(std::move(lock), std::uncaught_exceptions());
}

void poison_pi_prompt_file_lock() { g_pi_prompt_file_poisoned = true; }

Result<std::optional<std::string>> read_limited_prompt_file(const fs::path& path, std::string_view label) {
    // Opened without blocking and refused unless it is a regular file, so a pipe or a device
    // put at Pi's path can neither hang the lock's holder nor feed it without end.
    auto bytes = platform::read_regular_file(path, kPiPromptFileLimit);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    switch (bytes.error().kind) {
    case platform::FileReadError::Kind::missing:
        return std::optional<std::string>();
    case platform::FileReadError::Kind::too_large:
        return pi_prompt_too_large(label, path);
    default:
        return app_error_io(path, std::move(bytes.error().io));
    }
}

std::string compute_pi_prompt_revision(std::string_view bytes) { return network::sha256_hex(bytes); }

// Reads the whole file again. To create a file the caller passes "missing", which stops matching
// as soon as the file exists. A file that is now too large or an invalid target gives that error
// instead of a conflict.
Result<void> check_pi_prompt_file_revision(const fs::path& path, std::string_view expected, std::string_view label) {
    const PiPromptRead current = TRY(read_pi_prompt_bytes(path, label));
    if (current.revision != expected)
        return AppError::conflict(fmt::format("{} changed outside Tandro: {}", label, pi_prompt_shown(path)));
    return {};
}

// Takes no lock itself; `get_pi_prompt_file` and `replace_pi_prompt_file` call it while holding
// the guard.
Result<PiPromptFileState> read_pi_prompt_file(const fs::path& agent_dir, PiPromptFileKind kind) {
    const fs::path path = agent_dir / core::text::path_from_text(pi_prompt_file_name(kind));
    PiPromptRead read = TRY(read_pi_prompt_bytes(path, kPiPromptFileLabel));
    if (!read.bytes) return PiPromptFileState{false, std::move(read.revision), {}};
    std::string content = TRY(decode_pi_prompt_text(std::move(*read.bytes), path, "Pi prompt file"));
    return PiPromptFileState{true, std::move(read.revision), std::move(content)};
}

Result<PiPromptFileState> get_pi_prompt_file(PiPromptFileKind kind) {
    auto guard = TRY(acquire_pi_prompt_file_lock());
    const fs::path dir = TRY(pi::resolve_pi_agent_dir());
    return read_pi_prompt_file(dir, kind);
}

Result<PiPromptFileState> replace_pi_prompt_file(PiPromptFileKind kind, std::string_view expected_revision,
                                                 std::string_view content) {
    if (core::text::is_blank(content))
        return AppError::invalid_input("Pi instruction cannot be blank; remove the file to deactivate it");
    // Counts bytes, not characters, and the limit itself is allowed: 1,048,576 bytes pass,
    // 1,048,577 do not.
    if (content.size() > kPiPromptFileLimit) return AppError::invalid_input("Pi instruction exceeds the 1 MiB limit");
    auto guard = TRY(acquire_pi_prompt_file_lock());
    const fs::path dir = TRY(pi::resolve_pi_agent_dir());
    const fs::path path = dir / core::text::path_from_text(pi_prompt_file_name(kind));
    TRY_VOID(check_pi_prompt_file_revision(path, expected_revision, kPiPromptFileLabel));
    TRY_VOID(config::write_file_atomic(path, content));
    // Reading back gives the caller the revision needed for its next change. An error from here
    // comes after the file was written.
    return read_pi_prompt_file(dir, kind);
}

// With no file on disk, an expected "missing" passes the check and yields false, while an expected
// digest is a conflict.
Result<bool> delete_pi_prompt_file(PiPromptFileKind kind, std::string_view expected_revision) {
    auto guard = TRY(acquire_pi_prompt_file_lock());
    const fs::path path = TRY(pi_prompt_file_path(kind));
    TRY_VOID(check_pi_prompt_file_revision(path, expected_revision, kPiPromptFileLabel));
    bool removed = false;
    TRY_VOID(remove_pi_prompt_path(path, removed));
    return removed;
}

Result<PiAgentsMdLock> lock_pi_agents_md() {
    auto guard = TRY(acquire_pi_prompt_file_lock());
    fs::path dir = TRY(pi::resolve_pi_agent_dir());
    // The guard moves into the result, so the lock stays held until the caller drops the struct.
    return PiAgentsMdLock{dir / "AGENTS.md", std::move(guard)};
}

Result<PiAgentsMdSnapshot> read_pi_agents_md(const fs::path& path) {
    PiPromptRead read = TRY(read_pi_prompt_bytes(path, kPiAgentsMdLabel));
    if (!read.bytes) return PiAgentsMdSnapshot{std::move(read.revision), std::nullopt};
    std::string content = TRY(decode_pi_prompt_text(std::move(*read.bytes), path, kPiAgentsMdLabel));
    return PiAgentsMdSnapshot{std::move(read.revision), std::move(content)};
}

// Blank content is accepted here, unlike in `replace_pi_prompt_file`.
Result<void> write_pi_agents_md(const fs::path& path, std::string_view expected_revision, std::string_view content) {
    if (content.size() > kPiPromptFileLimit) return AppError::invalid_input("Pi AGENTS.md exceeds the 1 MiB limit");
    TRY_VOID(check_pi_prompt_file_revision(path, expected_revision, kPiAgentsMdLabel));
    return config::write_file_atomic(path, content);
}

Result<void> delete_pi_agents_md(const fs::path& path, std::string_view expected_revision) {
    TRY_VOID(check_pi_prompt_file_revision(path, expected_revision, kPiAgentsMdLabel));
    bool removed = false;
    return remove_pi_prompt_path(path, removed);
}

Result<std::unique_ptr<clients::LockedPromptFile>> lock_pi_agents_md_file() {
    PiAgentsMdLock lock = TRY(lock_pi_agents_md());
    // The returned object owns the lock. It must be destroyed on the thread that called this
    // function, since a `std::mutex` has to be unlocked by the thread that locked it.
    return std::unique_ptr<clients::LockedPromptFile>(std::make_unique<PiAgentsMdFile>(std::move(lock)));
}

} // namespace quvix::clients::pi
