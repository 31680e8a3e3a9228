#include "live/live_engine.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "network/hmac.h"
#include "platform/file_read.h"
#include "platform/fs.h"

namespace quvix::live {

namespace fs = std::filesystem;

fs::path quvix_data_dir() { return config::resolve_home_dir() / config::kDataDirName; }

fs::path live_first_write_dir(const fs::path& engine_dir) { return engine_dir / "backups" / "live-first-write"; }

std::optional<std::string> live_digest(const std::optional<format::Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return network::sha256_hex(*bytes);
}

format::LiveResult<std::optional<format::Bytes>> read_file_if_exists(const std::string& path) {
    // A client file may be anything a user put there: a folder, a FIFO, a link to a device
    // or a runaway file. The bounded reader refuses each instead of throwing, blocking or
    // reading without end.
    auto bytes = platform::read_regular_file(core::text::path_from_text(path), config::kMaxClientFileBytes);
    if (bytes) return std::optional<format::Bytes>(std::move(*bytes));
    if (bytes.error().kind == platform::FileReadError::Kind::missing) return std::optional<format::Bytes>();
    return std::unexpected(format::LiveError::io(path, std::move(bytes.error().io)));
}

format::LiveResult<PreparedFile> render_prepared(const std::string& path, bool is_private,
                                                 const format::LiveTransform& transform,
                                                 std::optional<format::Bytes> current) {
    auto planned = transform(path, current);
    if (!planned) return std::unexpected(std::move(planned).error());
    PreparedFile prepared;
    prepared.path = path;
    prepared.is_private = is_private;
    prepared.pre = live_digest(current);
    prepared.current = std::move(current);
    prepared.planned_digest = live_digest(*planned);
    prepared.planned = std::move(*planned);
    prepared.transform = transform;
    return prepared;
}

format::LiveResult<PreparedFile> prepare_live_file(const LiveFileSpec& spec) {
    auto current = read_file_if_exists(spec.path);
    if (!current) return std::unexpected(std::move(current).error());
    return render_prepared(spec.path, spec.is_private, spec.transform, std::move(*current));
}

bool prepared_file_unchanged(const PreparedFile& prepared) { return prepared.pre == prepared.planned_digest; }

Result<std::optional<std::string>> stage_planned_content(const PreparedFile& prepared) {
    if (!prepared.planned) return std::optional<std::string>();
    // A client file that exists keeps the mode and owner its user gave it, secrets or not
    // (a 0644 settings file the user shares with a group stays so); one created here is the
    // owner's alone, which is what a private file needs.
    auto staged = TRY(config::create_temp_file_with_content(
        core::text::path_from_text(prepared.path), *prepared.planned, true, config::FileAccess::keep, kStagedCopyTag));
    return std::optional<std::string>(config::path_to_text(staged.temp_path));
}

Result<void> backup_before_first_write(const fs::path& engine_dir, const std::string& target_path,
                                       const std::optional<format::Bytes>& current) {
    std::string d = network::sha256_hex(target_path).substr(0, 12);
    std::string name = core::text::path_to_utf8(core::text::path_from_text(target_path).filename());
    if (name.empty()) name = "file";
    fs::path dir = live_first_write_dir(engine_dir);
    fs::path marker = dir / core::text::path_from_text((d + "-" + name + ".source"));
    // Any failure to query the marker counts as "not backed up yet".
    std::error_code ec;
    auto status = platform::entry_status(marker, ec);
    if (!ec && fs::exists(status)) return {};
    // Client files hold API keys and tokens (Claude's settings, Codex's auth.json), and the
    // journal does not say which do, so every saved copy is readable by the user alone.
    // Both writes are durable before the caller replaces the file, and the copy before the
    // marker: a marker that survived a power loss without its copy would make the next write
    // save the engine's own output as the user's original.
    if (current)
        TRY_VOID(config::write_file_durably(dir / core::text::path_from_text(d + "-" + name), *current,
                                            config::FileAccess::owner_only));
    return config::write_file_durably(marker, target_path, config::FileAccess::owner_only);
}

fs::path live_file_target(const std::string& path) {
    return config::resolve_symlink_target(core::text::path_from_text(path));
}

Result<void> apply_pending_file(const PendingFile& file) {
    if (file.staged) {
        // A client file may be a link into the user's dotfiles: the copy goes over the file the
        // link leads to, beside which it was staged, and the link itself stays the user's.
        return config::replace_file_with_retry(core::text::path_from_text(*file.staged), live_file_target(file.path));
    }
    std::error_code ec;
    if (fs::is_directory(platform::entry_status(core::text::path_from_text(file.path), ec)))
        return app_error_io(file.path, IoError::from_errno(EISDIR));
    return platform::remove_file(core::text::path_from_text(file.path));
}

std::filesystem::path changed_folder(const PendingFile& file) {
    // A staged copy is moved within its own folder; a deleted file (or link) leaves its own.
    return core::text::path_from_text(file.staged ? *file.staged : file.path).parent_path();
}

Result<void> sync_changed_folders(const std::vector<const PendingFile*>& files) {
    std::vector<fs::path> done;
    for (const PendingFile* file : files) {
        fs::path folder = changed_folder(*file);
        if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
        TRY_VOID(platform::sync_dir(folder));
        done.push_back(std::move(folder));
    }
    return {};
}

void remove_staged_file(const PendingFile& file) {
    if (!file.staged) return;
    std::error_code ec;
    fs::remove(core::text::path_from_text(*file.staged), ec);
}

void remove_staged_files(const std::vector<std::string>& staged_paths) {
    for (const auto& p : staged_paths) {
        std::error_code ec;
        fs::remove(core::text::path_from_text(p), ec);
    }
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool is_staged_copy_name(std::string_view candidate, std::string_view target_name) {
    // "{target}.{tag}.{pid}.{nanos}.{counter}", nothing more and nothing less.
    if (target_name.empty() || !candidate.starts_with(target_name)) return false;
    std::string_view rest = candidate.substr(target_name.size());
    if (!rest.starts_with('.') || !rest.substr(1).starts_with(kStagedCopyTag)) return false;
    rest.remove_prefix(1 + kStagedCopyTag.size());
    for (int field = 0; field < 3; ++field) {
        if (!rest.starts_with('.')) return false;
        rest.remove_prefix(1);
        std::size_t end = field < 2 ? rest.find('.') : rest.size();
        if (end == std::string_view::npos || !all_digits(rest.substr(0, end))) return false;
        rest.remove_prefix(end);
    }
    return rest.empty();
}

std::vector<std::string> remove_stray_staged_copies(const std::vector<std::string>& client_paths,
                                                    const std::vector<std::string>& keep) {
    std::vector<std::string> removed;
    // The files by folder, so that a folder holding several of them (Codex's config.toml and
    // auth.json) is listed once.
    std::vector<std::pair<fs::path, std::vector<std::string>>> folders;
    for (const auto& client_path : client_paths) {
        // Staged copies are made beside the link's final target.
        fs::path target = live_file_target(client_path);
        std::string name = config::path_to_text(target.filename());
        if (name.empty()) continue;
        fs::path folder = target.parent_path();
        auto slot = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
        if (slot == folders.end()) slot = folders.insert(folders.end(), {std::move(folder), {}});
        if (std::find(slot->second.begin(), slot->second.end(), name) == slot->second.end())
            slot->second.push_back(std::move(name));
    }
    for (const auto& [folder, names] : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string entry = config::path_to_text(it->path().filename());
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& name) { return is_staged_copy_name(entry, name); }))
                continue;
            std::error_code type_ec;
            // A folder or link under such a name is not something the engine made.
            if (!it->is_regular_file(type_ec) || platform::is_link(it->path(), type_ec)) continue;
            std::string full = config::path_to_text(it->path());
            if (std::find(keep.begin(), keep.end(), full) != keep.end()) continue;
            std::error_code rm_ec;
            if (fs::remove(it->path(), rm_ec)) removed.push_back(std::move(full));
        }
    }
    return removed;
}

namespace {

struct TargetLocks {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> held;
    std::size_t waiters = 0; // callers blocked behind a held key
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

} // namespace

LiveTargetGuard& LiveTargetGuard::operator=(LiveTargetGuard&& other) noexcept {
    if (this != &other) {
        release();
        m_key = std::move(other.m_key);
        other.m_key.reset();
    }
    return *this;
}

void LiveTargetGuard::release() {
    if (!m_key) return;
    auto& locks = target_locks();
    {
        std::lock_guard lock(locks.mutex);
        locks.held.erase(*m_key);
    }
    m_key.reset();
    locks.released.notify_all();
}

LiveTargetGuard acquire_live_target_lock(const std::string& key) {
    auto& locks = target_locks();
    std::unique_lock lock(locks.mutex);
    if (locks.held.contains(key)) {
        ++locks.waiters;
        locks.released.wait(lock, [&] { return !locks.held.contains(key); });
        --locks.waiters;
    }
    locks.held.insert(key);
    return LiveTargetGuard(key);
}

std::size_t live_target_lock_waiters() {
    auto& locks = target_locks();
    std::lock_guard lock(locks.mutex);
    return locks.waiters;
}

namespace fault {

static std::function<void(std::string_view)>& hook() {
    static std::function<void(std::string_view)> h;
    return h;
}

void set_step_hook(std::function<void(std::string_view step)> h) { hook() = std::move(h); }

void step(std::string_view name) {
    if (hook()) hook()(name);
}

} // namespace fault

} // namespace quvix::live
