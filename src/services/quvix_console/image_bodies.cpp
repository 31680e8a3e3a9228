#include "services/quvix_console/image_bodies.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "core/text/base64.h"
#include "core/text/unicode.h"

namespace quvix::services::quvix_console {

namespace {

constexpr std::size_t kReferencesUsed = 4;

std::optional<std::uint32_t> size_piece_number(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t out = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return out;
}

bool is_given(const std::optional<std::string>& value) { return value && *value != "auto"; }

std::string upload_file_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    std::string out(slash == std::string_view::npos ? name : name.substr(slash + 1));
    for (char& c : out)
        if (c == '"' || c == '\r' || c == '\n') c = '_';
    return out;
}

std::string trimmed(std::string_view text) { return std::string(core::text::trim_white_space(text)); }

} // namespace

std::string quvix_image_size_tier(const std::optional<std::string>& size) {
    if (!is_given(size)) return "1K";
    std::vector<std::string_view> pieces;
    std::string_view rest = *size;
    while (true) {
        const auto x = rest.find('x');
        pieces.push_back(rest.substr(0, x));
        if (x == std::string_view::npos) break;
        rest.remove_prefix(x + 1);
    }
    std::optional<std::uint32_t> largest;
    for (auto piece : pieces) {
        if (auto n = size_piece_number(piece)) largest = std::max(largest.value_or(0), *n);
    }
    if (!largest) return "1K";
    if (*largest < 1800) return "1K";
    if (*largest < 3000) return "2K";
    return "4K";
}

Json build_quvix_image_generation_body(const QuvixImageRequest& r, int count, bool grok) {
    Json b = Json::object();
    b["model"] = trimmed(r.model);
    b["prompt"] = trimmed(r.prompt);
    b["n"] = count;
    b["response_format"] = "b64_json";
    if (grok) {
        std::string tier = quvix_image_size_tier(r.size);
        tier.back() = 'k';
        b["size_tier"] = tier;
        return b;
    }
    if (is_given(r.size)) b["size"] = *r.size;
    if (is_given(r.quality)) b["quality"] = *r.quality;
    return b;
}

Json build_quvix_gemini_image_body(const QuvixImageRequest& r) {
    Json parts = Json::array();
    parts.push_back(Json{{"text", trimmed(r.prompt)}});
    for (std::size_t i = 0; i < std::min(r.references.size(), kReferencesUsed); ++i) {
        Json inline_data = Json::object();
        inline_data["mimeType"] = r.references[i].mime_type;
        inline_data["data"] = trimmed(r.references[i].data);
        parts.push_back(Json{{"inlineData", inline_data}});
    }
    Json content = Json::object();
    content["role"] = "user";
    content["parts"] = parts;
    Json image_config = Json::object();
    image_config["imageSize"] = quvix_image_size_tier(r.size);
    static constexpr std::pair<std::string_view, std::string_view> kRatios[] = {
        {"1024x1024", "1:1"}, {"1024x1536", "2:3"},  {"1536x1024", "3:2"}, {"1024x1365", "3:4"},
        {"1365x1024", "4:3"}, {"1088x1920", "9:16"}, {"1920x1088", "16:9"}};
    if (is_given(r.size))
        for (const auto& [size, ratio] : kRatios)
            if (*r.size == size) image_config["aspectRatio"] = ratio;
    Json config = Json::object();
    config["responseModalities"] = Json::array({"IMAGE"});
    config["imageConfig"] = image_config;
    Json b = Json::object();
    b["contents"] = Json::array({content});
    b["generationConfig"] = config;
    return b;
}

void append_multipart_text_part(std::string& body, std::string_view boundary, std::string_view field,
                                std::string_view value) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += field;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
}

void append_multipart_file_part(std::string& body, std::string_view boundary, std::string_view field,
                                std::string_view file_name, std::string_view media_type, std::string_view content) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += field;
    body += "\"; filename=\"";
    body += file_name;
    body += "\"\r\nContent-Type: ";
    body += media_type;
    body += "\r\n\r\n";
    body += content;
    body += "\r\n";
}

Result<std::string> build_quvix_image_edit_body(const QuvixImageRequest& r, int count) {
    std::string body;
    append_multipart_text_part(body, kQuvixImageBoundary, "model", trimmed(r.model));
    append_multipart_text_part(body, kQuvixImageBoundary, "prompt", trimmed(r.prompt));
    append_multipart_text_part(body, kQuvixImageBoundary, "n", std::to_string(count));
    append_multipart_text_part(body, kQuvixImageBoundary, "response_format", "b64_json");
    if (is_given(r.size)) append_multipart_text_part(body, kQuvixImageBoundary, "size", *r.size);
    if (is_given(r.quality)) append_multipart_text_part(body, kQuvixImageBoundary, "quality", *r.quality);
    for (std::size_t i = 0; i < std::min(r.references.size(), kReferencesUsed); ++i) {
        const auto& ref = r.references[i];
        std::string bytes;
        if (!core::text::decode_canonical_base64_into(core::text::trim_white_space(ref.data), &bytes))
            return std::unexpected(AppError::message("参考图数据无效，请重新选择图片"));
        append_multipart_file_part(body, kQuvixImageBoundary, "image", upload_file_name(ref.name), ref.mime_type,
                                   bytes);
    }
    body += "--";
    body += kQuvixImageBoundary;
    body += "--\r\n";
    return body;
}

const core::codec::RecordCodec<QuvixImageReference>& quvix_image_reference_codec() {
    static const auto codec = [] {
        core::codec::RecordCodec<QuvixImageReference> c("QuvixImageReference");
        c.required("name", &QuvixImageReference::name)
            .required("mimeType", &QuvixImageReference::mime_type)
            .required("data", &QuvixImageReference::data);
        return c;
    }();
    return codec;
}

const core::codec::RecordCodec<QuvixImageRequest>& quvix_image_request_codec() {
    static const auto codec = [] {
        core::codec::RecordCodec<QuvixImageRequest> c("QuvixImageRequest");
        c.required("groupId", &QuvixImageRequest::group_id)
            .required("model", &QuvixImageRequest::model)
            .required("prompt", &QuvixImageRequest::prompt)
            .optional("size", &QuvixImageRequest::size)
            .optional("quality", &QuvixImageRequest::quality)
            .optional("count", &QuvixImageRequest::count)
            .defaulted("references", &QuvixImageRequest::references);
        return c;
    }();
    return codec;
}

} // namespace quvix::services::quvix_console
