// The apartment a shell call runs in from a worker thread: entered for the call and left
// after it, and a thread that is already in COM keeps its own apartment.
#include <gtest/gtest.h>

#include <thread>

#include "platform/windows/com_apartment.h"

namespace quvix::platform::win {
namespace {

// The calling thread's apartment, or CO_E_NOTINITIALIZED as the error when it has none.
HRESULT apartment_of_this_thread(APTTYPE& type) {
    APTTYPEQUALIFIER qualifier{};
    return ::CoGetApartmentType(&type, &qualifier);
}

// Runs `body` on a new thread, as the blocking pool would run a reveal.
template <class F> void on_fresh_thread(F body) {
    std::thread worker(body);
    worker.join();
}

// A worker has no apartment of its own (or only the process's implicit multi-threaded one,
// while another thread holds it): it is in a single-threaded one for the call, and as before
// after it.
TEST(WindowsComApartment, AWorkerThreadEntersForTheCallAndLeavesAfter) {
    on_fresh_thread([] {
        APTTYPE before{};
        const HRESULT before_status = apartment_of_this_thread(before);
        ASSERT_TRUE(before_status == CO_E_NOTINITIALIZED || (before_status == S_OK && before == APTTYPE_MTA))
            << before_status;
        APTTYPE type{};
        {
            ComApartment com;
            EXPECT_TRUE(com.usable());
            ASSERT_EQ(apartment_of_this_thread(type), S_OK);
            EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
            {
                // A nested call counts its own entry and leaves only that.
                ComApartment inner;
                EXPECT_TRUE(inner.usable());
            }
            ASSERT_EQ(apartment_of_this_thread(type), S_OK);
            EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
        }
        const HRESULT after_status = apartment_of_this_thread(type);
        EXPECT_EQ(after_status, before_status);
        if (after_status == S_OK) {
            EXPECT_EQ(type, before);
        }
    });
}

TEST(WindowsComApartment, AThreadInAnotherApartmentKeepsIt) {
    on_fresh_thread([] {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        APTTYPE type{};
        {
            ComApartment com;
            EXPECT_EQ(com.status(), RPC_E_CHANGED_MODE);
            EXPECT_TRUE(com.usable());
        }
        ASSERT_EQ(apartment_of_this_thread(type), S_OK);
        EXPECT_EQ(type, APTTYPE_MTA);
        ::CoUninitialize();
    });
}

} // namespace
} // namespace quvix::platform::win
