// Pairing over loopback: the code's life, leading zeros, and the session
// that goes on after PairComplete.
#include <limits>

#include "host/host_fixture.h"

namespace korvex::test {
namespace {

// Reaches into the host core directly, so a test can choose the exact code, including ones with
// leading zeros, and can see whether any code is still active.
class Pairing : public HostFixture {
protected:
    // Clears failed_attempts along with the code, so the five tries in FiveWrongCodesRetireTheCode
    // are counted from zero for the code just set.
    void set_code(const std::string& code) {
        core([&](HostCore& c) {
            c.pairing.code = code;
            c.pairing.failed_attempts = 0;
        });
    }
    // Empty once the code is used up by a pairing or retired after too many wrong tries.
    std::optional<std::string> active_code() {
        return core([](HostCore& c) { return c.pairing.code; });
    }
};

TEST_F(Pairing, PairedConnectionAnswersPingWithoutAuthentication) {
    auto c = connect();
    client::ClientIdentity identity = pair(c, "Phone A");
    // The largest 64-bit value shows that the echo keeps every bit of the number.
    auto pong = c.ping(std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(pong) << pong.error().text;
    EXPECT_EQ(*pong, std::numeric_limits<std::uint64_t>::max());

    auto record = stored(identity.client_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->device_name, "Phone A");
    EXPECT_EQ(record->ed25519_public_key_hex, hex_lower(identity.public_key()));
    EXPECT_EQ(record->last_remote_ip, "127.0.0.1");
    EXPECT_FALSE(active_code()) << "a successful pairing uses the code up";
    EXPECT_EQ(sessions_of(identity.client_id), std::vector<std::string>{"Phone A"});
}

TEST_F(Pairing, FiveWrongCodesRetireTheCode) {
    set_code("123456");
    client::ClientIdentity identity = client::new_client_identity(os_random());
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        // A fresh connection for each try, because each refusal is followed by the host closing
        // the connection.
        auto c = connect();
        auto paired = c.pair(identity, "654321", "Phone A", "", host_public());
        ASSERT_FALSE(paired);
        EXPECT_EQ(c.last_failure(), client::Failure::Reason);
        EXPECT_EQ(c.last_reason(), "invalid_code");
        EXPECT_TRUE(closes_silently(c));
        // Traces the count: the code stays active after attempts 1 to 4 and is gone after the
        // fifth.
        EXPECT_EQ(active_code().has_value(), attempt < 5);
    }
    EXPECT_EQ(count_events(HostEvent::Kind::PairingCodeRetired), 1u);

    // Even the right code is now refused as no_active_code rather than invalid_code, and nothing
    // is stored for this identity.
    auto c = connect();
    auto paired = c.pair(identity, "123456", "Phone A", "", host_public());
    ASSERT_FALSE(paired);
    EXPECT_EQ(c.last_reason(), "no_active_code");
    EXPECT_FALSE(stored(identity.client_id));
}

// A pairing whose save fails is taken back whole: not listed, not able to
// authenticate, not written by the next save; the faces are told why.
TEST_F(Pairing, PairingWhoseSaveFailsLeavesNoTrace) {
    client::ClientIdentity identity = client::new_client_identity(os_random());
    {
        auto c = connect();
        const std::string code = control().start_pairing();
        // Set only around the pair call and cleared before the assertion, so a failing ASSERT,
        // which returns from the test, cannot leave the file system failing writes.
        fs.fail_write = true;
        auto paired = c.pair(identity, code, "Lost Phone", "Model", host_public());
        fs.fail_write = false;
        ASSERT_FALSE(paired);
        EXPECT_EQ(c.last_reason(), "internal_error");
    }
    EXPECT_TRUE(control().status().devices.empty());
    EXPECT_FALSE(stored(identity.client_id));
    ASSERT_EQ(count_events(HostEvent::Kind::PairingNotSaved), 1u);
    // Every PairingNotSaved event must carry the device name and a reason, not just the one
    // counted above.
    for (const HostEvent& event : events())
        if (event.kind == HostEvent::Kind::PairingNotSaved) {
            EXPECT_EQ(event.text, "Lost Phone");
            EXPECT_FALSE(event.detail.empty());
        }
    {
        auto c = connect();
        EXPECT_FALSE(c.authenticate(identity, host_public()));
        EXPECT_EQ(c.last_reason(), "unpaired");
    }

    // A later pairing that is saved rewrites the store file; the lost identity must be absent from
    // it and the new one present.
    Client later = paired_client("Phone B");
    const std::string file = fs.text("data/paired_devices.json");
    EXPECT_EQ(file.find(identity.client_id), std::string::npos) << file;
    EXPECT_NE(file.find(later.identity.client_id), std::string::npos);
}

TEST_F(Pairing, CodesWithLeadingZerosAreUsedAsSixCharacters) {
    // Read as numbers, these would be 0, 123, 12345 and 99999; each must match only as its full
    // six characters.
    for (std::string code : {"000000", "000123", "012345", "099999"}) {
        SCOPED_TRACE(code);
        set_code(code);
        auto c = connect();
        client::ClientIdentity identity = client::new_client_identity(os_random());
        auto paired = c.pair(identity, code, "Phone A", "", host_public());
        ASSERT_TRUE(paired) << paired.error().text;
        // The ping shows that the session stays up after PairComplete.
        auto pong = c.ping(5);
        ASSERT_TRUE(pong) << pong.error().text;
        EXPECT_TRUE(stored(identity.client_id));
    }
}

TEST_F(Pairing, CodeWithoutItsLeadingZerosIsWrong) {
    // The client sends the same six digits with the zeros moved to the end, and the host must
    // reject them.
    set_code("000123");
    auto c = connect();
    auto paired = c.pair(client::new_client_identity(os_random()), "123000", "Phone A", "", host_public());
    ASSERT_FALSE(paired);
    EXPECT_EQ(c.last_reason(), "invalid_code");
}

// Neither set_code nor start_pairing is called here, so the host has no code when the request
// arrives.
TEST_F(Pairing, NoActiveCodeIsRefusedAtPairRequest) {
    auto c = connect();
    auto paired = c.pair(client::new_client_identity(os_random()), "123456", "Phone A");
    ASSERT_FALSE(paired);
    EXPECT_EQ(c.last_reason(), "no_active_code");
    EXPECT_TRUE(closes_silently(c));
}

}  // namespace
}  // namespace korvex::test
