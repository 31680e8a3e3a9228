#include "config/atomic_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "format/parse_budget.h"
#include "platform/current_process.h"
#include "platform/file_lock.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "platform/private_file.h"

namespace quvix::config {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> write_logger() { return core::log::log_target("quvix_lib::config"); }

std::mutex g_faults_mutex;
testing::WriteFaults g_faults;

// A replace failure injected by a test, if one is pending.
std::optional<int> take_replace_fault(const fs::path& target) {
    std::lock_guard lock(g_faults_mutex);
    if (!g_faults.locked_target.empty() && g_faults.locked_target.lexically_normal() == target.lexically_normal())
        return g_faults.locked_errno;
    if (g_faults.replace_failures <= 0) return std::nullopt;
    --g_faults.replace_failures;
    return g_faults.replace_errno;
}

// The error of a staging failure injected by a test, if one is pending.
std::optional<int> take_write_fault() {
    std::lock_guard lock(g_faults_mutex);
    if (!std::exchange(g_faults.fail_write, false)) return std::nullopt;
    return g_faults.write_errno != 0 ? g_faults.write_errno : ENOSPC;
}

// A write that failed for want of room: some file systems (and a delayed allocation found
// short at the sync) give EIO rather than ENOSPC when the disk fills up. What the user must
// hear is that the disk is full, so a failure while the folder has no room left for the
// content is told as such.
IoError staging_failure(IoError failure, const fs::path& folder, std::size_t bytes) {
    if (failure.is_disk_full() || failure.code == 0 || failure.code == EEXIST) return failure;
    auto room = platform::available_space(folder);
    if (room && *room < bytes) return IoError::from_errno(ENOSPC);
    return failure;
}

// Counts every temporary name tried by this process; never reset.
std::atomic<std::uint64_t> g_temp_counter{0};

IoError io_error_of(const std::error_code& ec) { return IoError::from_error_code(ec); }

// The OS error carried by an error of the platform layer.
IoError cause_of(const AppError& error) {
    if (const auto* io = std::get_if<IoError>(&error.cause())) return *io;
    return IoError::custom(error.display());
}

// Nanoseconds since 1970 (0 before it), as the decimal text of up to 128 bits.
std::string clock_nanos_text() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ns > 0 ? static_cast<unsigned long long>(ns) : 0ull);
}

// How a target splits into the directory that receives the temporary file and the final
// name. Trailing separators and `.` components are not part of the name; a path that is
// only a root (or empty) has no parent; one ending in `..` has no file name.
struct TargetParts {
    bool has_parent = false;
    fs::path parent;
    std::optional<fs::path> name;
};

TargetParts split_target(const fs::path& path) {
    TargetParts parts;
    std::vector<fs::path> names;
    bool leading_curdir = false;
    bool first = true;
    for (const auto& c : path.relative_path()) {
        if (c.empty() || c == ".") {
            if (first && c == ".") leading_curdir = true;
            first = false;
            continue;
        }
        first = false;
        names.push_back(c);
    }
    if (names.empty()) {
        // "." (or "./") is a directory with an empty parent; a root or nothing at all has
        // no parent.
        if (leading_curdir && !path.has_root_path()) parts.has_parent = true;
        return parts;
    }
    parts.has_parent = true;
    parts.parent = path.root_path();
    if (leading_curdir && parts.parent.empty() && names.size() > 1) parts.parent = ".";
    for (std::size_t i = 0; i + 1 < names.size(); ++i) parts.parent /= names[i];
    if (names.back() != "..") parts.name = names.back();
    return parts;
}

bool contains_parent_component(const fs::path& p) {
    for (const auto& c : p)
        if (c == "..") return true;
    return false;
}

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    auto c = platform::canonical_path(p, ec);
    return ec ? p : c;
}

// A relative link target with `..` is resolved against the link's real directory (its
// parent with every link in it resolved), so `..` climbs the directory the link really
// lives in.
fs::path resolve_relative_with_parent_dirs(const fs::path& link, const fs::path& target) {
    fs::path parent = link.parent_path();
    std::error_code ec;
    fs::path base = platform::canonical_path(parent, ec);
    if (ec) return parent / target;
    for (const auto& c : target) {
        if (c == ".") continue;
        if (c == "..") {
            base = canonical_or_same(base).parent_path();
            continue;
        }
        if (c.empty()) continue;
        base /= c;
    }
    return base;
}

Result<void> create_parent_dirs(const fs::path& parent) {
    if (parent.empty()) return ok();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return app_error_io(path_to_text(parent), io_error_of(ec));
    return ok();
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Creates the missing folders of `dir`; with `durable` each new folder's entry is synced
// into its parent as well, so a power loss cannot take back a folder a durable write
// relies on (a journal or a staged copy inside it would vanish with it).
Result<void> create_dirs(const fs::path& dir, bool durable) {
    if (dir.empty()) return ok();
    std::vector<fs::path> missing;
    if (durable) {
        std::error_code ec;
        for (fs::path p = dir; !p.empty() && !fs::exists(platform::entry_status(p, ec)); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
    }
    TRY_VOID(create_parent_dirs(dir));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) TRY_VOID(platform::sync_dir(it->parent_path()));
    return ok();
}

std::string temp_name_for(const fs::path& name, std::string_view tag, std::uint32_t pid, const std::string& nanos) {
    return fmt::format("{}.{}.{}.{}.{}", path_to_text(name), tag, pid, nanos, g_temp_counter.fetch_add(1));
}

// The temporary file is created by the platform with its final permissions from the open
// (invariant 5), written and synced to the disk (invariant 2) before anyone can rename it.
Result<StagedFile> stage_new_file(const TargetParts& parts, const fs::path& resolved, std::string_view bytes,
                                  bool flush, std::optional<fs::perms> perms, std::string_view tag) {
    const std::string nanos = clock_nanos_text();
    const auto pid = platform::current_process_id();
    const std::optional<int> fail_midway = take_write_fault();
    for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
        fs::path temp = parts.parent / core::text::path_from_text(temp_name_for(*parts.name, tag, pid, nanos));
        auto written = platform::write_new_file(temp, fail_midway ? bytes.substr(0, bytes.size() / 2) : bytes, perms);
        if (written && fail_midway) {
            remove_quietly(temp);
            return app_error_io(path_to_text(temp),
                                staging_failure(IoError::from_errno(*fail_midway), parts.parent, bytes.size()));
        }
        if (written) return StagedFile{temp, resolved, flush};
        // A failed creation removes its own file, so an entry under the name is another
        // writer's (the check also covers systems whose "exists" code is not EEXIST).
        std::error_code ec;
        bool taken = written.error().code == EEXIST || fs::exists(platform::entry_status(temp, ec));
        if (!taken || attempt + 1 == kMaxTempNameAttempts)
            return app_error_io(path_to_text(temp),
                                staging_failure(std::move(written).error(), parts.parent, bytes.size()));
    }
    return AppError::config("无效的路径"); // not reached: the loop returns on its last attempt
}

} // namespace

fs::path resolve_symlink_target(const fs::path& path) {
    fs::path current = path;
    for (int followed = 0; followed < kMaxLinksFollowed; ++followed) {
        // A link is what the platform calls one: a symbolic link, and on Windows any
        // name-surrogate reparse point (junctions included).
        if (!platform::is_directory_link(current)) return current;
        auto link_target = platform::read_directory_link(current);
        if (!link_target) return current;
        fs::path target = std::move(*link_target);
        if (target.is_absolute())
            current = target;
        else if (!current.has_parent_path())
            current = target;
        else if (!contains_parent_component(target))
            current = current.parent_path() / target;
        else
            current = resolve_relative_with_parent_dirs(current, target);
    }
    // Still a link after the limit: a loop or an absurd chain. Writing at the link itself
    // replaces the link with a regular file, which at least cannot corrupt anything else.
    write_logger()->warn("软链接层数过多，按原路径写入: {}", path_to_text(path));
    return path;
}

Result<StagedFile> create_temp_file_with_content(const fs::path& target, std::string_view bytes, bool flush,
                                                 FileAccess access, std::string_view name_tag) {
    fs::path resolved = resolve_symlink_target(target);
    TargetParts parts = split_target(resolved);
    if (parts.has_parent) TRY_VOID(create_dirs(parts.parent, flush));
    if (!parts.has_parent) return AppError::config("无效的路径");
    if (!parts.name) return AppError::config("无效的文件名");
    // Only a regular file (or nothing) is replaced. A FIFO, a socket or a device the user
    // named as the target (or a link to one) is not the user's file to swap for ours: a link
    // to /dev/null followed would have the file renamed over the device. A folder is left to
    // the rename, which refuses it.
    {
        std::error_code ec;
        const auto there = fs::status(resolved, ec);
        if (!ec && there.type() != fs::file_type::not_found && !fs::is_regular_file(there) && !fs::is_directory(there))
            return app_error_io(path_to_text(target), IoError::custom("不是普通文件"));
    }

    // A secret's temporary file is owner-only from the open; any other keeps the replaced
    // file's permissions, applied before any content is written. A file that does not exist
    // yet is its owner's alone as well: nearly everything written here (client settings,
    // provider entries, the application's own data) can hold an API key, and a mode the user
    // chose is what an existing file keeps.
    std::optional<fs::perms> perms = fs::perms::owner_read | fs::perms::owner_write;
    bool replaces_file = false;
    if (access == FileAccess::keep) {
        std::error_code ec;
        auto st = fs::status(resolved, ec);
        replaces_file = !ec && fs::is_regular_file(st);
        if (replaces_file) perms = st.permissions();
    }
    auto staged = TRY(stage_new_file(parts, resolved, bytes, flush, perms, name_tag));
    // The replaced file's owner and group come along as far as the system allows (a group
    // the user shares the file with keeps it); a file gone meanwhile has none to give.
    if (replaces_file)
        if (auto owned = platform::take_owner_of(staged.temp_path, resolved); !owned)
            write_logger()->warn("无法保留文件的所有者: {}", owned.error().display());
    return staged;
}

Result<void> replace_file_with_retry(const fs::path& temp_path, const fs::path& target) {
    fs::path resolved = resolve_symlink_target(target);
    // On a WSL share only a plain rename works: the replace call is never made there.
    const bool rename_only = is_wsl_share_path(resolved);
    IoError last = IoError::custom("replace failed");
    for (int attempt = 0; attempt < kMaxReplaceAttempts; ++attempt) {
        std::expected<void, platform::ReplaceFailure> replaced;
        if (auto injected = take_replace_fault(resolved)) {
            IoError error = IoError::from_errno(*injected);
            const bool retry = platform::rename_refusal_is_transient(error);
            replaced = std::unexpected(platform::ReplaceFailure{std::move(error), retry});
        } else {
            replaced = platform::replace_or_rename(temp_path, resolved, rename_only);
        }
        if (replaced) return ok();
        last = std::move(replaced.error().error);
        // A rename refused because the target is briefly held (a scanner or indexer has it
        // open) may go through on the next try; anything else will not.
        if (!replaced.error().retry) break;
    }
    return AppError::io_context(fmt::format("原子替换失败: {} -> {}", path_to_text(temp_path), path_to_text(resolved)),
                                std::move(last));
}

Result<void> commit_temp_file(const StagedFile& staged) {
    auto replaced = replace_file_with_retry(staged.temp_path, staged.target_path);
    if (!replaced) {
        remove_quietly(staged.temp_path);
        return replaced;
    }
    if (staged.durable) {
        // The new content is in place; a directory that cannot be synced only weakens
        // durability, so the commit is still reported as done.
        if (auto synced = platform::sync_dir(staged.target_path.parent_path()); !synced)
            write_logger()->warn("目录同步失败: {}", synced.error().display());
    }
    return ok();
}

void discard_temp_file(const StagedFile& staged) { remove_quietly(staged.temp_path); }

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, FileAccess access) {
    auto staged = TRY(create_temp_file_with_content(path, bytes, false, access));
    return commit_temp_file(staged);
}

Result<void> write_file_with_parent_dirs(const fs::path& path, std::string_view bytes, FileAccess access) {
    TargetParts parts = split_target(path);
    if (parts.has_parent) TRY_VOID(create_parent_dirs(parts.parent));
    return write_file_atomic(path, bytes, access);
}

Result<void> write_file_durably(const fs::path& path, std::string_view bytes, FileAccess access) {
    TargetParts parts = split_target(path);
    if (parts.has_parent) TRY_VOID(create_dirs(parts.parent, true));
    auto staged = TRY(create_temp_file_with_content(path, bytes, true, access));
    TRY_VOID(commit_temp_file(StagedFile{staged.temp_path, staged.target_path, false}));
    // Unlike a plain durable commit, a folder that cannot be synced fails the write: the
    // caller goes on only once the file is known to survive a power loss.
    return platform::sync_dir(staged.target_path.parent_path());
}

Result<void> remove_file_if_exists(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return ok();
    // A directory is not a file: refuse rather than remove an empty folder.
    if (fs::is_directory(st)) return app_error_io(path_to_text(path), IoError::from_errno(EISDIR));
    if (!fs::remove(path, ec) && ec) return app_error_io(path_to_text(path), io_error_of(ec));
    return ok();
}

Result<void> copy_file_with_context(const fs::path& source, const fs::path& destination) {
    auto fail = [&](IoError cause) {
        return AppError::io_context(
            fmt::format("复制文件失败 ({} -> {})", path_to_text(source), path_to_text(destination)), std::move(cause));
    };
    // The copy goes into a temporary file beside the destination first, so an interrupted
    // copy never leaves a truncated destination behind.
    fs::path resolved = resolve_symlink_target(destination);
    TargetParts parts = split_target(resolved);
    if (!parts.has_parent || !parts.name) return fail(IoError::from_errno(EINVAL));
    std::error_code ec;
    auto source_status = fs::status(source, ec);
    if (ec) return fail(io_error_of(ec));
    if (source_status.type() == fs::file_type::not_found) return fail(IoError::from_errno(ENOENT));
    if (fs::is_directory(source_status)) return fail(IoError::from_errno(EISDIR));
    const std::string nanos = clock_nanos_text();
    const auto pid = platform::current_process_id();
    fs::path temp;
    bool copied = false;
    for (int attempt = 0; attempt < kMaxTempNameAttempts && !copied; ++attempt) {
        temp = parts.parent / core::text::path_from_text(fmt::format("{}.tmp.{}.{}.{}", path_to_text(*parts.name), pid,
                                                                     nanos, g_temp_counter.fetch_add(1)));
        ec.clear();
        copied = fs::copy_file(source, temp, fs::copy_options::none, ec);
        if (!copied && ec != std::errc::file_exists) {
            remove_quietly(temp);
            return fail(io_error_of(ec));
        }
    }
    if (!copied) return fail(IoError::from_errno(EEXIST));
    if (auto synced = platform::sync_file(temp); !synced) {
        remove_quietly(temp);
        return fail(cause_of(synced.error()));
    }
    auto replaced = replace_file_with_retry(temp, resolved);
    if (!replaced) {
        remove_quietly(temp);
        return fail(cause_of(replaced.error()));
    }
    return ok();
}

Json sort_json_object_keys(const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
        // std::string compares by unsigned bytes, which is UTF-8 code-point order.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // The keys are unique, so each goes straight to the end (assignment by key would scan
        // the object for every member).
        Json out = Json::object();
        auto& slots = static_cast<Json::object_t::Container&>(*out.get_ptr<Json::object_t*>());
        slots.reserve(members.size());
        for (auto& [key, member] : members) slots.emplace_back(std::move(key), sort_json_object_keys(*member));
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(sort_json_object_keys(element));
        return out;
    }
    return value;
}

Result<std::string> to_pretty_json_string(const Json& value) {
    try {
        return sort_json_object_keys(value).dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return AppError::json_serialize(JsonError{e.what()});
    }
}

Result<void> write_json_file_sorted(const fs::path& path, const Json& value) {
    auto text = TRY(to_pretty_json_string(value));
    return write_file_atomic(path, text);
}

namespace {

AppError bounded_read_error(const fs::path& path, platform::FileReadError error) {
    return app_error_io(path_to_text(path), std::move(error.io));
}

} // namespace

Result<std::string> read_file_bounded(const fs::path& path, std::uint64_t max_bytes) {
    auto bytes = platform::read_regular_file(path, max_bytes);
    if (!bytes) return bounded_read_error(path, std::move(bytes).error());
    return std::move(*bytes);
}

Result<std::optional<std::string>> read_file_if_exists_bounded(const fs::path& path, std::uint64_t max_bytes) {
    auto bytes = platform::read_regular_file(path, max_bytes);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().kind == platform::FileReadError::Kind::missing) return std::optional<std::string>();
    return bounded_read_error(path, std::move(bytes).error());
}

Result<std::string> read_utf8_file(const fs::path& path, std::uint64_t max_bytes) {
    auto content = TRY(read_file_bounded(path, max_bytes));
    if (!core::text::is_valid_utf8(content))
        return app_error_io(path_to_text(path), IoError::custom("stream did not contain valid UTF-8"));
    return content;
}

Result<Json> load_json_value_file(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return AppError::config(fmt::format("文件不存在: {}", path_to_text(path)));
    auto content = TRY(read_utf8_file(path));
    // Within its size, a text can still parse into gigabytes: refused unread past the limits.
    auto admitted = format::admit_parse(content, format::ParsedFormat::Json);
    if (!admitted) return app_error_json(path_to_text(path), JsonError{std::move(admitted).error(), 0, 0});
    auto parsed = parse_json(content);
    if (!parsed) return app_error_json(path_to_text(path), parsed.error());
    return std::move(*parsed);
}

namespace testing {
void set_write_faults(WriteFaults faults) {
    std::lock_guard lock(g_faults_mutex);
    g_faults = faults;
}
int pending_replace_faults() {
    std::lock_guard lock(g_faults_mutex);
    return g_faults.replace_failures;
}
} // namespace testing

} // namespace quvix::config
