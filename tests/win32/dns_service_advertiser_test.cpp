// The Windows DNS-SD advertiser over a fake table of dnsapi functions whose
// completions come later from threads of their own, as the system's do.
#include "platform/win32/dns_service_advertiser.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/reach/advertisement.h"
#include "support/discovery_fakes.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using test::ips;

// The advertiser runs over a table of four fake functions that reach the one FakeDns installed by
// Current through the global `current`. Register and deregister calls are logged, and each
// completion is sent from a thread of its own after a delay, logged before its callback and
// recorded as delivered after it. Deregistrations can be held back until release_held sends them.
// Tests wait on delivered entries and then compare the arguments the instance was built from, or
// the order of the log. Current's destructor joins every thread and checks that each instance made
// was freed. The fake returns kPending to mean a completion will follow.
constexpr DWORD kPending = 9506;

// The fake behind the function table; one at a time (see Current).
struct FakeDns {
    // Guards every field below; `changed` is notified on each new log or delivered entry.
    std::mutex mutex;
    std::condition_variable changed;
    // Calls and completions in the order the advertiser saw them: a completion
    // is logged as it is delivered, before its callback runs.
    std::vector<std::string> log;
    // Completions whose callback has returned.
    std::vector<std::string> delivered;
    // Raised by make_instance and lowered by fake_free; it must be back at zero once every
    // completion has run.
    int instances_alive = 0;

    // What the last constructed instance was given.
    std::wstring name, host;
    std::optional<std::array<std::uint8_t, 4>> ip4;
    std::optional<std::array<std::uint8_t, 16>> ip6;
    WORD port = 0;
    std::vector<std::pair<std::wstring, std::wstring>> properties;

    // At kPending a registration is accepted and completes later with register_status; any other
    // value is returned at once and no completion follows.
    DWORD register_result = kPending;
    DWORD register_status = ERROR_SUCCESS;
    std::chrono::milliseconds deregister_delay{200};
    // While true, deregistrations are parked in `held` with no completion until release_held sends
    // them.
    bool hold_deregistrations = false;
    std::vector<PDNS_SERVICE_REGISTER_REQUEST> held;
    std::vector<std::thread> threads;

    void note(std::string entry) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
        changed.notify_all();
    }
    // Waits up to 5 s for the callback of the named completion to have returned, not just to have
    // been logged; false on timeout.
    bool wait_for_entry(const std::string& entry) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s,
                                [&] { return std::find(delivered.begin(), delivered.end(), entry) != delivered.end(); });
    }
    // The requests are taken under the lock but completed outside it, because complete_later locks
    // the same non-recursive mutex.
    void release_held() {
        std::vector<PDNS_SERVICE_REGISTER_REQUEST> requests;
        {
            std::lock_guard lock(mutex);
            requests.swap(held);
        }
        for (auto* request : requests) complete_later(request, ERROR_SUCCESS, 0ms, "deregistered");
    }
    void complete_later(PDNS_SERVICE_REGISTER_REQUEST request, DWORD status, std::chrono::milliseconds delay,
                        std::string what);
    // Delivers what is held and waits for every completion thread.
    void finish() {
        // Held requests are released first so they get threads of their own that the joins below
        // then wait for.
        release_held();
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            // The threads are joined without the lock, since each one locks the mutex to log and
            // record its completion.
            running.swap(threads);
        }
        for (auto& t : running) t.join();
    }
    ~FakeDns() { finish(); }
};

// Set and cleared by Current; each fake function reaches the fake through it, so only one fake can
// be active at a time.
FakeDns* current = nullptr;

// Each wide character is cut to a char, which keeps the ASCII names used here as they are.
std::string narrow_ascii(const std::wstring& w) { return std::string(w.begin(), w.end()); }

PDNS_SERVICE_INSTANCE make_instance() {
    auto* instance = new DNS_SERVICE_INSTANCE{};
    std::lock_guard lock(current->mutex);
    ++current->instances_alive;
    return instance;
}

void FakeDns::complete_later(PDNS_SERVICE_REGISTER_REQUEST request, DWORD status, std::chrono::milliseconds delay,
                             std::string what) {
    std::lock_guard lock(mutex);
    // Each completion has its own thread, which reads the request only after its delay.
    threads.emplace_back([this, request, status, delay, what] {
        std::this_thread::sleep_for(delay);
        const std::string instance_name = narrow_ascii(request->pServiceInstance->pszInstanceName);
        // The system hands back an instance of its own, which the callee frees.
        PDNS_SERVICE_INSTANCE returned = make_instance();
        // Logged before the callback and recorded after it, so the log places the completion
        // before any call its callback makes.
        note(what + " " + instance_name);
        request->pRegisterCompletionCallback(status, request->pQueryContext, returned);
        // The lock is taken again only after the callback, which may itself call fake functions
        // that lock.
        std::lock_guard done(mutex);
        delivered.push_back(what + " " + instance_name);
        changed.notify_all();
    });
}

// Records what the last instance was built from: a null address pointer leaves that family empty,
// and properties are kept in order as key and value pairs. Only the name is copied into the
// instance itself.
PDNS_SERVICE_INSTANCE WINAPI fake_construct(PCWSTR name, PCWSTR host, PIP4_ADDRESS ip4, PIP6_ADDRESS ip6, WORD port,
                                            WORD, WORD, DWORD count, PCWSTR* keys, PCWSTR* values) {
    PDNS_SERVICE_INSTANCE instance = make_instance();
    instance->pszInstanceName = _wcsdup(name);
    std::lock_guard lock(current->mutex);
    current->name = name;
    current->host = host;
    current->ip4.reset();
    current->ip6.reset();
    if (ip4 != nullptr) {
        std::array<std::uint8_t, 4> b{};
        std::memcpy(b.data(), ip4, 4);
        current->ip4 = b;
    }
    if (ip6 != nullptr) {
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), ip6, 16);
        current->ip6 = b;
    }
    current->port = port;
    current->properties.clear();
    for (DWORD i = 0; i < count; ++i) current->properties.emplace_back(keys[i], values[i]);
    return instance;
}

// Null is ignored and does not change the count.
VOID WINAPI fake_free(PDNS_SERVICE_INSTANCE instance) {
    if (instance == nullptr) return;
    free(instance->pszInstanceName);
    delete instance;
    std::lock_guard lock(current->mutex);
    --current->instances_alive;
}

DWORD WINAPI fake_register(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL) {
    const std::string name = narrow_ascii(request->pServiceInstance->pszInstanceName);
    current->note("register " + name);
    if (current->register_result != kPending) return current->register_result;
    // Accepted: the completion comes 10 ms later carrying register_status.
    current->complete_later(request, current->register_status, 10ms, "registered");
    return kPending;
}

DWORD WINAPI fake_deregister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL) {
    const std::string name = narrow_ascii(request->pServiceInstance->pszInstanceName);
    current->note("deregister " + name);
    if (current->hold_deregistrations) {
        std::lock_guard lock(current->mutex);
        current->held.push_back(request);
    } else {
        current->complete_later(request, ERROR_SUCCESS, current->deregister_delay, "deregistered");
    }
    // Every deregistration is reported as pending, whether its completion is held or delayed.
    return kPending;
}

// Installs the fake for one test; outlives the advertiser of the test, so
// every completion has come before it goes.
struct Current {
    FakeDns fake;
    Current() { current = &fake; }
    ~Current() {
        fake.finish();
        EXPECT_EQ(fake.instances_alive, 0) << "instances not freed";
        current = nullptr;
    }
};

win32::DnsServiceApi fake_api() {
    win32::DnsServiceApi api;
    api.construct_instance = &fake_construct;
    api.free_instance = &fake_free;
    api.register_service = &fake_register;
    api.deregister_service = &fake_deregister;
    return api;
}

// A service named "DESKTOP-4K2J" on port 49182, advertising the given addresses.
ServiceInfo service(std::vector<IpAddress> addresses) {
    AdvertisementConfig config{"id-1", "DESKTOP-4K2J", Key32{}, 49182, nullptr};
    return build_service_info(config, addresses, std::nullopt);
}

const std::string kFull = "DESKTOP-4K2J._korvex._tcp.local";

TEST(DnsServiceAdvertiser, RegistersTheFullNameAndOneAddressOfEachFamily) {
    Current c;
    {
        auto advertiser = win32::make_dns_service_advertiser(fake_api());
        ServiceInfo info = service(ips({"100.101.102.103", "192.168.1.20", "fd12::5", "fd7a:115c:a1e0::1234"}));
        ASSERT_TRUE(advertiser->register_service(info));
        {
            std::lock_guard lock(c.fake.mutex);
            EXPECT_EQ(c.fake.name, L"DESKTOP-4K2J._korvex._tcp.local");
            EXPECT_EQ(c.fake.host, L"DESKTOP-4K2J.local");
            EXPECT_EQ(c.fake.ip4, (std::array<std::uint8_t, 4>{100, 101, 102, 103}));
            EXPECT_EQ(c.fake.ip6, test::ip("fd12::5").v6_bytes());
            EXPECT_EQ(c.fake.port, 49182);
            ASSERT_EQ(c.fake.properties.size(), info.properties.size());
            for (std::size_t i = 0; i < info.properties.size(); ++i) {
                EXPECT_EQ(narrow_ascii(c.fake.properties[i].first), info.properties[i].first);
                EXPECT_EQ(narrow_ascii(c.fake.properties[i].second), info.properties[i].second);
            }
        }
        // registration_failed is only checked once the completion has been delivered.
        ASSERT_TRUE(c.fake.wait_for_entry("registered " + kFull));
        EXPECT_FALSE(advertiser->registration_failed(info.full_name()));

        // One family only: the other pointer stays empty.
        advertiser->unregister_service(info.full_name());
        ASSERT_TRUE(advertiser->register_service(service(ips({"192.168.1.20"}))));
        {
            std::lock_guard lock(c.fake.mutex);
            EXPECT_EQ(c.fake.ip4, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
            EXPECT_FALSE(c.fake.ip6);
        }
        advertiser->unregister_service(info.full_name());
        ASSERT_TRUE(advertiser->register_service(service(ips({"fd12::5"}))));
        {
            std::lock_guard lock(c.fake.mutex);
            EXPECT_FALSE(c.fake.ip4);
            EXPECT_TRUE(c.fake.ip6);
        }
    }
}

TEST(DnsServiceAdvertiser, NewRegistrationWaitsForTheWithdrawalToComplete) {
    Current c;
    std::vector<std::string> log;
    {
        auto advertiser = win32::make_dns_service_advertiser(fake_api());
        const ServiceInfo first = service(ips({"192.168.1.20"}));
        ASSERT_TRUE(advertiser->register_service(first));
        ASSERT_TRUE(c.fake.wait_for_entry("registered " + kFull));
        advertiser->unregister_service(first.full_name());
        // Called straight after the withdrawal; the expected log shows "deregistered" before the
        // new "register", 200 ms later.
        ASSERT_TRUE(advertiser->register_service(service(ips({"192.168.1.21"}))));
        // The log is copied before the advertiser goes, so entries from its destruction are left
        // out.
        std::lock_guard lock(c.fake.mutex);
        log = c.fake.log;
    }
    // The late withdrawal of the old registration came before the new one.
    EXPECT_EQ(log, (std::vector<std::string>{"register " + kFull, "registered " + kFull, "deregister " + kFull,
                                             "deregistered " + kFull, "register " + kFull}));
}

TEST(DnsServiceAdvertiser, WithdrawalThatDoesNotCompleteHoldsBackTheNextRegistration) {
    Current c;
    {
        auto advertiser = win32::make_dns_service_advertiser(fake_api(), 300ms);
        const ServiceInfo info = service(ips({"192.168.1.20"}));
        ASSERT_TRUE(advertiser->register_service(info));
        ASSERT_TRUE(c.fake.wait_for_entry("registered " + kFull));
        c.fake.hold_deregistrations = true;
        advertiser->unregister_service(info.full_name());
        // With the withdrawal held, the new registration is refused and never reaches the system:
        // "register" appears once.
        EXPECT_FALSE(advertiser->register_service(info));
        {
            std::lock_guard lock(c.fake.mutex);
            EXPECT_EQ(std::count(c.fake.log.begin(), c.fake.log.end(), "register " + kFull), 1);
        }
        c.fake.hold_deregistrations = false;
        // Once the withdrawal completes, the same registration is accepted.
        c.fake.release_held();
        ASSERT_TRUE(c.fake.wait_for_entry("deregistered " + kFull));
        EXPECT_TRUE(advertiser->register_service(info));
    }
}

TEST(DnsServiceAdvertiser, FailuresAreReported) {
    Current c;
    {
        auto advertiser = win32::make_dns_service_advertiser(fake_api());
        const ServiceInfo info = service(ips({"192.168.1.20"}));
        // Refused at once.
        c.fake.register_result = ERROR_INVALID_PARAMETER;
        // Refused at once: reported both by the return value and by registration_failed.
        EXPECT_FALSE(advertiser->register_service(info));
        EXPECT_TRUE(advertiser->registration_failed(info.full_name()));
        // Accepted, then failed in its completion.
        c.fake.register_result = kPending;
        // Accepted at first; only the completion's status makes registration_failed true.
        c.fake.register_status = ERROR_TIMEOUT;
        ASSERT_TRUE(advertiser->register_service(info));
        ASSERT_TRUE(c.fake.wait_for_entry("registered " + kFull));
        EXPECT_TRUE(advertiser->registration_failed(info.full_name()));
    }
}

// Every instance, ours and the ones the completions hand back, is freed, also
// when the advertiser goes away with a withdrawal still outstanding.
TEST(DnsServiceAdvertiser, NothingLeaks) {
    Current c;
    {
        auto advertiser = win32::make_dns_service_advertiser(fake_api(), 100ms);
        ASSERT_TRUE(advertiser->register_service(service(ips({"192.168.1.20"}))));
        ASSERT_TRUE(c.fake.wait_for_entry("registered " + kFull));
        // Holding is switched on before the advertiser is destroyed, so a withdrawal it starts
        // then stays outstanding until finish releases it.
        c.fake.hold_deregistrations = true;
    }
    c.fake.finish();
    // Every instance, both those constructed and those handed back by completions, has been freed.
    EXPECT_EQ(c.fake.instances_alive, 0);
}

TEST(DnsServiceAdvertiser, ResponderStartsOnlyWhereTheSystemHasTheFunctions) {
    // Loading the real functions and starting the system advertiser must succeed or fail together;
    // the reason is printed where they are absent.
    auto api = win32::load_dns_service_api();
    auto advertiser = start_os_service_advertiser();
    EXPECT_EQ(api.has_value(), advertiser.has_value());
    if (!api) std::printf("no DNS-SD responder here: %s\n", api.error().text.c_str());
}

}  // namespace
}  // namespace korvex
