// The Windows Ctrl+Alt+Del action: unavailable whatever the policy says,
// with the reason a user can act on.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/ports/sas_action.h"

namespace korvex {
namespace {

constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

TEST(SasAction, UnavailableEvenWithThePolicyThatOnceSeemedToAllowIt) {
    // With the policy set to "services and ease of access" the old answer
    // was to call SendSAS and report it sent; Windows ignores that call
    // from a desktop program.
    HKEY key = nullptr;
    bool policy_written = false;
    DWORD before = 0, size = sizeof before;
    bool had_value = RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKey, L"SoftwareSASGeneration", RRF_RT_REG_DWORD, nullptr,
                                  &before, &size) == ERROR_SUCCESS;
    if (!had_value &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
        DWORD services = 1;
        policy_written = RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&services), sizeof services) == ERROR_SUCCESS;
    }

    SasOutcome outcome = os_sas_action().send_sas();
    std::string reply = encode_sas_result(outcome, os_sas_action().unavailable_text());

    if (policy_written) RegDeleteValueW(key, L"SoftwareSASGeneration");
    if (key != nullptr) RegCloseKey(key);

    EXPECT_EQ(outcome, SasOutcome::Unavailable);
    EXPECT_EQ(reply.substr(0, 27), "{\"code\":\"sas_unavailable\",\"");
    EXPECT_NE(reply.find("only from a system service"), std::string::npos) << reply;
}

}  // namespace
}  // namespace korvex
