/*
 * Derives the mDNS service description from an endpoint snapshot and keeps one registration with
 * the responder in step with it. update_advertisement runs once per cycle: it gathers the
 * advertised addresses and the primary Tailscale address, compares them with the
 * RegistrationRecord the caller keeps between calls, and only on a difference withdraws the old
 * registration and registers a fresh ServiceInfo from build_service_info. The record is filled
 * only after register_service succeeds, so a refusal leaves it empty and the next cycle tries
 * again.
 */
#include "core/reach/advertisement.h"

#include <algorithm>

#include "core/base/utf8.h"

namespace korvex {

std::string host_name_label(std::string_view display_name) {
    if (display_name.empty()) return "windows-pc";
    std::string label;
    for (std::size_t at = 0; at < display_name.size();) {
        // One "-" for each character that is not an ASCII letter or digit, and for each stray byte.
        Utf8Step step = next_code_point(display_name, at);
        const char32_t c = step.cp;
        // Only a one-byte step can count as a letter or digit, so a two-byte "é" gives a single
        // "-".
        const bool alnum = step.length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        label.push_back(alnum ? static_cast<char>(c) : '-');
        at += step.length == 0 ? 1 : step.length;
    }
    return label;
}

std::vector<IpAddress> advertised_addresses(const EndpointSnapshot& snapshot) {
    std::vector<IpAddress> out = preferred_lan_addresses(snapshot);
    const std::vector<IpAddress> tailscale = preferred_tailscale_addresses(snapshot);
    // LAN addresses come first, then Tailscale ones, each list in the order its helper returns.
    out.insert(out.end(), tailscale.begin(), tailscale.end());
    return out;
}

std::optional<IpAddress> primary_tailscale_address(const EndpointSnapshot& snapshot) {
    const std::vector<IpAddress> list = preferred_tailscale_addresses(snapshot);
    if (list.empty()) return std::nullopt;
    return list.front();
}

ServiceInfo build_service_info(const AdvertisementConfig& config, const std::vector<IpAddress>& addresses,
                               const std::optional<IpAddress>& primary_tailscale) {
    ServiceInfo info;
    info.service_type = std::string(kServiceType);
    info.instance_name = config.display_name;
    // "Office PC #2" is registered with the host name "Office-PC--2.local.".
    info.host_name = host_name_label(config.display_name) + ".local.";
    info.addresses = addresses;
    info.port = config.tcp_port;
    info.properties = {
        {"v", "1"},
        {"id", config.host_id},
        {"name", config.display_name},
        {"os", config.os_type},
    };
    // ts carries the address with the TCP port; without a Tailscale address the property is left
    // out rather than sent empty.
    if (primary_tailscale) info.properties.emplace_back("ts", format_endpoint(*primary_tailscale, config.tcp_port));
    info.properties.emplace_back("fp", host_fingerprint(config.host_ed25519_public));
    return info;
}

void update_advertisement(const EndpointSnapshot& snapshot, const AdvertisementConfig& config,
                          RegistrationRecord& record) {
    ServiceAdvertiser& responder = *config.responder;
    // A registration the responder reports as failed is withdrawn and forgotten, so the comparison
    // below sees nothing registered and registers anew.
    if (record.full_name && responder.registration_failed(*record.full_name)) {
        responder.unregister_service(*record.full_name);
        record = {};
    }

    std::vector<IpAddress> addresses = advertised_addresses(snapshot);
    std::optional<IpAddress> primary = primary_tailscale_address(snapshot);
    std::optional<std::string> primary_text;
    if (primary) primary_text = primary->to_string();

    // The Tailscale address is compared as text without port; an equal list and text with a live
    // registration need no change.
    if (record.full_name && record.addresses == addresses && record.primary_tailscale == primary_text) return;
    // Without any address the old announcement is still the best one there is.
    if (addresses.empty()) return;
    if (record.full_name) {
        responder.unregister_service(*record.full_name);
        record = {};
    }

    ServiceInfo info = build_service_info(config, addresses, primary);
    // On refusal the record is already empty, cleared above or never set, so the next call
    // registers again.
    if (!responder.register_service(info)) return;
    record.full_name = info.full_name();
    record.addresses = std::move(addresses);
    record.primary_tailscale = std::move(primary_text);
}

}  // namespace korvex
