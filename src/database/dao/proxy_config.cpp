#include "database/dao/proxy_config.h"

namespace quvix::database::dao {

Result<std::optional<std::string>> read_proxy_config_pricing_model_source(DatabaseHandle& db,
                                                                          std::string_view app_type) {
    auto lock = TRY(db.lock());
    return query_optional_text(lock.conn(), "SELECT pricing_model_source FROM proxy_config WHERE app_type = ?1",
                               app_type);
}

} // namespace quvix::database::dao
