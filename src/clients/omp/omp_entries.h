#pragma once
// An Oh My Pi provider entry: the JSON object stored as the provider's `settingsConfig` and
// written as YAML under `providers` → id in the models file. The validation mirrors what
// Oh My Pi itself accepts, so the application never writes an entry that would stop the
// client from starting; every failed rule is the one key "omp.errors.invalidProvider".

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::omp {

Result<void> validate_omp_provider_entry(std::string_view id, const Json& entry);
// `baseUrl`, `apiKey`, `api` (one of `api_kinds`), `headers` and `compat` of an entry or a model.
Result<void> validate_omp_transport_fields(const Json& value, std::span<const std::string_view> api_kinds);
Result<void> validate_omp_compat_options(const Json& value);

// The entry's `baseUrl`, else the first model's; "Oh My Pi provider has no request URL".
Result<std::string> get_omp_provider_base_url(const Json& entry);

// The provider part of `modelRoles` → default in `config.yml`.
Result<std::optional<std::string>> read_omp_default_role_provider();

} // namespace quvix::clients::omp
