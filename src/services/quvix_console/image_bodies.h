#pragma once
// The bodies of the managed service's image requests, built from the page's image request:
// the OpenAI-style generation (JSON) and edit (multipart with reference images) requests and
// the Gemini-style generateContent request. Pure: no I/O, no clock. Also the readers of the
// page's image request record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::quvix_console {

inline constexpr std::string_view kQuvixImageBoundary = "----quvix-image-boundary";

struct QuvixImageReference {
    std::string name;
    std::string mime_type;
    std::string data; // Base64
};

struct QuvixImageRequest {
    std::int64_t group_id = 0;
    std::string model;
    std::string prompt;
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::uint8_t> count;
    std::vector<QuvixImageReference> references;
};

std::string quvix_image_size_tier(const std::optional<std::string>& size);
Json build_quvix_image_generation_body(const QuvixImageRequest& request, int count, bool grok);
Json build_quvix_gemini_image_body(const QuvixImageRequest& request);
Result<std::string> build_quvix_image_edit_body(const QuvixImageRequest& request, int count);

void append_multipart_text_part(std::string& body, std::string_view boundary, std::string_view field,
                                std::string_view value);
void append_multipart_file_part(std::string& body, std::string_view boundary, std::string_view field,
                                std::string_view file_name, std::string_view media_type, std::string_view content);

// The readers of the command argument `request` (object form, or the array form by position).
const core::codec::RecordCodec<QuvixImageReference>& quvix_image_reference_codec();
const core::codec::RecordCodec<QuvixImageRequest>& quvix_image_request_codec();

} // namespace quvix::services::quvix_console

namespace quvix::core::codec {
template <> struct Codec<services::quvix_console::QuvixImageReference> {
    static ReadResult<services::quvix_console::QuvixImageReference> read(const Json& v) {
        return services::quvix_console::quvix_image_reference_codec().read(v);
    }
    static Json write(const services::quvix_console::QuvixImageReference& r) {
        return services::quvix_console::quvix_image_reference_codec().write(r);
    }
};
} // namespace quvix::core::codec
