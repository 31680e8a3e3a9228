#pragma once
// Image generation with the account's image groups: the request goes straight to the
// service's image endpoints under the console base, with a console key of the chosen group
// (made once when the account has none), in the form the group's platform takes.
//
// Invariants:
//  1. Nothing is sent before the request passed its own checks, and a reference image that
//     does not decode ends the command before the image request is sent.
//  2. Every image request is sent once, on a connection of its own: a lost reply may have
//     cost the user an image, so it is reported, never repeated.
//  3. The replies of one command are read up to kMaxQuvixImageReplyBytes together; the key
//     travels only to the console base.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/http_client.h"
#include "services/quvix_console/image_bodies.h"

namespace quvix::services::quvix_console {

// Four images of the largest tier as Base64 stay well below this.
inline constexpr std::uint64_t kMaxQuvixImageReplyBytes = 192ull << 20;

// The reply's JSON, or "生图服务返回内容异常，请稍后重试", or for a status outside 2xx the
// service's error text, else "{label}: {status}".
Result<Json> read_quvix_image_reply(std::string_view label, const network::HttpResponse& reply);

// The first enabled key record of the group, in list order.
const Json* find_enabled_group_key(const std::vector<Json>& keys, std::int64_t group_id);
std::optional<std::string> find_enabled_group_key_id(const std::vector<Json>& keys, std::int64_t group_id);

// 1 when absent or 0, at most 4.
int effective_quvix_image_count(const std::optional<std::uint8_t>& count);

// quvix_generate_image: the service's reply, or for a Gemini group asked for several images
// the array of its replies.
Result<Json> quvix_generate_image(const QuvixImageRequest& request);

} // namespace quvix::services::quvix_console
