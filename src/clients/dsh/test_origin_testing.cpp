/*
 * Puts the platform origin under a test's control for the lifetime of one scope object: its
 * constructor sets the origin and its destructor takes it away, so the caller must hold the
 * returned pointer while requests run.
 */
#include "clients/dsh/test_origin_testing.h"

#include <optional>
#include <string>

#include "clients/dsh/dsh_account.h"

namespace quvix::clients::dsh {

namespace {

class DshTestOrigin final : public TestOriginScope {
  public:
    explicit DshTestOrigin(std::string_view origin) { dsh::detail::dsh_platform_origin.set(std::string(origin)); }
    // Clears the origin rather than bringing back an earlier one, so scopes must not overlap.
    ~DshTestOrigin() override { dsh::detail::dsh_platform_origin.set(std::nullopt); }
    DshTestOrigin(const DshTestOrigin&) = delete;
    DshTestOrigin& operator=(const DshTestOrigin&) = delete;
};

} // namespace

std::unique_ptr<TestOriginScope> point_dsh_platform_at_test_origin(std::string_view origin) {
    return std::make_unique<DshTestOrigin>(origin);
}

} // namespace quvix::clients::dsh
