#pragma once
// The paired-device store: the clients allowed to authenticate, kept in
// "paired_devices.json" with an HMAC over the client list under a key derived
// from the host seed, so a file edited by hand or copied from another host is
// refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/crypto.h"
#include "core/protocol/messages.h"
#include "core/base/error.h"
#include "core/state/data_files.h"

namespace korvex {

class FileSystem;

struct PairedClientRecord {
    std::string client_id;
    std::string device_name;
    std::string device_model;
    std::string ed25519_public_key_hex;
    std::uint64_t paired_at_unix = 0;
    std::uint64_t last_seen_unix = 0;
    std::string last_remote_ip;

    bool operator==(const PairedClientRecord&) const = default;
};

struct PairedStore {
    std::string dir;
    std::string path;
    SecretKey store_key;
    std::vector<PairedClientRecord> clients;  // insertion order
};

// The clients array as compact JSON, the input of the store MAC.
std::string canonical_clients_text(const std::vector<PairedClientRecord>& clients);
std::string compute_store_hmac(const Key32& store_key, const std::vector<PairedClientRecord>& clients);
// The whole file, pretty-printed, with version 1 and the MAC.
std::string store_file_text(const Key32& store_key, const std::vector<PairedClientRecord>& clients);
// Parses a file and checks its MAC; any failure refuses the whole file.
Result<std::vector<PairedClientRecord>> parse_store_file(std::string_view text, const Key32& store_key);

// The largest record a pairing can store: its three texts at their limits,
// every byte written as a six-character escape, plus the key, the two
// times, an address with its zone and the indented member names.
inline constexpr std::uint64_t kMaxStoreRecordBytes =
    6 * (kMaxClientIdBytes + kMaxDeviceNameBytes + kMaxDeviceModelBytes) + 64 + 2 * 20 + 64 + 256;
// No number of pairings is enforced, but each takes a user reading a code
// off the screen. 16 MiB holds 1024 devices all at that worst case with
// room to spare (about 9.1 MB), and some 40,000 of ordinary size; anything
// larger is refused before it is read, and never written.
inline constexpr std::uint64_t kMaxStoreFileBytes = 16u << 20;
static_assert(kMaxStoreFileBytes >= 1024 * kMaxStoreRecordBytes * 3 / 2);

// A missing file gives an empty store. One that is there but cannot be read
// (a folder, a FIFO, no permission, another owner) fails the load, naming
// the file, and stays as it is. A damaged one (too large, unparsable,
// unverifiable) is moved aside to paired_devices.json.rejected, or the next
// free ".rejected.N", the store starts empty and the result carries a notice
// saying so; if it cannot be moved, the load fails.
Result<Loaded<PairedStore>> load_store_noted(FileSystem& fs, const std::string& dir, const Key32& host_seed);
// The same without the notice.
Result<PairedStore> load_store(FileSystem& fs, const std::string& dir, const Key32& host_seed);
// Refuses a list whose file would pass kMaxStoreFileBytes.
Status save_store(FileSystem& fs, const PairedStore& store);

// Where the locked core hands the store over for writing. A pairing or a
// removal must be on disk before the client or the user is told; a refresh
// of lastSeenUnix may lag by a moment, so it need not hold up the lock.
class StoreSaver {
public:
    virtual ~StoreSaver() = default;
    // Writes the store before returning.
    virtual Status save_now(const PairedStore& store) = 0;
    // Writes the store soon; failures are dropped (the next change retries).
    virtual void save_soon(const PairedStore& store) = 0;
};

// Writes at once in both cases: for callers without a background writer.
class DirectStoreSaver final : public StoreSaver {
public:
    explicit DirectStoreSaver(FileSystem& fs) : fs_(fs) {}
    Status save_now(const PairedStore& store) override { return save_store(fs_, store); }
    void save_soon(const PairedStore& store) override { (void)save_store(fs_, store); }

private:
    FileSystem& fs_;
};

// The first record with exactly this id.
const PairedClientRecord* find_client(const PairedStore& store, std::string_view client_id);
PairedClientRecord* find_client(PairedStore& store, std::string_view client_id);
// Replaces the first record with the same id in place, or appends.
void upsert_client(PairedStore& store, PairedClientRecord record);
// Removes every record with this id, keeping the order of the rest; returns
// how many went.
std::size_t erase_client_records(PairedStore& store, std::string_view client_id);

}  // namespace korvex
