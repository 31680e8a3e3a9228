#pragma once
// The text under which the Antigravity client keeps its Google sign-in in the system
// credential store (service "gemini", account "antigravity"): either the JSON of the
// credential record itself, or "go-keyring-base64:" and the standard, padded base64 of
// that JSON. The client reads both; we always write the prefixed form.

#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::agy {

inline constexpr std::string_view kAgyKeychainService = "gemini";
inline constexpr std::string_view kAgyKeychainAccount = "antigravity";

// The credential record, every member kept as read. Errors are configuration errors with
// one of four fixed messages (base64, UTF-8, JSON, JSON object); none carries the text.
Result<Json> decode_agy_stored_login(std::string_view stored);
// "go-keyring-base64:" and the base64 of the record's compact JSON.
Result<std::string> encode_agy_stored_login(const Json& record);

} // namespace quvix::clients::agy
