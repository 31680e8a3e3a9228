#include "services/quvix_console/batch_images.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "network/form_query.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/image_bodies.h"
#include "services/quvix_console/keys.h"

namespace quvix::services::quvix_console {

namespace {

constexpr std::string_view kBatchRoot = "/v1/images/batches";
constexpr std::size_t kBatchItemsAtMost = 200;
constexpr std::uint64_t kBatchImagesAtMost = 200;
constexpr std::uint64_t kBatchReferenceUsesAtMost = 1000;
constexpr std::uint64_t kBatchReferenceBytesAtMost = 134'217'728;

AppError batch_failure(std::string text) { return AppError::message(std::move(text)); }

const Json* batch_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A string member that is not blank after trimming.
bool batch_text_given(const Json* value) {
    return value && value->is_string() && !core::text::is_blank(value->get_ref<const std::string&>());
}

bool batch_one_of(const Json* value, std::initializer_list<std::string_view> allowed) {
    if (!value || !value->is_string()) return false;
    for (auto a : allowed)
        if (value->get_ref<const std::string&>() == a) return true;
    return false;
}

// A JSON number as an unsigned count; negative or fractional counts as 1, as the service does.
std::uint64_t batch_output_count(const Json* value) {
    if (!value || !value->is_number()) return 1;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) return value->get<std::int64_t>() < 0 ? 1 : value->get<std::uint64_t>();
    return 1;
}

std::vector<std::string_view> batch_segments(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string_view> out;
    if (path.empty()) return out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t slash = path.find('/', pos);
        out.push_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

bool batch_method_token(std::string_view method) {
    if (method.empty()) return false;
    for (char c : method)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    return true;
}

Result<std::string> batch_idempotency_key() {
    auto key = core::text::secret_uuid_v4();
    if (!key) return std::unexpected(batch_failure("random generator unavailable"));
    return key;
}

} // namespace

const core::codec::RecordCodec<QuvixBatchImageRequest>& quvix_batch_image_request_codec() {
    static const auto codec = [] {
        core::codec::RecordCodec<QuvixBatchImageRequest> c("QuvixBatchImageRequest");
        c.required("keyId", &QuvixBatchImageRequest::key_id)
            .required("method", &QuvixBatchImageRequest::method)
            .required("path", &QuvixBatchImageRequest::path)
            .defaulted("query", &QuvixBatchImageRequest::query)
            .optional("body", &QuvixBatchImageRequest::body);
        return c;
    }();
    return codec;
}

bool is_safe_batch_id(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool is_allowed_batch_image_path(std::string_view method, std::string_view path) {
    const auto s = batch_segments(path);
    if (s.size() < 3 || s[0] != "v1" || s[1] != "images" || s[2] != "batches") return false;
    if (method == "GET") {
        if (path == kBatchRoot || path == "/v1/images/batches/models") return true;
        if (s.size() == 5 && is_safe_batch_id(s[3]) && s[4] == "items") return true;
        return s.size() == 4 && is_safe_batch_id(s[3]);
    }
    if (method == "POST") {
        if (path == kBatchRoot) return true;
        return s.size() == 5 && is_safe_batch_id(s[3]) && s[4] == "cancel";
    }
    if (method == "DELETE") return s.size() == 4 && is_safe_batch_id(s[3]);
    return false;
}

std::optional<std::string> validate_batch_image_task(const Json& body) {
    if (!body.is_object()) return "批量生图请求内容无效";
    const Json* model = batch_member(body, "model");
    if (!batch_text_given(model)) return "请选择批量生图模型";
    const Json* name = batch_member(body, "task_name");
    if (!batch_text_given(name) ||
        core::text::decode_utf8(core::text::trim_white_space(name->get_ref<const std::string&>())).size() > 120)
        return "请输入不超过 120 个字符的任务名称";
    const Json* items = batch_member(body, "items");
    if (!items || !items->is_array() || items->empty() || items->size() > kBatchItemsAtMost)
        return "批量任务需要包含 1 到 200 条提示词";
    if (const Json* size = batch_member(body, "image_size");
        size && size->is_string() && !batch_one_of(size, {"1K", "2K", "4K"}))
        return "批量生图尺寸仅支持 1K、2K 和 4K";
    if (const Json* mime = batch_member(body, "response_mime_type");
        mime && mime->is_string() && !batch_one_of(mime, {"image/png", "image/jpeg", "image/webp"}))
        return "批量生图输出格式仅支持 PNG、JPEG 和 WebP";
    const std::string folded_model =
        core::text::ascii_lower(core::text::trim_white_space(model->get_ref<const std::string&>()));
    const std::size_t reference_limit = folded_model.find("pro-image") != std::string::npos ? 14 : 3;

    std::uint64_t images = 0, uses = 0, bytes = 0;
    std::size_t n = 0;
    for (const auto& item : *items) {
        ++n;
        if (!item.is_object()) return fmt::format("第 {} 条批量任务无效", n);
        if (!batch_text_given(batch_member(item, "prompt"))) return fmt::format("第 {} 条提示词不能为空", n);
        const std::uint64_t count = batch_output_count(batch_member(item, "output_count"));
        if (count < 1 || count > 4) return fmt::format("第 {} 条任务的输出数量必须为 1 到 4", n);
        const Json* refs = batch_member(item, "reference_images");
        const std::size_t ref_count = refs && refs->is_array() ? refs->size() : 0;
        if (ref_count > reference_limit) return fmt::format("第 {} 条任务最多支持 {} 张参考图", n, reference_limit);
        images += count;
        uses += count * ref_count;
        if (ref_count == 0) continue;
        for (const auto& ref : *refs) {
            if (!ref.is_object()) return fmt::format("第 {} 条任务包含无效参考图", n);
            if (!batch_one_of(batch_member(ref, "mime_type"), {"image/png", "image/jpeg", "image/webp"}))
                return "批量生图参考图仅支持 PNG、JPEG 和 WebP";
            const Json* data = batch_member(ref, "data");
            if (!data || !data->is_string()) return "批量生图参考图数据无效";
            auto size = core::text::decode_canonical_base64_into(
                core::text::trim_white_space(data->get_ref<const std::string&>()), nullptr);
            if (!size) return "批量生图参考图数据无效";
            bytes = *size > std::numeric_limits<std::uint64_t>::max() - bytes
                        ? std::numeric_limits<std::uint64_t>::max()
                        : bytes + *size;
        }
    }
    if (images > kBatchImagesAtMost) return "单个批量任务最多生成 200 张图片，请拆分后提交";
    if (uses > kBatchReferenceUsesAtMost || bytes > kBatchReferenceBytesAtMost)
        return "参考图数量或总体积过大，请拆分批量任务";
    return std::nullopt;
}

Result<std::string> resolve_batch_image_key(const StoredQuvixSession& session, std::string_view key_id) {
    const std::string id = TRY(validate_console_key_id(key_id));
    const Json reply = TRY(send_quvix_console_request(session, "/api/token/" + id));
    std::optional<Json> record;
    for (auto& candidate : find_console_key_record(reply))
        if (console_id_text(candidate["id"]) == id) {
            record = std::move(candidate);
            break;
        }
    if (!record) {
        const Json* s = batch_member(reply, "data");
        if (!s) s = &reply;
        if (const Json* own = batch_member(*s, "id"); own && console_id_text(*own) == id) record = *s;
    }
    if (!record) return std::unexpected(batch_failure("未找到所选批量生图凭证"));
    if (!is_console_key_enabled(*record)) return std::unexpected(batch_failure("所选批量生图凭证未启用"));
    if (!group_allows_batch_image_generation(*record))
        return std::unexpected(batch_failure("所选凭证的分组不支持批量生图"));
    auto key = extract_console_key_value(*record);
    if (!key) return std::unexpected(batch_failure("Quvix 未返回完整 Key，请刷新后重试"));
    return std::move(*key);
}

network::HttpRequest batch_service_request(std::string method, std::string url, const std::string& key) {
    network::HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.headers.emplace_back("Authorization", "Bearer " + key);
    req.redirects = network::RedirectPolicy::Never;
    // Invariant 2: a connection of its own, so the HTTP layer cannot send it a second time.
    req.reuse = network::ConnectionReuse::FreshOnly;
    return req;
}

std::string batch_transport_text(const network::TransportError& error) {
    if (error.is_connect()) return error.message;
    return error.message + "（请求可能已送达，结果未确认，请先刷新任务列表再决定是否重试）";
}

Result<Json> quvix_batch_image_request(const QuvixBatchImageRequest& request) {
    std::string method(core::text::trim_white_space(request.method));
    method = core::text::ascii_upper(method);
    if (!batch_method_token(method)) return std::unexpected(batch_failure("不支持的批量生图请求方法"));
    const std::string path(core::text::trim_white_space(request.path));
    if (path.find_first_of("?#") != std::string::npos || !is_allowed_batch_image_path(method, path))
        return std::unexpected(batch_failure("当前页面不允许访问此批量生图接口"));
    const bool creation = method == "POST" && path == kBatchRoot;
    if (creation) {
        if (!request.body || request.body->is_null()) return std::unexpected(batch_failure("批量生图请求内容不能为空"));
        if (auto refusal = validate_batch_image_task(*request.body)) return std::unexpected(batch_failure(*refusal));
    }
    const auto session = TRY(load_required_quvix_session());
    const std::string key = TRY(resolve_batch_image_key(session, request.key_id));

    std::string url = TRY(quvix_console_url(path));
    std::string pairs;
    for (const auto& [name, value] : request.query) {
        if (!pairs.empty()) pairs += '&';
        pairs += network::form_urlencode_component(name) + "=" + network::form_urlencode_component(value);
    }
    if (!pairs.empty()) url += "?" + pairs;
    auto req = batch_service_request(method, std::move(url), key);
    req.max_body_bytes = kMaxBatchImageReplyBytes;
    if (creation) req.headers.emplace_back("Idempotency-Key", TRY(batch_idempotency_key()));
    if (request.body && !request.body->is_null()) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = to_json_compact(*request.body);
    } else if (method != "GET" && method != "DELETE") {
        // Content-Length 0: without it a server may wait for a body that never comes.
        req.body = std::string();
    }

    // The send ends at the reply's head; a body that then breaks off, times out or passes its
    // bound is a reply that could not be read, not a request that failed. For a change (a job
    // created, cancelled, deleted) the reply is lost all the same: the outcome is unconfirmed.
    auto exchanged = exchange_with_quvix_console(req);
    if (!exchanged)
        return std::unexpected(batch_failure("批量生图请求失败: " + batch_transport_text(exchanged.error())));
    if (exchanged->body_failure) {
        if (method == "GET") return std::unexpected(batch_failure("批量生图服务返回内容异常，请稍后重试"));
        return std::unexpected(batch_failure("批量生图请求失败: " + *exchanged->body_failure +
                                             "（请求可能已送达，结果未确认，请先刷新任务列表再决定是否重试）"));
    }
    const network::HttpResponse* sent = &exchanged->reply;
    Json parsed = Json::object();
    if (!sent->body.empty()) {
        auto value = parse_json(sent->body);
        if (!value) return std::unexpected(batch_failure("批量生图服务返回内容异常，请刷新任务列表后重试"));
        parsed = std::move(*value);
    }
    if (sent->status < 200 || sent->status > 299)
        return std::unexpected(batch_failure(
            extract_console_error_message(parsed, "批量生图请求失败: " + network::format_status(sent->status))));
    return parsed;
}

} // namespace quvix::services::quvix_console
