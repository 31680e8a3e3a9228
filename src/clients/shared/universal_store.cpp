#include "clients/shared/universal_store.h"

#include "database/dao/custom_icons.h"

namespace quvix::clients::shared {

Result<UniversalProviderMap> load_universal_providers(database::DatabaseHandle& db) {
    auto raw = TRY(database::dao::load_universal_provider_map(db));
    UniversalProviderMap out;
    for (const auto& [id, value] : raw) {
        auto read = core::codec::universal_provider_codec().read(value);
        if (!read) return AppError::database("解析统一供应商数据失败: " + read.error().message);
        out.emplace(id, std::move(*read));
    }
    return out;
}

Result<std::optional<UniversalProvider>> find_universal_provider(database::DatabaseHandle& db, std::string_view id) {
    auto map = TRY(load_universal_providers(db));
    auto it = map.find(std::string(id));
    if (it == map.end()) return std::optional<UniversalProvider>();
    return std::optional<UniversalProvider>(std::move(it->second));
}

} // namespace quvix::clients::shared
