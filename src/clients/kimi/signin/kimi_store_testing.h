#pragma once
// What tests do to the Kimi account stores between cases.

namespace quvix::clients::kimi::signin {

// Forgets the stores that were frozen because their broken file could not move.
void reset_kimi_account_stores_for_tests();

} // namespace quvix::clients::kimi::signin
