#pragma once
// The Linux host's platform with the host's own input choice (--input).
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/input_choice.h"
#include "platform/os_host_platform.h"

namespace korvex::posix {

std::unique_ptr<OsHostPlatform> make_linux_host_platform(std::function<void(const std::string&)> notice,
                                                         InputRequest input);

}  // namespace korvex::posix
