#include <algorithm>
#include <system_error>

#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_storage.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kOcMaxFileBytes = 64ULL << 20;

// A file's JSON, or nothing on any failure.
std::optional<Json> try_read_json_value_file(const fs::path& path) {
    auto text = platform::read_regular_file(path, kOcMaxFileBytes);
    if (!text || !shared::json_nesting_within(*text)) return std::nullopt;
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

} // namespace

std::optional<OpenCodePart> read_opencode_part_file(const fs::path& storage_root, const fs::path& path) {
    auto value = try_read_json_value_file(path);
    if (!value) return std::nullopt;
    auto root = storage_root.begin();
    auto it = path.begin();
    for (; root != storage_root.end(); ++root, ++it)
        if (it == path.end() || *it != *root) return std::nullopt;
    std::string rel;
    for (; it != path.end(); ++it) {
        if (!rel.empty()) rel += '/';
        rel += core::text::path_to_text(*it);
    }
    if (rel.empty()) return std::nullopt;
    return OpenCodePart{shared::PartFileSource{std::move(rel)}, std::move(*value)};
}

namespace {

std::vector<OpenCodePart> ocf_message_parts(const fs::path& root, const std::string& message_id) {
    std::vector<fs::path> part_files;
    bool ignored = false;
    // A message id naming a path would read parts of another folder; an empty one would name
    // the part folder itself and read the parts of every message in the storage.
    if (is_storage_entry_name(message_id))
        collect_files_recursive(root / "part" / core::text::path_from_text(message_id), part_files, ignored);
    std::sort(part_files.begin(), part_files.end());
    std::vector<OpenCodePart> parts;
    for (const fs::path& p : part_files)
        if (auto part = read_opencode_part_file(root, p)) parts.push_back(std::move(*part));
    return parts;
}

enum class OcfEarly { Done, Stopped };

// The session's order is known only once every message file is read (by creation time, then
// id); OpenCode names a message file by an id that grows with time, so the folder's files by
// name are most likely that order already. They are offered in it, each with its parts, for as
// long as each one's time and id follow the one before; the whole load that follows is the
// truth the taker corrects them from.
OcfEarly ocf_offer_early(const fs::path& source_path, const fs::path& root, EarlyMessages& taker) {
    // A session of many messages lists a folder of tens of thousands of files before its first
    // message: the names come from the listing alone (a plain file costs no call of its own),
    // are sorted as names, all of them being in the one folder, and become paths only when read.
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(source_path, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = core::text::path_to_utf8(it->path().filename());
        // What `extension() == ".json"` takes: a name ".json" alone is all stem.
        if (name.size() <= 5 || !name.ends_with(".json")) continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    shared::EarlyMessageFeed feed(&taker);
    std::optional<std::pair<std::int64_t, std::string>> previous;
    for (std::size_t i = 0; i < names.size() && feed.active(); ++i) {
        if (!feed.record_read(static_cast<double>(i) / static_cast<double>(names.size()))) return OcfEarly::Stopped;
        auto info = try_read_json_value_file(source_path / core::text::path_from_text(names[i]));
        if (!info || !info->is_object()) continue;
        auto id = info->find("id");
        if (id == info->end() || !id->is_string()) continue;
        std::pair<std::int64_t, std::string> key{0, id->get<std::string>()};
        if (auto time = info->find("time"); time != info->end() && time->is_object())
            if (auto c = time->find("created"); c != time->end())
                key.first = shared::json_timestamp_to_millis(*c).value_or(0);
        if (previous && key < *previous) break;
        auto role_it = info->find("role");
        const std::string role =
            role_it != info->end() && role_it->is_string() ? role_it->get<std::string>() : "unknown";
        SessionMessage message = build_opencode_message(role, key.second, key.first > 0, key.first, *info,
                                                        ocf_message_parts(root, key.second));
        previous = std::move(key);
        if (opencode_message_kept(message)) feed.settle(message);
    }
    return OcfEarly::Done;
}

} // namespace

SessionResult<std::vector<SessionMessage>> load_opencode_session_messages_from_files(const fs::path& source_path,
                                                                                     EarlyMessages* early) {
    std::error_code ec;
    if (!fs::is_directory(source_path, ec))
        return std::unexpected("Message directory not found: " + core::text::path_to_text(source_path));
    const fs::path parent = source_path.parent_path();
    if (parent.empty() || parent == source_path || parent.parent_path().empty() || parent.parent_path() == parent)
        return std::unexpected(std::string("Cannot determine storage root from message path"));
    const fs::path root = parent.parent_path();
    // The messages returned are those of the whole read below, which starts afresh once the
    // early look is over, and says so first.
    if (early != nullptr &&
        (ocf_offer_early(source_path, root, *early) == OcfEarly::Stopped || !early->whole_read_begins()))
        return std::unexpected(std::string(kEarlyMessagesStopped));

    std::vector<fs::path> files;
    bool ignored = false;
    collect_files_recursive(source_path, files, ignored);
    struct Timed {
        std::int64_t created;
        SessionMessage message;
    };
    std::vector<Timed> kept;
    for (const fs::path& file : files) {
        auto info = try_read_json_value_file(file);
        if (!info || !info->is_object()) continue;
        auto id = info->find("id");
        if (id == info->end() || !id->is_string()) continue;
        const std::string message_id = id->get<std::string>();
        auto role_it = info->find("role");
        const std::string role =
            role_it != info->end() && role_it->is_string() ? role_it->get<std::string>() : "unknown";
        std::int64_t created = 0;
        if (auto time = info->find("time"); time != info->end() && time->is_object())
            if (auto c = time->find("created"); c != time->end())
                created = shared::json_timestamp_to_millis(*c).value_or(0);
        const std::vector<OpenCodePart> parts = ocf_message_parts(root, message_id);
        SessionMessage message = build_opencode_message(role, message_id, created > 0, created, *info, parts);
        if (opencode_message_kept(message)) kept.push_back(Timed{created, std::move(message)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Timed& a, const Timed& b) {
        if (a.created != b.created) return a.created < b.created;
        return *a.message.id < *b.message.id;
    });
    std::vector<SessionMessage> messages;
    messages.reserve(kept.size());
    for (Timed& t : kept) messages.push_back(std::move(t.message));
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::opencode
