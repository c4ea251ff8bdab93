/*
 * Turns the paired-device list into its file and back, and keeps the in-memory PairedStore. The
 * HMAC covers the list's compact JSON from canonical_clients_text, keyed with a key derived from
 * the host seed. The file itself is pretty-printed with version, clients and hmacHex.
 * parse_store_file re-encodes the records it read and checks the MAC against that text, not the
 * file's bytes. load_store_noted moves a damaged file aside and starts empty, and save_store
 * writes atomically.
 */
#include "core/state/store.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/state/data_files.h"
#include "core/base/json.h"
#include "core/ports/file_system.h"

namespace korvex {
namespace {

// Member order and names here fix the canonical text and so the MAC: changing either makes every
// existing store fail its MAC check on load.
void write_record(JsonWriter& w, const PairedClientRecord& r) {
    w.begin_object()
        .member("clientId", r.client_id)
        .member("deviceName", r.device_name)
        .member("deviceModel", r.device_model)
        .member("ed25519PublicKeyHex", r.ed25519_public_key_hex)
        .member("pairedAtUnix", r.paired_at_unix)
        .member("lastSeenUnix", r.last_seen_unix)
        .member("lastRemoteIp", r.last_remote_ip)
        .end_object();
}

void write_clients(JsonWriter& w, const std::vector<PairedClientRecord>& clients) {
    w.begin_array();
    for (const auto& record : clients) write_record(w, record);
    w.end_array();
}

Result<PairedClientRecord> read_record(const std::shared_ptr<const nlohmann::json>& owner, const nlohmann::json& value) {
    KORVEX_TRY(auto r, JsonRecord::from(owner, value,
                                        {"clientId", "deviceName", "deviceModel", "ed25519PublicKeyHex",
                                         "pairedAtUnix", "lastSeenUnix", "lastRemoteIp"}));
    PairedClientRecord record;
    KORVEX_TRY(record.client_id, r.string("clientId"));
    KORVEX_TRY(record.device_name, r.string("deviceName"));
    // deviceModel and lastRemoteIp may be missing; the rest are required, and one bad record fails
    // the whole file.
    KORVEX_TRY(record.device_model, r.optional_string("deviceModel"));
    KORVEX_TRY(record.ed25519_public_key_hex, r.string("ed25519PublicKeyHex"));
    KORVEX_TRY(record.paired_at_unix, r.u64("pairedAtUnix"));
    KORVEX_TRY(record.last_seen_unix, r.u64("lastSeenUnix"));
    KORVEX_TRY(record.last_remote_ip, r.optional_string("lastRemoteIp"));
    return record;
}

}  // namespace

std::string canonical_clients_text(const std::vector<PairedClientRecord>& clients) {
    JsonWriter w;
    write_clients(w, clients);
    return w.take();
}

std::string compute_store_hmac(const Key32& store_key, const std::vector<PairedClientRecord>& clients) {
    return hex_lower(hmac_sha256(store_key, as_bytes(canonical_clients_text(clients))));
}

std::string store_file_text(const Key32& store_key, const std::vector<PairedClientRecord>& clients) {
    JsonWriter w(JsonWriter::Style::Pretty);
    w.begin_object().member("version", std::uint64_t{1}).key("clients");
    write_clients(w, clients);
    return w.member("hmacHex", compute_store_hmac(store_key, clients)).end_object().take();
}

Result<std::vector<PairedClientRecord>> parse_store_file(std::string_view text, const Key32& store_key) {
    KORVEX_TRY(auto file, JsonRecord::parse(text, {"version", "clients", "hmacHex"}));
    KORVEX_TRY(std::uint64_t version, file.u64("version"));
    // The version is only range-checked: any value up to 0xFFFFFFFF passes, 0 included.
    if (version > 0xFFFFFFFFu) return fail("version is out of range");
    KORVEX_TRY(std::string mac, file.string("hmacHex"));
    const nlohmann::json* list = file.value("clients");
    // A clients member that is missing, null or an object is refused before any record is read.
    if (list == nullptr || !list->is_array()) return fail("clients is missing or not an array");
    std::vector<PairedClientRecord> clients;
    for (const auto& item : *list) {
        KORVEX_TRY(auto record, read_record(file.owner(), item));
        clients.push_back(std::move(record));
    }
    // Compared as text: a MAC written in upper case is refused too.
    if (!ct_equal(as_bytes(compute_store_hmac(store_key, clients)), as_bytes(mac)))
        return fail("the client list does not match its MAC");
    return clients;
}

Result<Loaded<PairedStore>> load_store_noted(FileSystem& fs, const std::string& dir, const Key32& host_seed) {
    constexpr std::string_view kWhat = "paired-device store";
    Loaded<PairedStore> loaded;
    PairedStore& store = loaded.value;
    store.dir = dir;
    store.path = join_path(dir, kStoreFileName, fs.separator());
    store.store_key = derive_store_key(host_seed);
    // One that is there but cannot be read stops the start with the file
    // untouched: it is most likely whole, and moving it aside would drop
    // every pairing.
    KORVEX_TRY(DataFileRead file, read_data_file(fs, store.path, kMaxStoreFileBytes, kWhat));
    // Empty unless the read found the file too large; a parse or MAC error replaces it below.
    std::string damage = file.damage.value_or("");
    if (file.data) {
        auto clients = parse_store_file(as_text(*file.data), store.store_key);
        if (clients) {
            store.clients = std::move(*clients);
            return loaded;
        }
        damage = clients.error().text;
    } else if (!file.damage) {
        // No bytes and no damage means there is no file: an empty store with no notice.
        return loaded;
    }
    // A damaged file is kept under a name of its own; one that cannot be
    // moved stops the start, since the next save would replace it.
    auto moved = move_aside(fs, store.path);
    // The load fails with the OS code, and the damaged file keeps its name.
    if (!moved) {
        return fail("The paired-device store " + store.path + " is damaged (" + damage +
                        ") and cannot be moved aside: " + moved.error().text,
                    moved.error().os_code);
    }
    loaded.notice = damaged_file_notice(kWhat, store.path, damage, *moved,
                                        "the host starts with no paired devices, so they must pair again");
    return loaded;
}

Result<PairedStore> load_store(FileSystem& fs, const std::string& dir, const Key32& host_seed) {
    KORVEX_TRY(Loaded<PairedStore> loaded, load_store_noted(fs, dir, host_seed));
    return std::move(loaded.value);
}

Status save_store(FileSystem& fs, const PairedStore& store) {
    std::string text = store_file_text(store.store_key, store.clients);
    // Never a file the next start would refuse.
    if (text.size() > kMaxStoreFileBytes) {
        return fail("The paired-device store would be " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(kMaxStoreFileBytes) + " it may have");
    }
    if (auto made = fs.create_directories(store.dir); !made) return made;
    return write_atomically(fs, store.path, as_bytes(text));
}

const PairedClientRecord* find_client(const PairedStore& store, std::string_view client_id) {
    auto it = std::find_if(store.clients.begin(), store.clients.end(),
                           [&](const PairedClientRecord& r) { return r.client_id == client_id; });
    return it == store.clients.end() ? nullptr : &*it;
}

PairedClientRecord* find_client(PairedStore& store, std::string_view client_id) {
    // The const_cast only undoes the const added by std::as_const, since store is non-const in
    // this overload.
    return const_cast<PairedClientRecord*>(find_client(std::as_const(store), client_id));
}

// Replaces the first record with that clientId in place, keeping its position, or appends one when
// none matches.
void upsert_client(PairedStore& store, PairedClientRecord record) {
    if (PairedClientRecord* existing = find_client(store, record.client_id)) {
        *existing = std::move(record);
    } else {
        store.clients.push_back(std::move(record));
    }
}

// Removes every record with the id, not only the first, and returns how many went, 0 when none
// matched.
std::size_t erase_client_records(PairedStore& store, std::string_view client_id) {
    return std::erase_if(store.clients, [&](const PairedClientRecord& r) { return r.client_id == client_id; });
}

}  // namespace korvex
