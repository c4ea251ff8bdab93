/*
 * Turns a Ctrl+Alt+Del outcome into the short code and the user-facing message a client gets, and
 * packs both into one JSON object.
 */
#include "core/input/sas.h"

#include "core/base/json.h"

namespace korvex {

std::string_view sas_code(SasOutcome outcome) {
    switch (outcome) {
        case SasOutcome::Ok: return "sas_ok";
        case SasOutcome::PolicyMissing: return "sas_policy_missing";
        case SasOutcome::NeedsAdmin: return "sas_needs_admin";
        // Unavailable breaks out to the shared return below, which also catches any value outside
        // the four enumerators.
        case SasOutcome::Unavailable: break;
    }
    return "sas_unavailable";
}

std::string_view sas_message(SasOutcome outcome, std::string_view unavailable_text) {
    switch (outcome) {
        case SasOutcome::Ok: return "Ctrl+Alt+Del sent";
        case SasOutcome::PolicyMissing:
            return "Ctrl+Alt+Del needs setup on the PC: run this app as administrator once and enable the "
                   "SoftwareSASGeneration policy";
        case SasOutcome::NeedsAdmin:
            return "Ctrl+Alt+Del needs setup on the PC: run this app as administrator once (SoftwareSASGeneration "
                   "is enabled)";
        case SasOutcome::Unavailable: break;
    }
    // Only the Unavailable message depends on the caller; the other three are fixed text.
    return unavailable_text;
}

std::string encode_sas_result(SasOutcome outcome, std::string_view unavailable_text) {
    JsonWriter writer;
    // Both members come from the two functions above, so code and message always describe the same
    // outcome.
    writer.begin_object().member("code", sas_code(outcome)).member("message", sas_message(outcome, unavailable_text)).end_object();
    return writer.take();
}

}  // namespace korvex
