/*
 * Gives tests access to a running host's shared state: each helper finds the HostShared behind a
 * RunningHost and runs its query inside with_core. Every read of the client table, the input
 * controller or the store therefore happens under the host lock, in one step, against the same
 * writes the runtime makes.
 */
#include "host/testing/probe.h"

#include "host/private/host_shared.h"
#include "host/private/startup.h"

namespace korvex::host::testing {
namespace {
// Every helper goes through here: it dereferences the shared pointer held in the running state's
// outcome.
HostShared& shared(RunningHost& host) { return *running_state(host).outcome.shared; }
}  // namespace

void under_host_lock(RunningHost& host, const std::function<void()>& step) {
    // The LockedCore is ignored; only the lock matters, so whatever `step` reads is consistent
    // with writes the runtime makes under that same lock.
    shared(host).with_core([&](LockedCore&) { step(); });
}

void with_core(RunningHost& host, const std::function<void(HostCore&)>& step) {
    shared(host).with_core([&](LockedCore& locked) { step(locked.core); });
}

const HostIdentity& identity(RunningHost& host) { return shared(host).identity(); }
const Key32& host_public(RunningHost& host) { return shared(host).host_public(); }
std::uint16_t udp_port(RunningHost& host) { return shared(host).udp_port(); }

std::size_t session_count(RunningHost& host) {
    return shared(host).with_core([](LockedCore& locked) { return locked.sessions.size(); });
}

std::vector<std::string> sessions_of(RunningHost& host, const std::string& client_id) {
    return shared(host).with_core([&](LockedCore& locked) {
        std::vector<std::string> names;
        for (const auto& [id, entry] : locked.sessions)
            if (entry.client_id == client_id) names.push_back(entry.display_name);
        return names;
    });
}

bool input_knows(RunningHost& host, std::size_t n) {
    return shared(host).with_core([&](LockedCore& locked) {
        std::size_t known = 0;
        // The input controller is looked up by each session id. With 4 sessions of which 3 are
        // known, known is 3, but the size check still fails for n of 3. With 3 sessions of which 2
        // are known, the check fails for n of 3.
        for (const auto& [id, entry] : locked.sessions) known += locked.input.find_client(id) != nullptr;
        return known == n && locked.sessions.size() == n;
    });
}

std::size_t unestablished(RunningHost& host) { return shared(host).handshake_gate().unestablished(); }

std::size_t store_writes(RunningHost& host) { return shared(host).store_writer().writes(); }

void save_store_soon(RunningHost& host) {
    HostShared& s = shared(host);
    // save_soon is handed the store while the lock is held, as during an authentication, so the
    // queued refresh starts from a consistent store.
    s.with_core([&](LockedCore& locked) { s.store_writer().save_soon(locked.core.store); });
}

Status remove_device_holding_lock(RunningHost& host, const std::string& client_id,
                                  const std::function<void()>& while_locked) {
    HostShared& s = shared(host);
    return s.with_core([&](LockedCore& locked) {
        Status removed = remove_client(s, locked, client_id);
        // Runs after the removal and before the lock is released, letting a test act while the
        // device is gone from the table and no other step has run yet.
        while_locked();
        return removed;
    });
}

}  // namespace korvex::host::testing
