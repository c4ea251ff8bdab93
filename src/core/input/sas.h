#pragma once
// Ctrl+Alt+Del: the outcomes a client knows and the SasResult body it
// receives.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/os_terms.h"

namespace korvex {

enum class SasOutcome : std::uint8_t { Ok, PolicyMissing, NeedsAdmin, Unavailable };

std::string_view sas_code(SasOutcome outcome);
// `unavailable_text` is the OS's words for SasOutcome::Unavailable.
std::string_view sas_message(SasOutcome outcome, std::string_view unavailable_text = kWindowsTerms.sas_unavailable);

// {"code":...,"message":...}, compact, members in that order.
std::string encode_sas_result(SasOutcome outcome, std::string_view unavailable_text = kWindowsTerms.sas_unavailable);

}  // namespace korvex
