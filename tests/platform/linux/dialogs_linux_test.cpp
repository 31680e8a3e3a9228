// Without a display there is no toolkit dialog to show: each picker refuses as "not supported",
// and each half of the refusal is in one language only.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/dialogs.h"
#include "platform/platform_error.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(DialogsLinux, WithoutDisplayEachPickerRefusesInOneLanguagePerHalf) {
    test::ScopedEnv env;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    const auto refusal = [](const auto& result) -> std::optional<AppError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const std::pair<const char*, std::function<std::optional<AppError>()>> pickers[] = {
        {"folder picker", [&] { return refusal(detail::os_pick_folder(std::nullopt, "Choose")); }},
        {"file picker", [&] { return refusal(detail::os_pick_open_file({})); }},
        {"save dialog", [&] { return refusal(detail::os_pick_save_file({}, "a.json")); }},
    };
    for (const auto& [facility, pick] : pickers) {
        SCOPED_TRACE(facility);
        const auto error = pick();
        ASSERT_TRUE(error);
        ASSERT_TRUE(is_not_supported(*error)) << error->display();
        EXPECT_TRUE(std::none_of(error->text().begin(), error->text().end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) << error->text();
        EXPECT_NE(error->english().find(facility), std::string::npos) << error->english();
    }
}

} // namespace
} // namespace quvix::platform
