#pragma once
// Test-only views into a running host, for the behaviour tests and the bench
// where a check truly needs what no face may see: state read under the host
// lock, the client table, the stored records. Nothing of the host's private
// types shows here; only the core's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/protocol/crypto.h"
#include "core/state/host_core.h"
#include "core/state/identity.h"
#include "host/host.h"

namespace korvex::host::testing {

// Runs `step` holding the host's lock, the one the runtime holds for every
// injection: what the fakes recorded is then read whole.
void under_host_lock(RunningHost& host, const std::function<void()>& step);
// Runs `step` on the core state (pairing code, store) under the host's lock.
void with_core(RunningHost& host, const std::function<void(HostCore&)>& step);

const HostIdentity& identity(RunningHost& host);
const Key32& host_public(RunningHost& host);
std::uint16_t udp_port(RunningHost& host);

// Established sessions in the client table.
std::size_t session_count(RunningHost& host);
// Display names of the client table's sessions for `client_id`.
std::vector<std::string> sessions_of(RunningHost& host, const std::string& client_id);
// True when the client table holds exactly `n` sessions and the input
// controller knows each of them.
bool input_knows(RunningHost& host, std::size_t n);
// Accepted connections not yet established.
std::size_t unestablished(RunningHost& host);

// Store writes done so far, and a refresh queued as an authentication queues one.
std::size_t store_writes(RunningHost& host);
void save_store_soon(RunningHost& host);

// Removes the device as HostControl does, inside one step under the lock;
// `while_locked` runs at the end of that step, still holding it.
Status remove_device_holding_lock(RunningHost& host, const std::string& client_id,
                                  const std::function<void()>& while_locked);

}  // namespace korvex::host::testing
