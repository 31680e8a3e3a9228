#include "clients/kimi/signin/kimi_store_testing.h"

#include "clients/kimi/signin/kimi_store.h"
#include "clients/shared/signin/store_file.h"

namespace quvix::clients::kimi::signin {

void reset_kimi_account_stores_for_tests() {
    auto& files = detail::kimi_store_files();
    std::lock_guard lock(files.mutex);
    files.files.clear();
}

} // namespace quvix::clients::kimi::signin
