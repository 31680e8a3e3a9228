#include "clients/test_origin_testing.h"

#include "clients/agy/test_origin_testing.h"
#include "clients/codex/test_origin_testing.h"
#include "clients/copilot/test_origin_testing.h"
#include "clients/dsh/test_origin_testing.h"
#include "clients/grokbuild/test_origin_testing.h"
#include "clients/kimi/test_origin_testing.h"

namespace quvix::clients {

std::unique_ptr<TestOriginScope> point_sign_in_at_test_origin(AppType client, std::string_view origin) {
    using Step = std::unique_ptr<TestOriginScope> (*)(std::string_view origin);
    static constexpr struct {
        AppType client;
        Step step;
    } kSteps[] = {
        {AppType::Agy, agy::point_agy_sign_in_at_test_origin},
        {AppType::Codex, codex::point_codex_sign_in_at_test_origin},
        {AppType::Copilot, copilot::point_copilot_sign_in_at_test_origin},
        {AppType::Dsh, dsh::point_dsh_platform_at_test_origin},
        {AppType::Grokbuild, grokbuild::point_xai_sign_in_at_test_origin},
        {AppType::Kimi, kimi::point_kimi_sign_in_at_test_origin},
    };
    for (const auto& row : kSteps)
        if (row.client == client) return row.step(origin);
    return nullptr;
}

} // namespace quvix::clients
