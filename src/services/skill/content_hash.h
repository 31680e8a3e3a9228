#pragma once
// Fingerprints of skill directories, both SHA-256 in lower-case hexadecimal:
//  - the content hash, stored with every installed skill and compared with a downloaded copy
//    to tell whether an update exists: the files (links followed, hidden names skipped, and
//    Python caches skipped unless `ExcludePythonCache::No` asks for the older hash), each as
//    its relative path, a zero byte, its content, a zero byte;
//  - the tree fingerprint, which proves that a native client's folder is the service's own
//    copy: every entry (links not followed, hidden names included) with its kind, so an empty
//    folder or a changed link target changes it too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::services::skill {

enum class ExcludePythonCache : bool { No, Yes };

Result<std::string> skill_content_hash(const std::filesystem::path& dir, ExcludePythonCache exclude);
// The stored hash is the older hash (without the exclusion) of `dir`; any error gives false.
bool matches_legacy_content_hash(std::string_view stored, const std::filesystem::path& dir);
Result<std::string> skill_tree_fingerprint(const std::filesystem::path& root);

} // namespace quvix::services::skill
