// The moment a session becomes established: input sent the instant the
// client reads AuthOk or PairComplete is taken, and the lastSeenUnix refresh
// of an authentication is written behind the host's lock.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>

#include "client/events.h"
#include "host/host_fixture.h"

namespace korvex::test {
namespace {

using Registration = HostFixture;

InputEvent acked_key(std::uint16_t usage, client::KeyAction action, std::uint64_t seq) {
    InputEvent event = numbered(client::key_event(usage, action), seq);
    event.flags |= kDatagramAckRequested;
    return event;
}

std::size_t count_lines(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

// One try with a long wait: a datagram the host drops is not sent again, so
// a lost first event fails the round instead of hiding behind a resend.
TEST_F(Registration, DatagramSentTheInstantAuthOkArrivesIsTaken) {
    Client paired = paired_client();
    paired.connection.close();
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto c = connect();
        ASSERT_TRUE(c.authenticate(paired.identity, host_public()));
        auto sender = client::DatagramSender::open(c);
        ASSERT_TRUE(sender) << sender.error().text;
        sender->set_ack_policy(3s, 1);
        auto sent = sender->send(acked_key(0x04, client::KeyAction::Down, 1));
        ASSERT_TRUE(sent) << sent.error().text;
    }
    EXPECT_EQ(count_lines(wait_for_sink(kRounds), "a down"), static_cast<std::size_t>(kRounds));
}

TEST_F(Registration, FrameSentTheInstantPairCompleteArrivesIsTaken) {
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto c = connect();
        pair(c, "Phone " + std::to_string(round));
        ASSERT_TRUE(c.send_event(numbered(client::key_event(0x05, client::KeyAction::Down), 1)));
        ASSERT_TRUE(c.ping(2)) << "the session must still be up";
    }
    EXPECT_EQ(count_lines(wait_for_sink(kRounds), "b down"), static_cast<std::size_t>(kRounds));
}

// Holds every write of the store file until released.
class StoreGate {
public:
    explicit StoreGate(MemoryFileSystem& fs) : fs_(fs) {
        fs_.before_write = [this](const std::string& path) {
            if (path.find("paired_devices") == std::string::npos) return;
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            --waiting_;
        };
    }
    ~StoreGate() {
        open();
        fs_.before_write = nullptr;
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool wait_for_blocked_write(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ > 0; });
    }

private:
    MemoryFileSystem& fs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

TEST_F(Registration, AuthenticationDoesNotWaitForTheStoreWrite) {
    Client typist = paired_client("Typist");
    Client other = paired_client("Other");
    other.connection.close();
    const std::string path = "data/paired_devices.json";
    ASSERT_TRUE(fs.exists(path));

    StoreGate gate(fs);
    gate.close();
    const std::size_t writes_before = host::testing::store_writes(host());
    {
        auto c = connect();
        ASSERT_TRUE(c.authenticate(other.identity, host_public()));
        ASSERT_TRUE(c.ping(1)) << "established while the refresh is still unwritten";
    }
    ASSERT_TRUE(gate.wait_for_blocked_write(10s)) << "the refresh is written in the background";

    // The store write is stuck: the lock must be free for everyone's input.
    for (std::uint64_t seq = 1; seq <= 4; ++seq)
        ASSERT_TRUE(typist.connection.send_event(
            numbered(client::key_event(0x06, seq % 2 ? client::KeyAction::Down : client::KeyAction::Up), seq)));
    EXPECT_EQ(wait_for_sink(4), (std::vector<std::string>{"c down", "c up", "c down", "c up"}));

    // A burst of authentications meanwhile: all served, the refreshes merged.
    for (int i = 0; i < 20; ++i) {
        auto c = connect();
        ASSERT_TRUE(c.authenticate(other.identity, host_public())) << i;
    }
    gate.open();
    auto memory_text = [&] {
        return core([&](HostCore& c) {
            return store_file_text(c.store.store_key, c.store.clients);
        });
    };
    EXPECT_TRUE(eventually([&] { return fs.text(path) == memory_text(); })) << "the refresh reaches the file";
    EXPECT_TRUE(eventually([&] { return host::testing::store_writes(host()) - writes_before >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host::testing::store_writes(host()) - writes_before, 2u)
        << "the write that was held, then one for the whole burst";
}

TEST_F(Registration, RefreshStillWaitingIsWrittenAtShutDown) {
    Client paired = paired_client();
    paired.connection.close();
    StoreGate gate(fs);
    gate.close();
    {
        auto c = connect();
        ASSERT_TRUE(c.authenticate(paired.identity, host_public()));
    }
    ASSERT_TRUE(gate.wait_for_blocked_write(10s));
    // Queued behind the held write while the host shuts down.
    core([&](HostCore& c) {
        find_client(c.store, paired.identity.client_id)->last_seen_unix = 4000000000;
    });
    host::testing::save_store_soon(host());
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        gate.open();
    });
    stop_host();
    release.join();
    PairedStore reloaded = load_store(fs, "data", identity().seed).value();
    const PairedClientRecord* record = find_client(reloaded, paired.identity.client_id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->last_seen_unix, 4000000000u);
}

// What a stop signal or the end of the user's session does before the
// process ends: keys let go and the waiting refresh written at once.
TEST_F(Registration, PrepareForExitReleasesAndWritesWhatWaits) {
    Client paired = paired_client();
    ASSERT_TRUE(paired.connection.send_event(numbered(client::key_event(0x04, client::KeyAction::Down), 1)));
    ASSERT_EQ(wait_for_sink(1).size(), 1u);
    core([&](HostCore& c) { find_client(c.store, paired.identity.client_id)->last_seen_unix = 4000000000; });
    host::testing::save_store_soon(host());

    control().prepare_for_exit();
    EXPECT_EQ(sink_log(), (std::vector<std::string>{"a down", "a up"}));
    // Written on the calling thread, long before the refresh delay.
    PairedStore reloaded = load_store(fs, "data", identity().seed).value();
    const PairedClientRecord* record = find_client(reloaded, paired.identity.client_id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->last_seen_unix, 4000000000u);
}

// Shut-down stops the tasks before it releases: a key pressed by a datagram
// in flight during the stop cannot stay down.
TEST_F(Registration, NothingStaysDownAfterShutDownDuringInput) {
    Client client = paired_client();
    auto sender = client::DatagramSender::open(client.connection);
    ASSERT_TRUE(sender) << sender.error().text;
    const Key32 key = *client.connection.session_key();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (std::uint64_t seq = 1; !stop; ++seq) {
            InputEvent down = numbered(client::key_event(static_cast<std::uint16_t>(0x04 + seq % 20),
                                                         client::KeyAction::Down),
                                       seq);
            (void)sender->send_raw(seal_input_datagram(key, down));
            if (seq % 16 == 0) std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_FALSE(wait_for_sink(10).empty());
    stop_host();
    stop = true;
    flood.join();

    std::map<std::string, bool> down;
    for (const std::string& line : sink.log) {
        auto space = line.rfind(' ');
        down[line.substr(0, space)] = line.substr(space + 1) == "down";
    }
    for (const auto& [name, is_down] : down) EXPECT_FALSE(is_down) << name << " stayed down";
}

}  // namespace
}  // namespace korvex::test
