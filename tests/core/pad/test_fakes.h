/*
 * Records how code under test drives a pad bus, with no driver involved. FakePadBus::open returns
 * a FakePadDevice built from a copy of the current script, or null when no script is set. Each
 * device call appends a PadRequest to the shared PadBusLog and answers from the script.
 * Constructing and destroying a device count opens and closes. Tests keep their own shared_ptr to
 * the log, so they can still read it after the device has been destroyed.
 */
#pragma once
// A scripted stand-in for the PadBus seam: the opened bus answers by its
// script and writes every call into a log shared with the test, which
// outlives the bus.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/pad/virtual_pad.h"
#include "core/ports/pad_bus.h"

namespace korvex::test {

// One value per PadBusDevice method, so the order of logged calls can be compared as a plain
// vector.
enum class PadCall { PlugIn, WaitReady, Submit, Unplug };

// Only the field that matches the call carries data: report for Submit, bound for WaitReady. The
// others stay default.
struct PadRequest {
    PadCall call = PadCall::PlugIn;
    std::uint32_t serial = 0;
    XusbReport report;                          // of a submission
    std::optional<std::chrono::milliseconds> bound;  // of a wait
};

// Filled only by FakePadDevice. opened and closed count device constructions and destructions, so
// a released device shows up as closed catching up with opened.
struct PadBusLog {
    std::vector<PadRequest> requests;
    int opened = 0, closed = 0;

    std::vector<PadCall> calls() const {
        std::vector<PadCall> out;
        for (const auto& r : requests) out.push_back(r.call);
        return out;
    }
    // Copies the matching requests in logged order, so index 0 is the first such call.
    std::vector<PadRequest> of(PadCall call) const {
        std::vector<PadRequest> out;
        for (const auto& r : requests) {
            if (r.call == call) out.push_back(r);
        }
        return out;
    }
    // Reports in the order they were submitted, taken from the Submit entries.
    std::vector<XusbReport> reports() const {
        std::vector<XusbReport> out;
        for (const auto& r : of(PadCall::Submit)) out.push_back(r.report);
        return out;
    }
};

// How the opened bus answers.
struct PadDeviceScript {
    // Whether a plug-in under this serial is accepted.
    std::function<bool(std::uint32_t serial)> plug_in = [](std::uint32_t) { return true; };
    // Every wait_until_ready returns this, whatever the serial or bound.
    PadReadiness readiness = PadReadiness::Ready;
};

class FakePadDevice final : public PadBusDevice {
public:
    FakePadDevice(PadDeviceScript script, std::shared_ptr<PadBusLog> log)
        : script_(std::move(script)), log_(std::move(log)) {
        ++log_->opened;
    }
    // Counting in the destructor lets tests see exactly when the device is released.
    ~FakePadDevice() override { ++log_->closed; }

    bool plug_in(std::uint32_t serial) override {
        log_->requests.push_back({PadCall::PlugIn, serial, {}, std::nullopt});
        return script_.plug_in(serial);
    }
    PadReadiness wait_until_ready(std::uint32_t serial, std::chrono::milliseconds bound) override {
        log_->requests.push_back({PadCall::WaitReady, serial, {}, bound});
        // The serial is logged but not checked; the device waits even on a serial it refused.
        return script_.readiness;
    }
    bool submit_report(std::uint32_t serial, const XusbReport& report) override {
        log_->requests.push_back({PadCall::Submit, serial, report, std::nullopt});
        // Submissions always succeed; only plug-in and readiness are scripted.
        return true;
    }
    void unplug(std::uint32_t serial) override {
        log_->requests.push_back({PadCall::Unplug, serial, {}, std::nullopt});
    }

private:
    PadDeviceScript script_;
    std::shared_ptr<PadBusLog> log_;
};

class FakePadBus final : public PadBus {
public:
    // Empty means open() fails, which is how tests model a bus that is not there.
    std::optional<PadDeviceScript> device;  // nothing: no bus
    std::shared_ptr<PadBusLog> log = std::make_shared<PadBusLog>();

    std::unique_ptr<PadBusDevice> open() override {
        if (!device) return nullptr;
        // The script is copied, so changing device later does not affect a device that is already
        // open. Every device from this bus writes to the same log.
        return std::make_unique<FakePadDevice>(*device, log);
    }
};

}  // namespace korvex::test
