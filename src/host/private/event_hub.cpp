/*
 * Keeps subscriptions as shared entries in a list under the hub mutex. Delivery copies that list
 * and calls each live entry under its own mutex, so listeners run without the hub lock and may
 * subscribe or cancel from inside a call.
 */
#include "host/private/event_hub.h"

#include <algorithm>

namespace korvex::host {

std::function<void()> EventHub::add(std::shared_ptr<Entry> entry) {
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    // The hub is captured weakly, so a cancel after the hub is gone still marks the entry dead.
    // Taking the entry's mutex first waits out a call in progress on another thread.
    return [weak_hub = weak_from_this(), entry] {
        {
            std::lock_guard hold(entry->mutex);
            entry->live = false;
        }
        if (auto hub = weak_hub.lock()) {
            std::lock_guard lock(hub->mutex_);
            std::erase(hub->entries_, entry);
        }
    };
}

std::function<void()> EventHub::add_event_listener(std::function<void(const HostEvent&)> listener) {
    auto entry = std::make_shared<Entry>();
    entry->on_event = std::move(listener);
    return add(std::move(entry));
}

std::function<void()> EventHub::add_status_listener(std::function<void()> listener) {
    auto entry = std::make_shared<Entry>();
    entry->on_status = std::move(listener);
    return add(std::move(entry));
}

// A copy, so an entry cancelled after it is taken is skipped by its live flag rather than breaking
// the loop.
std::vector<std::shared_ptr<EventHub::Entry>> EventHub::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void EventHub::deliver(const HostEvent& event) const {
    for (const auto& entry : snapshot()) {
        std::lock_guard hold(entry->mutex);
        if (entry->live && entry->on_event) entry->on_event(event);
    }
}

void EventHub::status_changed() const {
    for (const auto& entry : snapshot()) {
        std::lock_guard hold(entry->mutex);
        if (entry->live && entry->on_status) entry->on_status();
    }
}

}  // namespace korvex::host
