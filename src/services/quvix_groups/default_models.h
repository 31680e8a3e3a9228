#pragma once
// The models a provider generated from one of the maker's groups runs by default, chosen from
// the group's model names alone, and the split of a "mixed" group into one group per model
// family.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/provider_rules/universal_provider.h"
#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_groups {

using quvix_console::QuvixGroup;

// A copy of the group with `platform` replaced and only the models of those prefixes; none
// when no model has one.
std::optional<QuvixGroup> filter_quvix_group_by_prefixes(const QuvixGroup& group, std::string_view platform,
                                                         std::span<const std::string_view> prefixes);

std::vector<std::uint64_t> extract_version_numbers(std::string_view model);
// <0, 0, >0 as a ranks below, equal to or above b.
int compare_model_versions(std::string_view a, std::string_view b);
std::optional<std::string> pick_best_model_by_needles(const std::vector<std::string>& models,
                                                      std::initializer_list<std::string_view> needles);
std::string pick_default_model(const std::vector<std::string>& models, std::initializer_list<std::string_view> needles,
                               std::string_view fallback);

// The default models of each requested part (the flags of `requested`).
UniversalProviderModels default_models_for_quvix_group(const QuvixGroup& group, const UniversalProviderApps& requested);

} // namespace quvix::services::quvix_groups
