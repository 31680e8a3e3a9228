/*
 * Supplies what rollout parsing and syncing rest on: token counts read from JSON, thread ids read
 * from file names, and file identities that show whether a file has changed. Usage is read in two
 * ways, one with absent fields as zero for arithmetic and one that keeps them absent for comparing
 * events. The ids group files into a thread index, which deferred work is checked against together
 * with saved identities to see if it is due again. Replay counts, checkpoints and deferrals live
 * in one process-wide cache guarded by its own mutex.
 */
#include "clients/codex/usage/rollout_records.h"
#include "core/text/ascii.h"
#include "core/text/uuid.h"

#include <algorithm>

#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "database/session_ledger.h"
#include "platform/file_stamp.h"

namespace quvix::clients::codex::usage {

namespace {

// Negative, fractional and non-numeric values all count as absent.
std::optional<std::uint64_t> rollout_record_unsigned(const RolloutJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Integers can also be stored as signed, so a non-negative one is accepted here.
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// The file name with ".zst" dropped, without ".jsonl"; none when it does not end in ".jsonl".
std::optional<std::string> rollout_record_stem(const std::filesystem::path& path) {
    std::string name = shared::session_log_file_name(core::text::path_to_utf8(path));
    if (name.size() < 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0) return std::nullopt;
    name.resize(name.size() - 6);
    return name;
}

} // namespace

std::optional<CodexTokenUsage> parse_codex_token_usage(const RolloutJson* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    static constexpr const char* kCounted[] = {"input_tokens",  "cached_input_tokens",     "cache_read_input_tokens",
                                               "output_tokens", "reasoning_output_tokens", "total_tokens"};
    // One of these keys is enough, whatever its value, and fields not given become 0:
    // {"output_tokens":5} gives input 0 and output 5. A cache write count alone does not make a
    // usage.
    if (std::none_of(std::begin(kCounted), std::end(kCounted), [&](const char* k) { return value->contains(k); }))
        return std::nullopt;
    CodexTokenUsage usage;
    usage.input = rollout_record_unsigned(*value, "input_tokens").value_or(0);
    // The presence of the first name decides, not its value. If it is there but unreadable the
    // result is 0, without falling back to the second name.
    usage.cached = value->contains("cached_input_tokens")
                       ? rollout_record_unsigned(*value, "cached_input_tokens").value_or(0)
                       : rollout_record_unsigned(*value, "cache_read_input_tokens").value_or(0);
    usage.cache_write = rollout_record_unsigned(*value, "cache_write_input_tokens").value_or(0);
    usage.output = rollout_record_unsigned(*value, "output_tokens").value_or(0);
    return usage;
}

// Unlike parse_codex_token_usage it accepts any object and keeps an absent field apart from a
// zero. An empty object thus gives a set with no fields, and events that differ only in which
// fields they carry do not compare equal.
std::optional<UsageFieldSet> parse_token_usage_fields(const RolloutJson* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    UsageFieldSet set;
    set.input = rollout_record_unsigned(*value, "input_tokens");
    set.cached = value->contains("cached_input_tokens") ? rollout_record_unsigned(*value, "cached_input_tokens")
                                                        : rollout_record_unsigned(*value, "cache_read_input_tokens");
    set.output = rollout_record_unsigned(*value, "output_tokens");
    set.reasoning = rollout_record_unsigned(*value, "reasoning_output_tokens");
    set.total = rollout_record_unsigned(*value, "total_tokens");
    return set;
}

std::optional<UsagePair> parse_token_count_info(const RolloutJson& info) {
    if (!info.is_object()) return std::nullopt;
    const auto member = [&](const char* key) -> const RolloutJson* {
        auto it = info.find(key);
        return it == info.end() ? nullptr : &*it;
    };
    UsagePair pair{parse_token_usage_fields(member("total_token_usage")),
                   parse_token_usage_fields(member("last_token_usage"))};
    // One side is enough; a pair with neither would make unrelated events look equal.
    if (!pair.total && !pair.last) return std::nullopt;
    return pair;
}

std::optional<std::string> parse_codex_uuid(std::string_view text) { return core::text::parse_uuid_text(text); }

// The UUID is the last 36 characters of the stem; what comes before it is not examined.
std::optional<std::string> codex_file_uuid(const std::filesystem::path& path) {
    auto stem = rollout_record_stem(path);
    if (!stem || stem->size() < 36) return std::nullopt;
    return parse_codex_uuid(std::string_view(*stem).substr(stem->size() - 36));
}

std::optional<std::string> codex_page_thread_uuid(const std::filesystem::path& path) {
    auto stem = rollout_record_stem(path);
    // The stem must end in UUID, underscore, UUID: 36 + 1 + 36 = 73 characters. In a stem of 80
    // the underscore is at index 43 and the thread's UUID begins at 7.
    if (!stem || stem->size() <= 72 || (*stem)[stem->size() - 37] != '_') return std::nullopt;
    return parse_codex_uuid(std::string_view(*stem).substr(stem->size() - 73, 36));
}

// The pointer refers into the index and holds only while that entry remains. Null means that no
// file of the thread is known.
const std::vector<std::filesystem::path>* CodexThreadIndex::find(const std::string& uuid) const {
    auto it = threads.find(uuid);
    return it == threads.end() ? nullptr : &it->second;
}

CodexThreadIndex build_codex_thread_index(const std::vector<std::filesystem::path>& candidates) {
    CodexThreadIndex index;
    for (const auto& path : candidates) {
        const auto own = codex_file_uuid(path);
        if (own) index.threads[*own].push_back(path);
        // A page file is listed under its own UUID and under its thread's, so it can be found by
        // either. The comparison avoids listing it twice when both are the same.
        if (auto page = codex_page_thread_uuid(path); page && page != own) index.threads[*page].push_back(path);
    }
    for (auto& [uuid, paths] : index.threads) {
        // Sorting is what lets unique find duplicate paths. It also gives a fixed order, which
        // codex_deferral_due needs because it compares identity lists element by element.
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    }
    return index;
}

std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path) {
    auto opened = platform::open_file_identity(path);
    if (!opened) return std::nullopt;
    FileIdentity id;
    // The file the handle names where the file system tells it, so a file put in place of
    // another with the same size and time still counts as changed.
    if (opened->id) {
        id.has_id = true;
        id.volume = opened->id->volume;
        id.file_id = opened->id->file;
    }
    id.size = opened->size;
    // The time is kept in nanoseconds, finer than the milliseconds used for event times.
    id.modified = database::modified_nanos(opened->modified);
    return id;
}

// An unknown thread gives an empty list, but one unreadable file makes the whole result none, so a
// partial list is never taken for the full one.
std::optional<std::vector<FileIdentity>> collect_thread_file_identities(const CodexThreadIndex& index,
                                                                        const std::string& uuid) {
    std::vector<FileIdentity> out;
    if (const auto* paths = index.find(uuid)) {
        for (const auto& p : *paths) {
            auto id = read_file_identity(p);
            if (!id) return std::nullopt;
            out.push_back(*id);
        }
    }
    return out;
}

bool codex_deferral_due(const CodexDeferral& deferral, const std::optional<FileIdentity>& own,
                        const CodexThreadIndex& index) {
    // Work waiting for a missing parent is due as soon as the index holds a file of that thread.
    if (const auto* missing = std::get_if<CodexDeferral::ParentMissing>(&deferral.kind))
        return index.find(missing->parent) != nullptr;
    // A plain message never becomes due through this check.
    if (std::holds_alternative<CodexDeferral::Message>(deferral.kind)) return false;
    const auto& waiting = std::get<CodexDeferral::WaitingOnThread>(deferral.kind);
    // Without both saved identities, or if the file's own identity is unreadable or different,
    // nothing proves that the situation is unchanged, so the work is due.
    if (!waiting.own || !waiting.thread_files || !own || *own != *waiting.own) return true;
    // The saved list is present here, so a current result of none also differs from it and makes
    // the work due.
    return collect_thread_file_identities(index, waiting.thread) != waiting.thread_files;
}

// Created at the first call and shared by the whole process. The reference is handed out unlocked,
// so callers must take the cache's mutex before they use its contents.
CodexSyncCache& codex_sync_cache() {
    static CodexSyncCache cache;
    return cache;
}

void clear_codex_sync_cache() {
    CodexSyncCache& cache = codex_sync_cache();
    // One lock covers all three clears, so another holder of the mutex never sees some maps
    // emptied and others not.
    std::lock_guard lock(cache.mutex);
    cache.deferrals.clear();
    cache.checkpoints.clear();
    cache.replay_counts.clear();
}

} // namespace quvix::clients::codex::usage
