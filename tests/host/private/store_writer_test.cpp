// The store writer on its own: refreshes coalesce, a write in progress is
// never raced, what is still waiting is written at the end.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/state/store.h"
#include "host/private/store_writer.h"
#include "support/fakes.h"

namespace korvex::test {
namespace {

// The writer on its own, with a pool that runs jobs only when told.
struct WriterTest : ::testing::Test {
    MemoryFileSystem fs;
    // Declared after fs, so the file system it holds a reference to is already constructed.
    host::StoreWriter writer{fs};
    // Posted jobs are only collected, not run; each test runs them by hand to choose exactly when
    // a write happens.
    std::vector<std::function<void()>> jobs;
    PairedStore store;

    void SetUp() override {
        writer.set_poster([this](std::function<void()> job) { jobs.push_back(std::move(job)); });
        store.dir = "d";
        store.path = "d/paired_devices.json";
        // The same key is used by the writer to write the file and by last_seen_on_disk to parse
        // it.
        store.store_key.fill(7);
    }
    PairedStore with_last_seen(std::uint64_t seen) {
        PairedStore copy = store;
        copy.clients.push_back({"phone", "Phone", "", std::string(64, 'a'), 1, seen, "127.0.0.1"});
        return copy;
    }
    std::uint64_t last_seen_on_disk() {
        auto clients = parse_store_file(fs.text(store.path), store.store_key);
        // Yields 0 when the file is missing, cannot be parsed, or lists no client.
        return clients && !clients->empty() ? clients->front().last_seen_unix : 0;
    }
};

TEST_F(WriterTest, RefreshesCoalesceIntoOneWriteOfTheNewest) {
    // Five refreshes with last-seen values 1 through 5 produce a single posted job, and that one
    // write stores 5.
    for (std::uint64_t seen = 1; seen <= 5; ++seen) writer.save_soon(with_last_seen(seen));
    ASSERT_EQ(jobs.size(), 1u) << "one write in flight at most";
    EXPECT_EQ(writer.writes(), 0u) << "nothing written on the caller's thread";
    jobs.front()();
    EXPECT_EQ(writer.writes(), 1u);
    EXPECT_EQ(last_seen_on_disk(), 5u);
}

TEST_F(WriterTest, RefreshDuringAWriteWaitsForAJobOfItsOwn) {
    writer.save_soon(with_last_seen(1));
    ASSERT_EQ(jobs.size(), 1u);
    // The hook runs inside the first write, so this refresh arrives while a write is in progress.
    fs.before_write = [&](const std::string&) { writer.save_soon(with_last_seen(2)); };
    auto first = jobs.front();  // the vector grows while it runs
    first();
    fs.before_write = nullptr;
    EXPECT_EQ(last_seen_on_disk(), 1u);
    ASSERT_EQ(jobs.size(), 2u) << "the newer copy is posted again, one delay later";
    jobs.back()();
    EXPECT_EQ(last_seen_on_disk(), 2u);
    EXPECT_EQ(writer.writes(), 2u);
}

TEST_F(WriterTest, ImmediateSaveSupersedesAWaitingRefresh) {
    writer.save_soon(with_last_seen(1));
    // Written at once. The refresh job that was already posted must then find nothing newer to
    // write.
    ASSERT_TRUE(writer.save_now(with_last_seen(2)));
    jobs.front()();
    EXPECT_EQ(writer.writes(), 1u) << "the older copy is never written over the newer";
    EXPECT_EQ(last_seen_on_disk(), 2u);
}

TEST_F(WriterTest, FlushWritesWhatThePoolNeverRan) {
    writer.save_soon(with_last_seen(9));
    // Writes the waiting copy without the pool. Running the stale job afterwards adds no second
    // write.
    writer.flush();
    EXPECT_EQ(last_seen_on_disk(), 9u);
    jobs.front()();
    EXPECT_EQ(writer.writes(), 1u);
}

}  // namespace
}  // namespace korvex::test
