/*
 * Wraps the byte count of a parse in a session budget share that lives exactly as long as the
 * object handed to the format layer, and registers the factory for it.
 */
#include "clients/shared/parse_share.h"

#include <memory>

#include "clients/shared/session_budget.h"
#include "format/parse_budget.h"

namespace quvix::clients::shared {

namespace {

class BudgetParseShare final : public format::ParseShare {
  public:
    explicit BudgetParseShare(std::size_t bytes) : m_share(bytes) {}

  private:
    SessionMemoryShare m_share;
};

std::unique_ptr<format::ParseShare> take_parse_share(std::size_t bytes) {
    return std::make_unique<BudgetParseShare>(bytes);
}

} // namespace

void install_parse_budget_shares() { format::set_parse_share_source(&take_parse_share); }

} // namespace quvix::clients::shared
