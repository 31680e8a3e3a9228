#include "services/quvix_console/images.h"

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/form_query.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

namespace {

AppError image_failure(std::string text) { return AppError::message(std::move(text)); }

// A lost reply after the request left: the service may have made (and billed) the images.
std::string image_transport_text(const network::TransportError& error) {
    if (error.is_connect()) return error.message;
    return error.message + "（请求可能已送达，结果未确认，请勿立即重复提交）";
}

struct GroupKey {
    std::string id;
    std::optional<std::string> secret;
};

Result<GroupKey> resolve_image_group_key(const StoredQuvixSession& session, const QuvixGroup& group) {
    const auto keys = TRY(list_quvix_console_keys(session));
    if (const Json* found = find_enabled_group_key(keys, group.id))
        if (auto id = console_id_text((*found)["id"])) return GroupKey{*id, extract_console_key_value(*found)};

    const std::string name = "Quvix " + group.name;
    auto created = create_quvix_console_key_confirmed(session, "/api/token/", build_quvix_key_create_body(name, group));
    if (created)
        if (auto id = extract_created_console_key_id(*created)) {
            const Json* body = created->is_object() && created->contains("data") ? &(*created)["data"] : &*created;
            auto secret = extract_console_key_value(*body);
            if (!secret && body->is_object() && body->contains("key"))
                secret = extract_console_key_value((*body)["key"]);
            return GroupKey{*id, secret};
        }
    // The creation failed or its reply names no key: the listing tells whether it arrived.
    // The earlier listing showed no enabled key of this group, so one shown now is usable.
    const auto again = TRY(list_quvix_console_keys(session));
    if (auto id = find_enabled_group_key_id(again, group.id)) return GroupKey{*id, std::nullopt};
    if (!created) return std::unexpected(created.error());
    return std::unexpected(image_failure(fmt::format("Quvix {} 的 Key 已提交创建，但暂未出现在账号中", group.name)));
}

network::HttpRequest image_request(const std::string& url, const std::string& secret) {
    network::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Authorization", "Bearer " + secret);
    req.max_body_bytes = kMaxQuvixImageReplyBytes;
    // The bearer key goes to the console base and nowhere a redirect points.
    req.redirects = network::RedirectPolicy::Never;
    // Invariant 2: libcurl would resend a request whose reused connection died.
    req.reuse = network::ConnectionReuse::FreshOnly;
    return req;
}

} // namespace

Result<Json> read_quvix_image_reply(std::string_view label, const network::HttpResponse& reply) {
    auto parsed = parse_json(reply.body);
    if (!parsed) return std::unexpected(image_failure("生图服务返回内容异常，请稍后重试"));
    if (reply.status < 200 || reply.status > 299)
        return std::unexpected(image_failure(extract_console_error_message(
            *parsed, fmt::format("{}: {}", label, network::format_status(reply.status)))));
    return std::move(*parsed);
}

const Json* find_enabled_group_key(const std::vector<Json>& keys, std::int64_t group_id) {
    for (const auto& record : keys)
        if (extract_console_key_group_id(record) == group_id && is_console_key_enabled(record)) return &record;
    return nullptr;
}

std::optional<std::string> find_enabled_group_key_id(const std::vector<Json>& keys, std::int64_t group_id) {
    const Json* record = find_enabled_group_key(keys, group_id);
    if (!record || !record->contains("id")) return std::nullopt;
    return console_id_text((*record)["id"]);
}

int effective_quvix_image_count(const std::optional<std::uint8_t>& count) {
    if (!count || *count == 0) return 1;
    return std::min<int>(*count, 4);
}

Result<Json> quvix_generate_image(const QuvixImageRequest& request) {
    if (core::text::is_blank(request.prompt)) return std::unexpected(image_failure("请输入生图提示词"));
    if (core::text::is_blank(request.model)) return std::unexpected(image_failure("请选择生图模型"));
    const auto session = TRY(load_required_quvix_session());
    const auto groups = TRY(fetch_quvix_groups_with_pricing(session));
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const QuvixGroup& g) {
        return g.id == request.group_id && is_quvix_image_group(g);
    });
    if (group == groups.end()) return std::unexpected(image_failure("所选生图分组不可用，请刷新后重试"));
    auto key = TRY(resolve_image_group_key(session, *group));
    if (!key.secret) key.secret = TRY(reveal_quvix_console_key_value(session, key.id));

    const int count = effective_quvix_image_count(request.count);
    const auto client = quvix_console_hooks().http();
    const std::string platform = core::text::ascii_lower(group->platform);

    if (platform == "gemini") {
        const std::string model = std::string(core::text::trim_white_space(request.model));
        const std::string url =
            TRY(quvix_console_url("/v1beta/models/" + network::form_urlencode_component(model) + ":generateContent"));
        const std::string body = to_json_compact(build_quvix_gemini_image_body(request));
        Json replies = Json::array();
        // The replies are held together: they share one bound.
        std::uint64_t budget = kMaxQuvixImageReplyBytes;
        for (int i = 0; i < count; ++i) {
            auto req = image_request(url, *key.secret);
            req.max_body_bytes = budget;
            req.headers.emplace_back("Content-Type", "application/json");
            req.body = body;
            auto sent = client.send(req);
            if (!sent)
                return std::unexpected(image_failure("Gemini 生图请求失败: " + image_transport_text(sent.error())));
            budget -= std::min<std::uint64_t>(budget, sent->body.size());
            replies.push_back(TRY(read_quvix_image_reply("Gemini 生图请求失败", *sent)));
        }
        if (count == 1) return std::move(replies[0]);
        return replies;
    }

    network::HttpRequest req;
    const char* send_label = "生图请求失败: ";
    if (platform == "grok" || request.references.empty()) {
        if (platform == "grok" && !request.references.empty())
            return std::unexpected(image_failure("Grok 生图暂不支持参考图，请移除参考图后重试"));
        req = image_request(TRY(quvix_console_url("/v1/images/generations")), *key.secret);
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = to_json_compact(build_quvix_image_generation_body(request, count, platform == "grok"));
    } else {
        std::string body = TRY(build_quvix_image_edit_body(request, count));
        req = image_request(TRY(quvix_console_url("/v1/images/edits")), *key.secret);
        req.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + std::string(kQuvixImageBoundary));
        req.body = std::move(body);
        send_label = "图片编辑请求失败: ";
    }
    auto sent = client.send(req);
    if (!sent) return std::unexpected(image_failure(send_label + image_transport_text(sent.error())));
    return read_quvix_image_reply("生图请求失败", *sent);
}

} // namespace quvix::services::quvix_console
