#pragma once
// What the host asks of the machine beyond its other seams: its default
// name, its kind, how its threads stand against the machine's other work and
// the socket settings only one system needs. Reached through the platform
// bundle, never by link-time functions.
#include <cstdint>
#include <string>

#include "core/base/os_terms.h"

namespace korvex {

// What a runtime thread does: the input threads (datagrams, sessions) first,
// then the workers and the blocking pool.
enum class ThreadRole { Input, Network };

class HostOs {
public:
    virtual ~HostOs() = default;
    // The display name when neither COMPUTERNAME nor HOSTNAME is set.
    virtual std::string default_host_name() const = 0;
    // "laptop" when the machine has a system battery, else "desktop"; asked
    // each time, so a dock or a battery change shows at the next handshake.
    virtual std::string device_type() const = 0;
    // This OS's words: the OS field clients see, the gamepad, Ctrl+Alt+Del.
    virtual const OsTerms& terms() const = 0;
    // Called once at the start of each runtime thread.
    virtual void set_thread_role(ThreadRole role) const = 0;
    // Socket settings only one system needs, on an open socket before its
    // bind. Best effort: a socket without them still works.
    //
    // A listening TCP socket: a restarted host must listen on its port again
    // while connections of the previous run linger in TIME_WAIT (Linux:
    // SO_REUSEADDR, which there never lets two sockets listen on one port),
    // and no other program may bind the port over it (Windows:
    // SO_EXCLUSIVEADDRUSE; TIME_WAIT does not block a listener there).
    virtual void prepare_stream_listener(std::uintptr_t native_socket) const = 0;
    // A datagram socket: no other program may bind the port over it
    // (Windows: SO_EXCLUSIVEADDRUSE), and Windows' ICMP "port unreachable"
    // for an earlier send, reported as an error of the next receive, is
    // turned off (a client that went away after its acknowledgement would
    // otherwise cost the datagram task a receive error).
    virtual void prepare_datagram_socket(std::uintptr_t native_socket) const = 0;
    // Ends a connection another thread is serving, without closing the
    // socket under it: both directions are shut down, so its pending read
    // sees the end and its owner closes it.
    virtual void end_connection(std::uintptr_t native_socket) const = 0;
};

// This machine's, for the platform bundle.
const HostOs& os_host_os();

}  // namespace korvex
