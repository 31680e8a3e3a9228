#include <algorithm>
#include <system_error>

#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_storage.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kOcMaxFileBytes = 64ULL << 20;

// try_read_json_value_file: a file's JSON, or nothing on any failure.
std::optional<Json> ocf_read_json(const fs::path& path) {
    auto text = platform::read_regular_file(path, kOcMaxFileBytes);
    if (!text || !json_nesting_within(*text)) return std::nullopt;
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

} // namespace

std::optional<OpenCodePart> read_opencode_part_file(const fs::path& storage_root, const fs::path& path) {
    auto value = ocf_read_json(path);
    if (!value) return std::nullopt;
    auto root = storage_root.begin();
    auto it = path.begin();
    for (; root != storage_root.end(); ++root, ++it)
        if (it == path.end() || *it != *root) return std::nullopt;
    std::string rel;
    for (; it != path.end(); ++it) {
        if (!rel.empty()) rel += '/';
        rel += text::path_to_text(*it);
    }
    if (rel.empty()) return std::nullopt;
    return OpenCodePart{PartFileSource{std::move(rel)}, std::move(*value)};
}

SessionResult<std::vector<SessionMessage>> load_opencode_session_messages_from_files(const fs::path& source_path,
                                                                                   EarlyMessages* early) {
    std::error_code ec;
    if (!fs::is_directory(source_path, ec))
        return std::unexpected("Message directory not found: " + text::path_to_text(source_path));
    const fs::path parent = source_path.parent_path();
    if (parent.empty() || parent == source_path || parent.parent_path().empty() || parent.parent_path() == parent)
        return std::unexpected(std::string("Cannot determine storage root from message path"));
    const fs::path root = parent.parent_path();

    std::vector<fs::path> files;
    bool ignored = false;
    oc_collect_json_files(source_path, files, ignored);
    // Every message's info first, put in the session's order (by creation, then id, the
    // listing's order among equals); only then are their parts read, one message after the
    // other, so each message is final as soon as it is built.
    struct Info {
        std::int64_t created;
        std::string id;
        std::string role;
        Json info;
    };
    std::vector<Info> infos;
    for (const fs::path& file : files) {
        auto info = ocf_read_json(file);
        if (!info || !info->is_object()) continue;
        auto id = info->find("id");
        if (id == info->end() || !id->is_string()) continue;
        std::string message_id = id->get<std::string>();
        auto role_it = info->find("role");
        std::string role = role_it != info->end() && role_it->is_string() ? role_it->get<std::string>() : "unknown";
        std::int64_t created = 0;
        if (auto time = info->find("time"); time != info->end() && time->is_object())
            if (auto c = time->find("created"); c != time->end()) created = json_timestamp_to_millis(*c).value_or(0);
        infos.push_back(Info{created, std::move(message_id), std::move(role), std::move(*info)});
    }
    std::stable_sort(infos.begin(), infos.end(), [](const Info& a, const Info& b) {
        if (a.created != b.created) return a.created < b.created;
        return a.id < b.id;
    });
    EarlyMessageFeed feed(early);
    std::vector<SessionMessage> messages;
    messages.reserve(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const double read = static_cast<double>(i) / static_cast<double>(infos.size());
        if (!feed.record_read(read)) return std::unexpected(std::string(kEarlyMessagesStopped));
        Info& info = infos[i];
        std::vector<fs::path> part_files;
        // A message id naming a path would read parts of another folder.
        if (info.id.find('/') == std::string::npos && info.id.find('\\') == std::string::npos && info.id != ".." &&
            info.id != ".")
            oc_collect_json_files(root / "part" / info.id, part_files, ignored);
        std::sort(part_files.begin(), part_files.end());
        std::vector<OpenCodePart> parts;
        for (const fs::path& p : part_files)
            if (auto part = read_opencode_part_file(root, p)) parts.push_back(std::move(*part));
        SessionMessage message =
            build_opencode_message(info.role, std::move(info.id), info.created > 0, info.created, info.info, parts);
        if (!opencode_message_kept(message)) continue;
        feed.settle(message);
        messages.push_back(std::move(message));
    }
    assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::opencode
