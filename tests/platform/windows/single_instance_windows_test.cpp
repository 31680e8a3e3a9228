// The kernel objects that keep one QuvixHub per data directory are named after the
// application's identity and the directory, so that the same directory spelt another way
// is still one claim and another directory is another.
#include <gtest/gtest.h>

#include <cwctype>

#include "platform/single_instance.h"
#include "platform/windows/single_instance_names.h"
#include "platform/windows/win_text.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(SingleInstanceNames, AreTheIdentityAndTheDirectoryAsWindowsComparesIt) {
    quvix::test::TempDir dir("quvix-names");
    const std::wstring key = single_instance_key(dir.path());
    ASSERT_EQ(key.size(), std::wstring(L"com.quvix.app-").size() + 16) << win::from_wide_lossy(key);
    EXPECT_EQ(key.substr(0, 14), L"com.quvix.app-");
    for (wchar_t c : key.substr(14)) EXPECT_TRUE(std::iswxdigit(c) && !std::iswupper(c)) << win::from_wide_lossy(key);

    std::wstring other_spelling = dir.path().wstring();
    for (auto& c : other_spelling) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(c));
    EXPECT_EQ(single_instance_key(std::filesystem::path(other_spelling + L"/")), key);
    EXPECT_NE(single_instance_key(dir.path() / "other"), key);

    // The claim holds the mutex of that name while it lasts.
    auto claim = claim_single_instance(dir.path(), {{"quvixhub"}, "/"}, [](SecondLaunch) {});
    ASSERT_TRUE(claim) << claim.error().display();
    win::Handle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, single_instance_mutex_name(key).c_str()));
    EXPECT_TRUE(mutex);
    EXPECT_EQ(single_instance_pipe_name(key), L"\\\\.\\pipe\\" + key);
}

} // namespace
} // namespace quvix::platform
