#pragma once
#include "host/private/guard.h"
// Where host events and status changes go: the faces' subscriptions. A
// subscriber is called outside the host lock; once its subscription is
// cancelled it is never called again, and the cancel waits for a call in
// progress on another thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/state/host_core.h"

namespace korvex::host {

class EventHub : public std::enable_shared_from_this<EventHub> {
public:
    // The returned function cancels the subscription.
    std::function<void()> add_event_listener(std::function<void(const HostEvent&)> listener);
    std::function<void()> add_status_listener(std::function<void()> listener);

    void deliver(const HostEvent& event) const;
    void status_changed() const;

private:
    struct Entry {
        // Recursive: a listener may cause events (a removal from an event)
        // or cancel itself on the delivering thread.
        std::recursive_mutex mutex;
        bool live = true;
        std::function<void(const HostEvent&)> on_event;
        std::function<void()> on_status;
    };
    std::function<void()> add(std::shared_ptr<Entry> entry);
    std::vector<std::shared_ptr<Entry>> snapshot() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace korvex::host
