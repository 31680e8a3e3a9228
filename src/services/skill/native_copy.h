#pragma once
// The native clients (Pi, mcode, Kimi, DeepSeek Harness, Antigravity, Oh My Pi, Copilot) keep
// skills of their own in their skills directories, under the same names as the managed ones.
// There the service overwrites or deletes an entry only when it can prove the entry is its
// own copy of the stored skill: a link resolving to the store copy, or a directory whose tree
// fingerprint equals the store copy's. Anything else is refused, whichever client it is.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::skill {

struct NativeAbsent {
    bool operator==(const NativeAbsent&) const = default;
};
struct NativeLinked {
    std::filesystem::path target; // made absolute against the link's folder
    bool operator==(const NativeLinked&) const = default;
};
struct NativeCopied {
    std::string fingerprint;
    bool operator==(const NativeCopied&) const = default;
};
using NativeCopyState = std::variant<NativeAbsent, NativeLinked, NativeCopied>;
// A Linked or Copied state taken before a longer operation, checked again before replacing.
using NativeCopySnapshot = NativeCopyState;

// "Pi 中已存在同名但内容不同的 Skill，拒绝覆盖或删除: {directory}"
AppError foreign_native_skill_error(std::string_view directory);

Result<NativeCopyState> verify_native_skill_copy(const std::filesystem::path& store_path,
                                                 const std::filesystem::path& client_path, std::string_view directory);
Result<void> check_native_skill_copy(const std::filesystem::path& store_path, const std::filesystem::path& client_path,
                                     std::string_view directory);
Result<void> remove_native_skill_copy(const std::filesystem::path& store_path, const std::filesystem::path& client_path,
                                      std::string_view directory);
// Before a skill is placed into `app`: a native client's existing entry must be the own copy.
Result<void> guard_native_skill_target(const std::filesystem::path& store_path, std::string_view directory,
                                       AppType app);
// Replaces the client's copy with the store's, only while it is still what `snapshot` saw.
Result<void> replace_pi_skill_if_unchanged(const std::filesystem::path& store_path,
                                           const std::filesystem::path& client_path, std::string_view directory,
                                           const NativeCopySnapshot& snapshot);
// A Pi-family client's entry of a skill as a check before a longer operation saw it.
struct RememberedClientEntry {
    std::filesystem::path path;
    NativeCopySnapshot seen;
};
// The entry is still what was seen (the same link target, the same tree, or still nothing);
// "Pi 中的 Skill 已在操作期间发生变化，拒绝覆盖: {directory}" otherwise.
Result<void> recheck_client_skill_entry(const RememberedClientEntry& entry, std::string_view directory);

// Equal, one inside the other, or so once canonicalised (or through their existing parents).
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates the directory link `dest` -> `store_dir`; "创建符号链接失败: {} -> {}" over the OS error.
Result<void> create_dir_link(const std::filesystem::path& store_dir, const std::filesystem::path& dest);

// The client keeps skills of its own beside the managed ones.
bool is_native_skill_client(AppType app);

} // namespace quvix::services::skill
