#pragma once
// Listing the models the Antigravity client can use: the client's own `agy models` is run
// (for an API key, in a throwaway profile naming the Gemini provider) and its listing read.
// The application asks no model service itself here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::clients::agy {

// (id, display name) pairs from lines "<id>\t<display name>", ordered by id byte by byte,
// each id once (its first line wins). Lines with an id outside [A-Za-z0-9-./:_] or an empty
// or control-character display name are skipped.
std::vector<std::pair<std::string, std::string>> parse_agy_model_list(std::string_view text);

// Runs `program models` (20 seconds at most) with the key and endpoint, when given, in the
// child's environment only. The temporary profile is gone when this returns.
Result<std::vector<std::pair<std::string, std::string>>>
run_agy_model_listing(const std::filesystem::path& program, const std::optional<std::string>& api_key,
                      const std::optional<std::string>& base_url);

} // namespace quvix::clients::agy
