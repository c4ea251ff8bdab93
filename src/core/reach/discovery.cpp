/*
 * Runs one discovery pass: run_cycle reads the adapter addresses and classifies them. It asks
 * should_refresh_status whether the cached Tailscale status is due, refetches it through
 * fetch_ts_status if so, merges the cached status into the new snapshot and publishes.
 * DiscoveryState carries the cache and the last cycle's Tailscale addresses from one call to the
 * next, so cycles run one after another with a non-decreasing clock. A cycle that reads its
 * addresses always updates the advertisement; the status callback runs only when publish reports a
 * change.
 */
#include "core/reach/discovery.h"

#include <algorithm>

#include "core/ports/tailscale_client.h"

namespace korvex {

bool should_refresh_status(const DiscoveryState& state, std::span<const IpAddress> current_tailscale,
                           std::uint64_t now_ms) {
    // No cache means no query was ever made, so the first cycle always fetches.
    if (!state.cached) return true;
    // The lengths and every element must match, so any added, removed or replaced Tailscale
    // address forces a refresh; run_cycle stores the sorted list, so order alone never differs
    // between cycles.
    if (!std::equal(current_tailscale.begin(), current_tailscale.end(), state.previous_tailscale.begin(),
                    state.previous_tailscale.end()))
        return true;
    // A clock that went backwards reads as a fresh cache, not as a huge age.
    const std::uint64_t age = now_ms >= state.cached->obtained_ms ? now_ms - state.cached->obtained_ms : 0;
    // With Tailscale addresses the status is re-queried sooner: cached at 100000 ms and now 130000
    // ms gives age 30000, which reaches the 30000 limit but not the 60000 one.
    const std::uint64_t max_age =
        current_tailscale.empty() ? kStatusMaxAgeWithoutTailscaleMs : kStatusMaxAgeWithTailscaleMs;
    return age >= max_age;
}

std::optional<TsStatus> fetch_ts_status(TailscaleClient& client, bool has_tailscale_address) {
    // The local API is tried only when an interface shows a Tailscale address; a failed exchange,
    // a bad HTTP frame or unparsable JSON all fall through to the command-line tool.
    if (has_tailscale_address) {
        // Room for the header block on top of the largest document read.
        constexpr std::size_t kMaxResponse = kMaxStatusBytes + (64u << 10);
        auto response = client.local_api_exchange(kLocalApiStatusRequest, kLocalApiDeadline, kMaxResponse);
        if (response) {
            if (auto body = local_api_response_body(*response)) {
                if (auto status = parse_ts_status(*body)) return std::move(*status);
            }
        }
    }
    auto output = client.run_status_command(kStatusCommandLimit, kMaxStatusBytes);
    // A missing result, a nonzero exit or unparsable output all give nothing; the error text is
    // not kept.
    if (!output || output->exit_code != 0) return std::nullopt;
    auto status = parse_ts_status(output->standard_output);
    if (!status) return std::nullopt;
    return std::move(*status);
}

DiscoveryCycle::DiscoveryCycle(SystemInfo& system, TailscaleClient& tailscale,
                               std::shared_ptr<SharedEndpointSnapshot> shared,
                               std::optional<AdvertisementConfig> advertisement,
                               std::function<void()> notify_status_changed,
                               std::function<void(const std::string&)> notice)
    : system_(system),
      tailscale_(tailscale),
      shared_(std::move(shared)),
      advertisement_(std::move(advertisement)),
      notify_status_changed_(std::move(notify_status_changed)),
      notice_(std::move(notice)) {}

bool DiscoveryCycle::run_cycle(std::uint64_t now_ms) {
    auto addresses = system_.adapter_addresses();
    if (!addresses) {
        // Out of descriptors or memory, say: the machine's addresses have
        // not changed for that, so the menu, the offer and mDNS keep the
        // last ones known; the next cycle tries again.
        if (!enumeration_failing_ && notice_)
            notice_("Could not read this PC's network addresses (" + addresses.error().text +
                    "); the last ones known stay in use until they can be read again.");
        // The flag lets the notice fire only on the first failure of a run. Returning false leaves
        // state_, the cache and the published snapshot untouched.
        enumeration_failing_ = true;
        return false;
    }
    // A successful read ends the run, so the next failure notifies again.
    enumeration_failing_ = false;
    EndpointSnapshot current = classify_adapter_addresses(*addresses);

    if (should_refresh_status(state_, current.tailscale_addresses, now_ms)) {
        // The attempt is cached even when the fetch gives nothing, so a failed query is retried
        // only when it is due by age or by an address change, not on every cycle.
        state_.cached = CachedTsStatus{fetch_ts_status(tailscale_, !current.tailscale_addresses.empty()), now_ms};
    }
    // Stored on every cycle, refreshed or not, so the next comparison is against this cycle's
    // addresses.
    state_.previous_tailscale = current.tailscale_addresses;

    // A cached status, even an old one, is merged into each fresh snapshot; a cached failure
    // leaves the interface data alone.
    if (state_.cached && state_.cached->status) merge_ts_status(current, *state_.cached->status);

    const bool changed = shared_->publish(current);
    // Runs even when nothing changed; registration_ carries the advertiser's record between
    // cycles.
    if (advertisement_) update_advertisement(current, *advertisement_, registration_);
    // Called after publish, so the tray reads the new snapshot.
    if (changed && notify_status_changed_) notify_status_changed_();
    return changed;
}

}  // namespace korvex
