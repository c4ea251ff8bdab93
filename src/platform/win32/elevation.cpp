/*
 * Answers elevation questions from the process token, reads owners and effective rights through
 * the Windows security functions, and builds the Administrators-owned data folder together with a
 * file system that guards paths in it. SecurityDescriptor frees what the security calls allocate,
 * and process_token and elevation_type are the token helpers shared by the public functions.
 * prepare_protected_folder creates or takes over parent, then dir, setting owner and protected
 * list. ProtectedFileSystem runs a per-path check (no reparse point, owner Administrators or
 * SYSTEM) before handing each operation to the wrapped file system. Files it writes are then given
 * the Administrators owner, so its own later checks accept them.
 */
#include "platform/win32/elevation.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <array>
#include <vector>

#include "core/ports/file_system.h"
#include "platform/win32/win32_support.h"

namespace korvex::win32 {

namespace {

// Owner Administrators; SYSTEM and Administrators full control for the
// folder and all it holds; P: protected, nothing inherited from above.
constexpr wchar_t kProtectedFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Holds a descriptor allocated by the system and frees it with LocalFree at scope exit. Owner SIDs
// returned alongside it point into this memory, so the holder must outlive every use of them.
struct SecurityDescriptor {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~SecurityDescriptor() {
        if (descriptor) LocalFree(descriptor);
    }
};

// An empty UniqueHandle when the token cannot be opened; callers test valid() before using it.
UniqueHandle process_token(DWORD access) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), access, &token)) return UniqueHandle();
    return UniqueHandle(token);
}

// TokenElevationType tells the limited and full halves of a split token apart from a single
// default token. A failed query gives nothing.
std::optional<TOKEN_ELEVATION_TYPE> elevation_type(HANDLE token) {
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) return std::nullopt;
    return type;
}

// A null owner counts as untrusted. Only the built-in Administrators group and LocalSystem pass.
bool owner_is_trusted(PSID owner) {
    if (!owner) return false;
    return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid);
}

// What a path is, never following it: a reparse point, or who owns it.
Status check_not_planted(const std::wstring& path, const std::string& shown) {
    // A path that does not exist yet passes, so a new file can still be created in the folder. Any
    // other failure to read its attributes is an error.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        return std::unexpected(win32_error("Cannot examine " + shown, err));
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::unexpected(Error{shown + " is a link (reparse point) in a protected folder: refused"});
    PSID owner = nullptr;
    SecurityDescriptor sd;
    // Only the owner is requested. `owner` points into sd.descriptor, which is why sd is declared
    // before this call and stays alive through the trust test below.
    DWORD err = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &sd.descriptor);
    if (err != ERROR_SUCCESS) return std::unexpected(win32_error("Cannot read the owner of " + shown, err));
    if (!owner_is_trusted(owner))
        return std::unexpected(
            Error{shown + " is not owned by Administrators or SYSTEM, so it was not made by Korvex: refused"});
    return {};
}

// Owner Administrators, set explicitly: an elevated administrator's files
// get that owner by default, but the default is a policy a machine may
// change, and the owner is what the checks above trust.
Status own_by_administrators(const std::wstring& path, const std::string& shown, PACL dacl) {
    // SECURITY_MAX_SID_SIZE bytes hold any SID. `size` goes in as the buffer length and comes back
    // as the length written.
    std::array<BYTE, SECURITY_MAX_SID_SIZE> admins{};
    DWORD size = static_cast<DWORD>(admins.size());
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins.data(), &size))
        return std::unexpected(win32_error("Cannot name the Administrators group", GetLastError()));
    SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION;
    // With a DACL, it is written as protected so entries inherited from above are dropped. With
    // nullptr, as write_file_flushed passes, only the owner changes and the file keeps what it
    // inherited.
    if (dacl) what |= DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    DWORD err = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, what, admins.data(), nullptr,
                                      dacl, nullptr);
    if (err != ERROR_SUCCESS) return std::unexpected(win32_error("Cannot set the owner of " + shown, err));
    return {};
}

// Wraps another FileSystem and checks every path an operation touches with check_not_planted
// before the inner call. A refusal is returned in each method's own error shape. The inner file
// system is held by reference, not owned, so it must outlive this wrapper.
class ProtectedFileSystem final : public FileSystem {
public:
    explicit ProtectedFileSystem(FileSystem& inner) : inner_(inner) {}

    char separator() const override { return inner_.separator(); }

    Result<std::optional<Bytes>> read_file(const std::string& path) override {
        if (auto ok = check(path); !ok) return std::unexpected(std::move(ok.error()));
        return inner_.read_file(path);
    }
    FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes) override {
        // read_regular_file reports errors inside its FileRead, so a refused path becomes
        // Unreadable carrying the check's error.
        if (auto ok = check(path); !ok) {
            FileRead out;
            out.status = FileReadStatus::Unreadable;
            out.error = std::move(ok.error());
            return out;
        }
        return inner_.read_regular_file(path, max_bytes);
    }
    Status write_file_flushed(const std::string& path, ByteView data) override {
        if (auto ok = check(path); !ok) return ok;
        // The owner is set only after the inner write succeeded, so the new file passes check on
        // its next read. If setting the owner fails, the data is written but the caller still gets
        // the error.
        if (auto written = inner_.write_file_flushed(path, data); !written) return written;
        auto wide = wide_path(path);
        if (!wide) return std::unexpected(std::move(wide.error()));
        return own_by_administrators(*wide, path, nullptr);
    }
    Status rename_replace(const std::string& from, const std::string& to) override {
        // Both ends are checked: the source must not be planted, and neither may an existing
        // destination that the rename would replace.
        if (auto ok = check(from); !ok) return ok;
        if (auto ok = check(to); !ok) return ok;
        return inner_.rename_replace(from, to);
    }
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        if (auto ok = check(from); !ok) return std::unexpected(std::move(ok.error()));
        if (auto ok = check(to); !ok) return std::unexpected(std::move(ok.error()));
        return inner_.rename_no_replace(from, to);
    }
    Status create_directories(const std::string& path) override {
        if (auto ok = check(path); !ok) return ok;
        return inner_.create_directories(path);
    }

private:
    // A path that cannot be converted to wide form is refused with that conversion's error.
    static Status check(const std::string& path) {
        auto wide = wide_path(path);
        if (!wide) return std::unexpected(std::move(wide.error()));
        return check_not_planted(*wide, path);
    }

    FileSystem& inner_;
};

// A folder made here, or one found that is a real folder: either way it is
// then owned by Administrators with the protected list, so that one made
// beforehand by the user (anyone may add folders to ProgramData) is taken
// over and no longer theirs. What it holds is judged file by file.
Status prepare_one(const std::wstring& path, const std::string& shown, PSECURITY_DESCRIPTOR descriptor) {
    // A folder created here gets the protected descriptor at once. An existing folder is brought
    // to the same owner and list by own_by_administrators below.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (!CreateDirectoryW(path.c_str(), &attributes)) {
        DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS) return std::unexpected(win32_error("Cannot create " + shown, err));
        DWORD found = GetFileAttributesW(path.c_str());
        // INVALID_FILE_ATTRIBUTES here, for a path that vanished or cannot be read, is treated the
        // same as not a folder.
        if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(Error{shown + " exists and is not a folder"});
        // A junction or directory symbolic link carries the directory bit as well, so this test
        // after the folder test still refuses it.
        if (found & FILE_ATTRIBUTE_REPARSE_POINT)
            return std::unexpected(Error{shown + " is a link (reparse point), not a folder: refused"});
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // The DACL comes from the parsed SDDL descriptor and must be present. Writing it explicitly
    // re-applies the list to a folder that already existed.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present)
        return std::unexpected(win32_error("Cannot read the protected folder's permissions", GetLastError()));
    return own_by_administrators(path, shown, dacl);
}

}  // namespace

bool process_elevated() {
    // TOKEN_QUERY is enough to read elevation; any failure reads as not elevated.
    UniqueHandle token = process_token(TOKEN_QUERY);
    if (!token.valid()) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool account_is_administrator() {
    // TOKEN_DUPLICATE is needed for the DuplicateToken call further down.
    UniqueHandle token = process_token(TOKEN_QUERY | TOKEN_DUPLICATE);
    if (!token.valid()) return false;
    auto type = elevation_type(token.get());
    // A limited token of a split pair belongs to an administrator; a full
    // one is elevated already.
    if (type && *type != TokenElevationTypeDefault) return true;
    // One token only: UAC is off, or this is a standard user.
    std::array<BYTE, SECURITY_MAX_SID_SIZE> admins{};
    DWORD size = static_cast<DWORD>(admins.size());
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins.data(), &size)) return false;
    HANDLE duplicate = nullptr;
    // CheckTokenMembership needs an impersonation token, so the primary process token is first
    // duplicated at identification level.
    if (!DuplicateToken(token.get(), SecurityIdentification, &duplicate)) return false;
    UniqueHandle identification(duplicate);
    BOOL member = FALSE;
    return CheckTokenMembership(identification.get(), admins.data(), &member) && member;
}

// The owner pointer lives inside sd.descriptor. The text from ConvertSidToStringSidW is freed with
// LocalFree after narrowing, and a narrowing failure also gives nothing.
std::optional<std::string> object_owner_sid(void* handle) {
    PSID owner = nullptr;
    SecurityDescriptor sd;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd.descriptor) != ERROR_SUCCESS ||
        !owner)
        return std::nullopt;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text)) return std::nullopt;
    auto out = narrow(text);
    LocalFree(text);
    return out;
}

Result<std::uint32_t> rights_without_elevation(const std::string& path) {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(std::move(wide.error()));
    SecurityDescriptor sd;
    // Owner, group and DACL are all read because AccessCheck needs a descriptor that holds the
    // owner and group, not only the DACL.
    DWORD err = GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                          DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &sd.descriptor);
    if (err != ERROR_SUCCESS) return std::unexpected(win32_error("Cannot read the permissions of " + path, err));

    UniqueHandle token = process_token(TOKEN_QUERY | TOKEN_DUPLICATE);
    if (!token.valid()) return std::unexpected(win32_error("Cannot open the process token", GetLastError()));
    // AccessCheck wants an impersonation token: the linked one of an
    // elevated process is one already (identification level).
    HANDLE check = nullptr;
    auto type = elevation_type(token.get());
    // A full token means this process is elevated, so its linked limited token stands for the user
    // without elevation. A default or limited token already has the unelevated rights and is only
    // duplicated.
    if (type && *type == TokenElevationTypeFull) {
        TOKEN_LINKED_TOKEN linked{};
        DWORD size = 0;
        if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof linked, &size))
            return std::unexpected(win32_error("Cannot find the unelevated token", GetLastError()));
        check = linked.LinkedToken;
    } else if (!DuplicateToken(token.get(), SecurityIdentification, &check)) {
        return std::unexpected(win32_error("Cannot copy the process token", GetLastError()));
    }
    // Whichever branch ran, `check` is a new handle, and `checked` now owns it.
    UniqueHandle checked(check);

    // Maps the generic read, write, execute and all bits in the descriptor's entries to file
    // rights so AccessCheck can evaluate them.
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    // AccessCheck writes the privileges it used here. `privileges_size` goes in as the buffer
    // length and is updated by the call.
    std::array<BYTE, 1024> privileges{};
    DWORD privileges_size = static_cast<DWORD>(privileges.size());
    DWORD granted = 0;
    BOOL allowed = FALSE;
    // MAXIMUM_ALLOWED asks for every right the entries grant instead of testing one request. For
    // example, an entry granting only FILE_GENERIC_READ makes `granted` exactly that mask.
    if (!AccessCheck(sd.descriptor, checked.get(), MAXIMUM_ALLOWED, &mapping,
                     reinterpret_cast<PPRIVILEGE_SET>(privileges.data()), &privileges_size, &granted, &allowed))
        return std::unexpected(win32_error("Cannot check the permissions of " + path, GetLastError()));
    // A check that ran but denied everything gives 0, the same as no rights.
    return allowed ? static_cast<std::uint32_t>(granted) : 0u;
}

Result<std::string> program_data_folder() {
    PWSTR found = nullptr;
    // The known-folder lookup does not depend on the user's environment. CoTaskMemFree accepts
    // nullptr, so freeing on the failure path is harmless.
    HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &found);
    if (FAILED(result)) {
        CoTaskMemFree(found);
        return std::unexpected(win32_error("Cannot find the ProgramData folder", static_cast<DWORD>(result)));
    }
    auto text = narrow(found);
    CoTaskMemFree(found);
    if (!text) return std::unexpected(Error{"The ProgramData folder's path is not valid text"});
    return *text;
}

Status prepare_protected_folder(const std::string& parent, const std::string& dir) {
    SecurityDescriptor sd;
    // The descriptor is built once from the SDDL and shared by both folders; sd frees it on every
    // return.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSddl, SDDL_REVISION_1, &sd.descriptor,
                                                              nullptr))
        return std::unexpected(win32_error("Cannot build the protected folder's permissions", GetLastError()));
    // Parent first, so dir is created inside an already protected parent. The first failure stops
    // the loop, and later folders are left untouched.
    for (const std::string* path : {&parent, &dir}) {
        auto wide = wide_path(*path);
        if (!wide) return std::unexpected(std::move(wide.error()));
        if (auto made = prepare_one(*wide, *path, sd.descriptor); !made) return made;
    }
    return {};
}

std::unique_ptr<FileSystem> make_protected_file_system(FileSystem& inner) {
    return std::make_unique<ProtectedFileSystem>(inner);
}

std::string system_program(std::string_view name) {
    std::array<wchar_t, MAX_PATH> folder{};
    // GetSystemDirectoryW returns 0 on failure, the length without the terminator on success, and
    // the needed size when the buffer is too small. So only 0 < length < MAX_PATH is a usable
    // path; otherwise, or when narrowing fails, the usual folder is assumed.
    UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    std::string base = length > 0 && length < folder.size()
                           ? narrow(std::wstring_view(folder.data(), length)).value_or("C:\\Windows\\System32")
                           : "C:\\Windows\\System32";
    return base + "\\" + std::string(name);
}

}  // namespace korvex::win32
