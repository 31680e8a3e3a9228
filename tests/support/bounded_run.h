#pragma once
// Runs a piece of a test on a thread of its own and waits a bounded time for it. A run that
// outlives the limit is reported and ends the test program: its thread cannot be stopped, and
// a test that hangs would otherwise say nothing at all, also when the test program is run by
// hand rather than under ctest's time-out.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace quvix::test {

template <class Body> void finishes_within(std::chrono::seconds limit, const char* what, Body body) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, body]() mutable {
        body();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) == std::future_status::ready) return;
    ADD_FAILURE() << what << " still running after " << limit.count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace quvix::test
