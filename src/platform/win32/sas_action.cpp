// Ctrl+Alt+Del. Windows carries out SendSAS only for a system service or a
// signed uiAccess program; from a desktop program like this one it does
// nothing, elevated or not, whatever the SoftwareSASGeneration policy says.
// Calling it and answering "sent" would report a failure as success, so the
// answer is always that it is unavailable, and why.
#include "core/ports/sas_action.h"

namespace korvex {
namespace {

class WindowsSas final : public SasAction {
public:
    SasOutcome send_sas() override { return SasOutcome::Unavailable; }
};

}  // namespace

SasAction& os_sas_action() {
    static WindowsSas action;
    return action;
}

}  // namespace korvex
