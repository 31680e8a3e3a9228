#pragma once
// A provider link for Oh My Pi: one entry of its models file, and which of the link's values
// Oh My Pi would expand rather than read as written.

#include <string_view>

#include "clients/shared/entry_link_settings.h"

namespace quvix::clients::omp {

// The entry: address and key always written, one model required.
inline constexpr shared::EntryLinkForm kOmpLinkForm{.requires_model_of = "omp",
                                                    .base_url_at = "baseUrl",
                                                    .api_key_at = "apiKey",
                                                    .wire_at = "api",
                                                    .writes_blank_address = true};

// Oh My Pi reads an `apiKey` written like an environment variable's name as that variable,
// resolves a name that a `.env` or the environment defines, and runs one beginning with "!".
bool omp_expands_link_value(std::string_view field, std::string_view value);

} // namespace quvix::clients::omp
