/*
 * Keeps the client's state in two JSON files in its config folder: its identity and the list of
 * paired hosts. load_or_create_client_identity reads the identity file, or makes a new identity
 * and writes it when the file is missing. load_known_hosts and save_known_hosts turn the hosts
 * file into a KnownHosts and back, and a missing hosts file reads as an empty list. Text that
 * holds the seed in hex is passed to wipe once it is no longer needed. KnownHosts keeps the most
 * recently paired host last, and remember moves a host there.
 */
#include "client/config.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/state/data_files.h"
#include "core/state/identity.h"
#include "core/base/json.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"

namespace korvex::client {
namespace {

constexpr std::string_view kFolderName = "korvex-remote";

// Passes the string's own bytes to wipe and then empties it. It is used on every string that has
// held the seed in hex.
void wipe_text(std::string& text) {
    wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    text.clear();
}

// A variable that is set but empty counts as unset, so APPDATA="" falls through to XDG_CONFIG_HOME
// and then to HOME.
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Reads one entry of "hosts". hostId and ed25519PubHex must be present, with the key as 32 bytes
// of hex. name and endpoint may be absent, and udpPort, pairedAtUnix and lastSeq stay 0 when
// absent.
Result<KnownHost> read_host(const std::shared_ptr<const nlohmann::json>& owner, const nlohmann::json& value) {
    KORVEX_TRY(auto r,
               JsonRecord::from(owner, value,
                                {"hostId", "name", "ed25519PubHex", "endpoint", "udpPort", "pairedAtUnix", "lastSeq"}));
    KnownHost host;
    KORVEX_TRY(host.host_id, r.string("hostId"));
    KORVEX_TRY(host.name, r.optional_string("name"));
    KORVEX_TRY(host.ed25519_public, r.hex<32>("ed25519PubHex"));
    KORVEX_TRY(host.endpoint, r.optional_string("endpoint"));
    std::uint64_t udp_port = 0;
    if (r.has("udpPort")) {
        KORVEX_TRY(udp_port, r.u64("udpPort"));
    }
    // udpPort is read as a 64-bit number and then narrowed, so a value like 70000 is refused here
    // rather than wrapped to 4464.
    if (udp_port > 0xFFFF) return fail("udpPort is out of range");
    host.udp_port = static_cast<std::uint16_t>(udp_port);
    if (r.has("pairedAtUnix")) {
        KORVEX_TRY(host.paired_at_unix, r.u64("pairedAtUnix"));
    }
    if (r.has("lastSeq")) {
        KORVEX_TRY(host.last_seq, r.u64("lastSeq"));
    }
    return host;
}

}  // namespace

std::string client_config_dir(const Environment& env, char separator) {
    // env.get is used here, not non_empty, so a KORVEX_REMOTE_DIR that is set takes effect even
    // when it is empty.
    if (auto dir = env.get("KORVEX_REMOTE_DIR")) return *dir;
    if (separator == '\\') {
        if (auto appdata = non_empty(env, "APPDATA")) return join_path(*appdata, kFolderName, separator);
    }
    if (auto xdg = non_empty(env, "XDG_CONFIG_HOME")) return join_path(*xdg, kFolderName, separator);
    // For example, with HOME=/home/u and separator '/', the folder is
    // /home/u/.config/korvex-remote.
    std::string home = non_empty(env, "HOME").value_or(".");
    return join_path(join_path(home, ".config", separator), kFolderName, separator);
}

ClientIdentity new_client_identity(RandomSource& rng) {
    ClientIdentity identity;
    identity.client_id = new_host_id(rng);  // the same random UUID form
    rng.fill(identity.seed);
    return identity;
}

std::string encode_client_identity(const ClientIdentity& identity) {
    std::string seed_hex = hex_lower(identity.seed);
    std::string text = JsonWriter()
                           .begin_object()
                           .member("clientId", identity.client_id)
                           .member("seedHex", seed_hex)
                           .end_object()
                           .take();
    wipe_text(seed_hex);
    return text;
}

Result<ClientIdentity> decode_client_identity(std::string_view text) {
    KORVEX_TRY(auto record, JsonRecord::parse(text, {"clientId", "seedHex"}));
    ClientIdentity identity;
    KORVEX_TRY(identity.client_id, record.string("clientId"));
    // The id must be 1 to 128 bytes. Any other length makes the whole identity file count as
    // damaged.
    if (identity.client_id.empty() || identity.client_id.size() > 128) return fail("clientId must be 1 to 128 bytes");
    KORVEX_TRY(identity.seed, record.hex<32>("seedHex"));
    return identity;
}

// read_file's outer error is a failed read and is returned as it is. An empty inner value means
// the file is missing, and only then is a new identity made and written.
Result<ClientIdentity> load_or_create_client_identity(FileSystem& fs, RandomSource& rng, const std::string& dir) {
    const std::string path = join_path(dir, kIdentityFile, fs.separator());
    auto data = fs.read_file(path);
    if (!data) return std::unexpected(data.error());
    if (*data) {
        // The file bytes and the text copy both hold the seed in hex, so both are wiped, including
        // when decoding fails.
        std::string text(as_text(**data));
        wipe(**data);
        auto identity = decode_client_identity(text);
        wipe_text(text);
        if (!identity)
            return fail("the identity file " + path + " is damaged (" + identity.error().text +
                        "); move it away to start with a new identity and pair again");
        return identity;
    }
    ClientIdentity identity = new_client_identity(rng);
    // The folder is created first so that the first run on a new machine can write the file.
    // write_atomically then stores the file in one step.
    if (auto made = fs.create_directories(dir); !made) return std::unexpected(made.error());
    std::string text = encode_client_identity(identity);
    auto written = write_atomically(fs, path, as_bytes(text));
    wipe_text(text);
    if (!written) return std::unexpected(written.error());
    return identity;
}

// A linear search by exact id. The pointer stays valid only until hosts is next changed.
const KnownHost* KnownHosts::find(std::string_view host_id) const {
    auto it = std::find_if(hosts.begin(), hosts.end(), [&](const KnownHost& h) { return h.host_id == host_id; });
    return it == hosts.end() ? nullptr : &*it;
}

// The non-const overload reuses the const search. The returned pointer points into this object's
// own vector.
KnownHost* KnownHosts::find(std::string_view host_id) {
    return const_cast<KnownHost*>(std::as_const(*this).find(host_id));
}

// An id match wins and yields just that host. Otherwise every host with that name is returned,
// which may be none or several. Callers have to handle both cases.
std::vector<const KnownHost*> KnownHosts::named(std::string_view text) const {
    if (const KnownHost* by_id = find(text)) return {by_id};
    std::vector<const KnownHost*> out;
    for (const auto& h : hosts)
        if (h.name == text) out.push_back(&h);
    return out;
}

// forget first, so a repeated host id never appears twice. push_back then makes this host the one
// most_recent returns.
void KnownHosts::remember(KnownHost host) {
    forget(host.host_id);
    hosts.push_back(std::move(host));
}

bool KnownHosts::forget(std::string_view host_id) {
    // erase_if returns how many hosts were removed, so the result is false when no host had that
    // id.
    return std::erase_if(hosts, [&](const KnownHost& h) { return h.host_id == host_id; }) > 0;
}

std::string encode_known_hosts(const KnownHosts& known) {
    JsonWriter w(JsonWriter::Style::Pretty);
    // The version is always written as 1. decode_known_hosts accepts the key but reads only
    // "hosts".
    w.begin_object().member("version", std::uint64_t{1}).key("hosts").begin_array();
    for (const auto& h : known.hosts) {
        w.begin_object()
            .member("hostId", h.host_id)
            .member("name", h.name)
            .member("ed25519PubHex", hex_lower(h.ed25519_public))
            .member("endpoint", h.endpoint)
            .member("udpPort", std::uint64_t{h.udp_port})
            .member("pairedAtUnix", h.paired_at_unix)
            .member("lastSeq", h.last_seq)
            .end_object();
    }
    w.end_array().end_object();
    std::string text = w.take();
    // A trailing newline ends the pretty-printed file.
    text.push_back('\n');
    return text;
}

Result<KnownHosts> decode_known_hosts(std::string_view text) {
    KORVEX_TRY(auto file, JsonRecord::parse(text, {"version", "hosts"}));
    const nlohmann::json* list = file.value("hosts");
    // One malformed host entry fails the whole file, through the KORVEX_TRY below, rather than
    // being skipped.
    if (list == nullptr || !list->is_array()) return fail("hosts is missing or not an array");
    KnownHosts known;
    for (const auto& item : *list) {
        KORVEX_TRY(auto host, read_host(file.owner(), item));
        known.hosts.push_back(std::move(host));
    }
    return known;
}

Result<KnownHosts> load_known_hosts(FileSystem& fs, const std::string& dir) {
    const std::string path = join_path(dir, kHostsFile, fs.separator());
    auto data = fs.read_file(path);
    if (!data) return std::unexpected(data.error());
    // A missing file is an empty list. A file that exists but does not decode is an error naming
    // its path, so it is not overwritten unnoticed.
    if (!*data) return KnownHosts{};
    auto known = decode_known_hosts(as_text(**data));
    if (!known) return fail("the paired-hosts file " + path + " cannot be read: " + known.error().text);
    return known;
}

// The folder is created before each save, so saving works even when only the identity was never
// stored.
Status save_known_hosts(FileSystem& fs, const std::string& dir, const KnownHosts& hosts) {
    if (auto made = fs.create_directories(dir); !made) return made;
    return write_atomically(fs, join_path(dir, kHostsFile, fs.separator()), as_bytes(encode_known_hosts(hosts)));
}

}  // namespace korvex::client
