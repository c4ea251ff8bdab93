#pragma once
// The host identity: a stable id and the 32-byte seed every long-term key
// comes from, kept in "host_identity.bin" sealed for the current user.
#include <string>
#include <string_view>

#include "core/protocol/crypto.h"
#include "core/base/error.h"
#include "core/state/data_files.h"

namespace korvex {

class FileSystem;
class RandomSource;
class SecretProtector;

struct HostIdentity {
    std::string host_id;
    SecretKey seed;
};

// The file's plaintext: {"hostId":...,"seedHex":...}, compact.
std::string encode_identity_file(const HostIdentity& identity);
// Either case of seed digits; exactly 32 bytes; also the two-element array form.
Result<HostIdentity> decode_identity_file(std::string_view text);

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
std::string new_host_id(RandomSource& rng);

// The file holds about a hundred bytes, a few hundred sealed: anything past
// this is not an identity, and is refused before it is read.
inline constexpr std::uint64_t kMaxIdentityFileBytes = 64 * 1024;

// Loads the identity from `dir`, or creates and stores a new one when there is
// none. A file that is there but cannot be read (a folder, a FIFO, no
// permission, another owner) fails the load, naming the file, and nothing
// is replaced. A damaged one (too large, not decryptable, not an identity)
// is first moved aside to "host_identity.bin.rejected", or the next free
// ".rejected.N", so no copy of a key is ever overwritten, and the result
// carries a notice saying so; if it cannot be moved, this fails instead.
Result<Loaded<HostIdentity>> load_or_create_identity_noted(FileSystem& fs, SecretProtector& protector,
                                                           RandomSource& rng, const std::string& dir);
// The same without the notice.
Result<HostIdentity> load_or_create_identity(FileSystem& fs, SecretProtector& protector, RandomSource& rng,
                                             const std::string& dir);

}  // namespace korvex
