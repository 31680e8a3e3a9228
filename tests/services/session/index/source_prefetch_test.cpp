#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "services/session/index/index_fixture.h"
#include "services/session/index/source_prefetch.h"

namespace quvix::services::session::index::test {
namespace {

using SessionIndexPrefetch = SessionIndexTest;

// Sources "/p/0", "/p/1" ... whose loads can be held at a gate; counts the loads started.
struct GatedSources {
    std::vector<IndexSourceKey> keys;
    std::atomic<int> started{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool open = true;

    explicit GatedSources(int count) {
        for (int i = 0; i < count; ++i) keys.push_back({"codex", "/p/" + std::to_string(i)});
    }
    SessionIndexBackend backend() {
        SessionIndexBackend b;
        b.resolve = [](const std::string&, const std::string& path,
                       SqliteRevisionContext&) -> IndexResult<ResolvedIndexSource> {
            return ResolvedIndexSource{{1, 1}, path};
        };
        b.load_messages = [this](const std::string&,
                                 const std::string& path) -> IndexResult<std::vector<IndexedMessageText>> {
            ++started;
            std::unique_lock lock(mutex);
            cv.wait(lock, [this] { return open; });
            return std::vector<IndexedMessageText>{{0, "Text of " + path + " ΣΑΣ"}};
        };
        return b;
    }
    void set_open(bool value) {
        {
            std::lock_guard lock(mutex);
            open = value;
        }
        cv.notify_all();
    }
    // Waits until `n` loads started (or a generous limit passed), then a little longer so a
    // load that should not start would have.
    int settle_at(int n) {
        for (int i = 0; i < 10000 && started < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return started;
    }
};

TEST_F(SessionIndexPrefetch, ReadsNoFurtherAheadThanItsWindow) {
    GatedSources sources(10);
    sources.set_open(false);
    SessionIndexBackend backend = sources.backend();
    SqliteRevisionContext revisions;
    IndexSourcePrefetcher ahead(backend, sources.keys, revisions, {.workers = 4, .window = 2});
    EXPECT_EQ(sources.settle_at(3), 3); // the source the writer waits for and two more
    sources.set_open(true);
    for (std::size_t i = 0; i < sources.keys.size(); ++i) {
        PreparedIndexSource prepared = ahead.take(i);
        ASSERT_EQ(prepared.outcome, PreparedIndexSource::Outcome::Ready) << i;
        ASSERT_EQ(prepared.messages.size(), 1u);
        // Lower-cased on the reader, with the final-sigma rule.
        EXPECT_EQ(prepared.messages[0].text, "Text of /p/" + std::to_string(i) + " ΣΑΣ");
        EXPECT_EQ(prepared.messages[0].normalized, "text of /p/" + std::to_string(i) + " σας");
    }
    EXPECT_EQ(sources.started, 10);
}

// Past the byte budget readers wait, except for the source the writer needs next, so a
// session larger than the budget still goes through.
TEST_F(SessionIndexPrefetch, TheByteBudgetHoldsReadersBackButNeverTheNextSource) {
    GatedSources sources(4);
    SessionIndexBackend backend = sources.backend();
    SqliteRevisionContext revisions;
    IndexSourcePrefetcher ahead(backend, sources.keys, revisions, {.workers = 1, .window = 8, .budget_bytes = 1});
    EXPECT_EQ(sources.settle_at(1), 1); // the window would allow all four
    for (std::size_t i = 0; i < sources.keys.size(); ++i)
        EXPECT_EQ(ahead.take(i).outcome, PreparedIndexSource::Outcome::Ready) << i;
}

TEST_F(SessionIndexPrefetch, UnchangedSourcesAreNotLoadedAndFaultsReachTheWriter) {
    write_source("codex", "/p/0", {"stored"}, IndexFingerprint{1, 1});
    GatedSources sources(2);
    SessionIndexBackend backend = sources.backend();
    auto load = backend.load_messages;
    backend.load_messages = [load](const std::string& provider,
                                   const std::string& path) -> IndexResult<std::vector<IndexedMessageText>> {
        if (path == "/p/1") throw std::runtime_error("reader fault");
        return load(provider, path);
    };
    SqliteRevisionContext revisions;
    IndexSourcePrefetcher ahead(backend, sources.keys, revisions, {.workers = 2, .window = 2});
    EXPECT_EQ(ahead.take(0).outcome, PreparedIndexSource::Outcome::Unchanged);
    PreparedIndexSource faulty = ahead.take(1);
    ASSERT_TRUE(faulty.fault);
    EXPECT_THROW(std::rethrow_exception(faulty.fault), std::runtime_error);
    EXPECT_EQ(sources.started, 0);
}

} // namespace
} // namespace quvix::services::session::index::test
