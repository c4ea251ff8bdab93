// Sealed input datagrams over loopback: acknowledgements, duplicates and
// every datagram the host must ignore.
#include "client/events.h"
#include "host/host_fixture.h"

namespace korvex::test {
namespace {

using Datagrams = HostFixture;

// The ack flag sets kDatagramAckRequested in the event's flags, which asks the host to acknowledge
// this datagram.
InputEvent key(std::uint16_t usage, client::KeyAction action, std::uint64_t seq, bool ack) {
    InputEvent event = numbered(client::key_event(usage, action), seq);
    if (ack) event.flags |= kDatagramAckRequested;
    return event;
}

// Opens the datagram side of an established connection and reports a failure to open it as a test
// failure.
client::DatagramSender sender_of(const client::Connection& c) {
    auto sender = client::DatagramSender::open(c);
    EXPECT_TRUE(sender) << (sender ? "" : sender.error().text);
    return std::move(*sender);
}

// Nothing comes back within a short wait (the host answers loopback at once).
bool no_reply(client::DatagramSender& sender) {
    // The outer result says whether the wait worked and the inner one whether a datagram came, so
    // this is true only when a completed 300 ms wait received nothing.
    auto got = sender.receive_raw(300ms);
    return got && !*got;
}

TEST_F(Datagrams, AcknowledgedOnlyWhenAsked) {
    Client client = paired_client();
    auto sender = sender_of(client.connection);
    // The datagrams in this test are sealed by hand with the session key, bypassing the sender's
    // own sealing.
    const Key32 key32 = *client.connection.session_key();

    // Sequence 7 carries no ack flag: the key event is injected and no reply comes.
    ASSERT_TRUE(sender.send_raw(seal_input_datagram(key32, key(0x04, client::KeyAction::Down, 7, false))));
    EXPECT_EQ(wait_for_sink(1), std::vector<std::string>{"a down"});
    EXPECT_TRUE(no_reply(sender));

    ASSERT_TRUE(sender.send_raw(seal_input_datagram(key32, key(0x04, client::KeyAction::Up, 8, true))));
    auto ack = sender.receive_raw(5s);
    ASSERT_TRUE(ack && *ack);
    const Bytes& bytes = **ack;
    // The ack is kDatagramAckSize bytes: a fixed four-byte lead, then the acknowledged sequence 8
    // as a little-endian u64 at offset 4, verified under the session key.
    ASSERT_EQ(bytes.size(), kDatagramAckSize);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x01, 0xFE, 0x00, 0x00}));
    EXPECT_EQ(get_u64_le(bytes.data() + 4), 8u);
    EXPECT_TRUE(verify_datagram_ack(key32, bytes, 8));
    EXPECT_EQ(sink_log(), (std::vector<std::string>{"a down", "a up"}));
}

TEST_F(Datagrams, DuplicateIsInjectedOnceButAcknowledgedTwice) {
    Client client = paired_client();
    auto sender = sender_of(client.connection);
    // The same sealed bytes are sent twice. Each copy gets its own ack for sequence 3, but the key
    // goes down only once.
    auto datagram = seal_input_datagram(*client.connection.session_key(), key(0x04, client::KeyAction::Down, 3, true));
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(sender.send_raw(datagram));
        auto ack = sender.receive_raw(5s);
        ASSERT_TRUE(ack && *ack) << "copy " << copy;
        EXPECT_TRUE(verify_datagram_ack(*client.connection.session_key(), **ack, 3));
    }
    EXPECT_EQ(sink_log(), std::vector<std::string>{"a down"});
}

// Datagrams that must be ignored without a reply. A good datagram sent
// after them is acknowledged, which shows they were all looked at first.
TEST_F(Datagrams, ForgedOrMalformedDatagramsAreIgnored) {
    Client client = paired_client();
    auto sender = sender_of(client.connection);
    const Key32 good = *client.connection.session_key();
    Key32 other{};
    os_random().fill(other);
    auto sealed = [&](const Key32& k, InputEvent event) {
        auto d = seal_input_datagram(k, event);
        return Bytes(d.begin(), d.end());
    };
    InputEvent down = key(0x04, client::KeyAction::Down, 1, true);
    InputEvent version_two = down;
    version_two.version = 2;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each sealed case starts as a valid datagram, and the edits after the list turn it into what
    // its name says. Those edits use indexes, so they depend on the order of this list.
    std::vector<Case> cases = {
        {"35 bytes", sealed(good, down)},
        {"37 bytes", sealed(good, down)},
        {"version 2", sealed(good, version_two)},
        {"other key", sealed(other, down)},
        {"flipped tag", sealed(good, down)},
        {"flipped seq", sealed(good, down)},
        {"empty", {}},
        {"65 bytes", Bytes(65, 1)},
    };
    // Dropping the last byte gives 35 bytes and adding one gives 37, each one byte off the sealed
    // length.
    cases[0].bytes.pop_back();
    cases[1].bytes.push_back(0);
    // The last byte lies in the tag. Byte 4 lies in the sequence number, the same offset the ack
    // uses for it.
    cases[4].bytes.back() ^= 1;
    cases[5].bytes[4] ^= 1;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(sender.send_raw(test.bytes));
    }
    // send() seals with the session key itself. This is sequence 2 with usage 0x05, which shows as
    // "b".
    ASSERT_TRUE(sender.send(key(0x05, client::KeyAction::Down, 2, true)));
    EXPECT_EQ(sink_log(), std::vector<std::string>{"b down"});
    EXPECT_TRUE(no_reply(sender));
}

// A burst that the host takes in batches of several datagrams: over-long
// ones between good ones are dropped unread, and every good one is
// injected once, in order, however the batch was cut.
TEST_F(Datagrams, OverlongDatagramsInABurstLeaveTheGoodOnesInOrder) {
    Client client = paired_client();
    auto sender = sender_of(client.connection);
    const Key32 key32 = *client.connection.session_key();
    std::vector<std::string> expected;
    std::uint64_t seq = 0;
    // There are forty rounds. Since round % 52 < 26 holds only for rounds 0 to 25, those rounds
    // press 'a' to 'z', and rounds 26 to 39 release 'a' to 'n'; for example, round 27 gives usage
    // 0x05 and "b up".
    for (int round = 0; round < 40; ++round) {
        const auto usage = static_cast<std::uint16_t>(0x04 + round % 26);
        const auto action = round % 52 < 26 ? client::KeyAction::Down : client::KeyAction::Up;
        // The junk before each good datagram is 1500 bytes on even rounds and 65 bytes on odd
        // ones, both longer than a sealed datagram.
        ASSERT_TRUE(sender.send_raw(Bytes(round % 2 ? 65 : 1500, 0xA5)));
        // The sequence counts up from 1 and no ack is asked for, so the sink order must equal the
        // send order.
        ASSERT_TRUE(sender.send_raw(seal_input_datagram(key32, key(usage, action, ++seq, false))));
        expected.push_back(std::string(1, static_cast<char>('a' + round % 26)) +
                           (action == client::KeyAction::Down ? " down" : " up"));
    }
    EXPECT_EQ(wait_for_sink(expected.size()), expected);
}

TEST_F(Datagrams, IgnoredAfterTheSessionEnded) {
    Client gone = paired_client("Phone A");
    auto stale = sender_of(gone.connection);
    // The key is copied before the close so it can still be used to seal after the host has
    // dropped the session.
    const Key32 stale_key = *gone.connection.session_key();
    gone.connection.close();
    ASSERT_TRUE(eventually([&] { return sessions_of(gone.identity.client_id).empty(); }));

    // The ack flag is set, so the silence checked at the end shows the datagram was ignored
    // outright.
    ASSERT_TRUE(stale.send_raw(seal_input_datagram(stale_key, key(0x04, client::KeyAction::Down, 1, true))));
    // Another client's datagram behind it on the host's socket.
    Client live = paired_client("Phone B");
    auto sender = sender_of(live.connection);
    // This datagram queues behind the stale one on the host's socket, so seeing it injected shows
    // the stale one was already handled.
    ASSERT_TRUE(sender.send(key(0x05, client::KeyAction::Down, 1, true)));
    EXPECT_EQ(sink_log(), std::vector<std::string>{"b down"});
    EXPECT_TRUE(no_reply(stale));
}

TEST_F(Datagrams, TwoClientsOnOneAddressAreToldApartByKey) {
    Client first = paired_client("Phone A");
    Client second = paired_client("Phone B");
    auto a = sender_of(first.connection);
    auto b = sender_of(second.connection);
    // Both senders use the same address, so only the session key that opens each datagram tells
    // them apart.
    ASSERT_TRUE(a.send(key(0x04, client::KeyAction::Down, 1, true)));
    ASSERT_TRUE(b.send(key(0x05, client::KeyAction::Down, 1, true)));
    // The second owner takes over: the first one's key is released.
    EXPECT_EQ(sink_log(), (std::vector<std::string>{"a down", "a up", "b down"}));
}

}  // namespace
}  // namespace korvex::test
