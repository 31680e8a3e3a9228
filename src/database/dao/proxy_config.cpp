#include "database/dao/proxy_config.h"

namespace quvix::database::dao {

Result<std::optional<std::string>> read_proxy_config_pricing_model_source(DatabaseHandle& db,
                                                                          std::string_view app_type) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT pricing_model_source FROM proxy_config WHERE app_type = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto bound = stmt->bind(1, app_type); !bound) return db_error(bound.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<std::string>();
    auto value = stmt->text(0);
    if (!value) return db_error(value.error());
    return std::optional<std::string>(std::move(*value));
}

} // namespace quvix::database::dao
