#include "services/session/session_stream.h"

#include <exception>

#include "services/session/session_content.h"

namespace quvix::services::session {

namespace {

Json header_chunk(const LoadedSessionContent& loaded) {
    Json turns = Json::array();
    for (const auto& t : loaded.content->turns) turns.push_back(codec::write_turn_summary(t));
    Json out = Json::object();
    out["type"] = "header";
    out["total"] = static_cast<std::uint64_t>(loaded.content->messages.size());
    out["turns"] = std::move(turns);
    out["cached"] = loaded.cached;
    out["parseMs"] = loaded.parse_ms;
    return out;
}

Json messages_chunk(const SessionContent& content, std::size_t first, std::size_t end) {
    Json messages = Json::array();
    for (std::size_t i = first; i < end; ++i) messages.push_back(codec::write_session_message(content.messages[i]));
    Json out = Json::object();
    out["type"] = "messages";
    out["start"] = static_cast<std::uint64_t>(first);
    out["messages"] = std::move(messages);
    return out;
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> plan_message_chunks(const std::vector<std::uint64_t>& sizes) {
    std::vector<std::pair<std::size_t, std::size_t>> plan;
    std::size_t first = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const bool open = i > first;
        if (open && (i - first >= kChunkMaxMessages || bytes + sizes[i] > kChunkMaxBytes)) {
            plan.emplace_back(first, i);
            first = i;
            bytes = 0;
        }
        bytes += sizes[i];
    }
    if (first < sizes.size()) plan.emplace_back(first, sizes.size());
    return plan;
}

SessionResult<void> send_session_chunk(const SessionChunkChannel& channel, const Json& chunk) {
    try {
        if (!channel(chunk)) return std::unexpected(std::string("Failed to send session chunk: channel closed"));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Failed to send session chunk: ") + e.what());
    }
    return {};
}

SessionResult<void> stream_session_messages(std::string_view provider_id, std::string_view source_path,
                                            const SessionChunkChannel& channel) {
    auto loaded = load_session_content(provider_id, source_path);
    if (!loaded) {
        Json error = Json::object();
        error["type"] = "error";
        error["message"] = loaded.error();
        (void)send_session_chunk(channel, error);
        return std::unexpected(std::move(loaded).error());
    }
    // The chunks are built from the shared content: a cache eviction meanwhile frees nothing
    // this stream still sends.
    const SharedSessionContent content = loaded->content;
    if (auto sent = send_session_chunk(channel, header_chunk(*loaded)); !sent) return sent;
    for (const auto& [first, end] : plan_message_chunks(content->message_sizes))
        if (auto sent = send_session_chunk(channel, messages_chunk(*content, first, end)); !sent) return sent;
    Json done = Json::object();
    done["type"] = "done";
    done["payloadBytes"] = content->total_bytes;
    return send_session_chunk(channel, done);
}

SessionResult<Json> session_messages_json(std::string_view provider_id, std::string_view source_path) {
    auto loaded = load_session_content(provider_id, source_path);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    Json out = Json::array();
    for (const auto& m : loaded->content->messages) out.push_back(codec::write_session_message(m));
    return out;
}

} // namespace quvix::services::session
