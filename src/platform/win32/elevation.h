#pragma once
// Elevation and the elevated host's protected data folder: whether this
// process or account has administrator rights, whether the unelevated user
// could change a file, the folder under ProgramData that only SYSTEM and
// Administrators can touch, and a file system that refuses anything in it
// the user could have planted.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace korvex {
class FileSystem;
class OsHostPlatform;
}

namespace korvex::win32 {

// The process token is elevated (a full administrator token).
bool process_elevated();
// The account can elevate to an administrator: elevated now, or a limited
// token with an elevated one linked, or a member of Administrators with UAC
// off. A standard user is not.
bool account_is_administrator();

// The owner of a kernel object (a mutex) as "S-1-5-..."; nothing when it
// cannot be read.
std::optional<std::string> object_owner_sid(void* handle);

// The rights the user, unelevated, has on `path` (an access mask; 0 for
// none): the unelevated token (the linked one when this process is
// elevated) checked against the object's security descriptor.
Result<std::uint32_t> rights_without_elevation(const std::string& path);

// The machine's ProgramData folder, from the shell: not the environment
// variable, which the user sets.
Result<std::string> program_data_folder();

// Makes `dir` and its parent (the program's folder under ProgramData) if
// missing, each owned by Administrators with a protected list: SYSTEM and
// Administrators full control, nothing inherited, nothing for the user
// account itself. An existing one must be a real folder (no reparse point)
// owned by Administrators or SYSTEM; its list is set again.
Status prepare_protected_folder(const std::string& parent, const std::string& dir);

// `inner`, refusing any path that is a reparse point or is owned by anyone
// but Administrators or SYSTEM: in a protected folder such a file can only
// have been planted, and is never followed or trusted.
std::unique_ptr<FileSystem> make_protected_file_system(FileSystem& inner);

// The seams of the elevated host: its data in `protected_dir` (made by
// prepare_protected_folder), read through make_protected_file_system.
std::unique_ptr<OsHostPlatform> make_elevated_host_platform(const std::string& protected_dir);

// A program of the system folder by absolute path (System32 and `name`):
// never found through the program's folder, the working folder or PATH.
std::string system_program(std::string_view name);

}  // namespace korvex::win32
