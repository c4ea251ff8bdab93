#include "core/state/identity.h"

#include "core/state/data_files.h"
#include <nlohmann/json.hpp>
#include <vector>

#include "core/base/json.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"
#include "core/ports/secret_protector.h"

namespace korvex {
std::string encode_identity_file(const HostIdentity& identity) {
    // Written with placeholder digits, which are then overwritten in place:
    // no growing buffer ever holds a part of the seed.
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text = JsonWriter().begin_object().member("hostId", identity.host_id)
                           .member("seedHex", std::string(2 * identity.seed.size(), '0')).end_object().take();
    std::size_t at = text.size() - 2 - 2 * identity.seed.size();
    for (std::uint8_t byte : identity.seed) {
        text[at++] = kDigits[byte >> 4];
        text[at++] = kDigits[byte & 0x0F];
    }
    return text;
}

namespace {

// A string token of the file: where its characters (inside the quotes) are.
struct StringToken {
    std::size_t begin;
    std::size_t end;
};

// The text with every string value replaced by "#<n>", n counting the
// values in order; member names stay. Invalid JSON stays invalid enough for
// the parser to refuse it: an unterminated string is copied as it is.
std::string mask_string_values(std::string_view text, std::vector<StringToken>& values) {
    std::string masked;
    masked.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            masked.push_back(text[i++]);
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) {
            masked.append(text.substr(i));
            break;
        }
        std::size_t next = end + 1;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
            ++next;
        if (next < text.size() && text[next] == ':') {
            masked.append(text.substr(i, end + 1 - i));
        } else {
            masked.append("\"#" + std::to_string(values.size()) + "\"");
            values.push_back({i + 1, end});
        }
        i = end + 1;
    }
    return masked;
}

// The value a placeholder stands for.
Result<StringToken> placeholder_token(const JsonRecord& record, std::string_view field,
                                      const std::vector<StringToken>& values) {
    KORVEX_TRY(std::string placeholder, record.string(field));
    std::size_t index = 0;
    for (char c : std::string_view(placeholder).substr(1)) index = index * 10 + static_cast<std::size_t>(c - '0');
    if (index >= values.size()) return fail("member " + std::string(field) + " is not a string");
    return values[index];
}

}  // namespace

Result<HostIdentity> decode_identity_file(std::string_view text) {
    // The seed must not pass through the JSON library: its parser keeps
    // every token it reads in buffers it frees unwiped. It parses a copy
    // whose string values are placeholders, which settles the structure and
    // the member rules; every value but the seed is then checked as a JSON
    // string of its own, and the seed's digits go from the caller's text
    // straight into the secret.
    std::vector<StringToken> values;
    const std::string masked = mask_string_values(text, values);
    KORVEX_TRY(auto record, JsonRecord::parse(masked, {"hostId", "seedHex"}));
    KORVEX_TRY(StringToken id_token, placeholder_token(record, "hostId", values));
    KORVEX_TRY(StringToken seed_token, placeholder_token(record, "seedHex", values));
    HostIdentity identity;
    for (const StringToken& token : values) {
        if (token.begin == seed_token.begin) continue;
        auto doc = parse_json_document(text.substr(token.begin - 1, token.end - token.begin + 2));
        if (!doc || !(*doc)->is_string()) return fail("a string of the identity file is not valid JSON");
        if (token.begin == id_token.begin) identity.host_id = (*doc)->get<std::string>();
    }
    if (!hex_decode_into(text.substr(seed_token.begin, seed_token.end - seed_token.begin), identity.seed))
        return fail("member seedHex is not 64 hex digits");
    return identity;
}

std::string new_host_id(RandomSource& rng) {
    ByteArray<16> b{};
    rng.fill(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = hex_lower(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

Result<Loaded<HostIdentity>> load_or_create_identity_noted(FileSystem& fs, SecretProtector& protector,
                                                           RandomSource& rng, const std::string& dir) {
    constexpr std::string_view kWhat = "host identity file";
    const std::string path = join_path(dir, kIdentityFileName, fs.separator());
    // A file that is there but cannot be read stops the start here, before
    // anything is replaced: it is most likely whole (made by another user,
    // or by this one as root).
    KORVEX_TRY(DataFileRead file, read_data_file(fs, path, kMaxIdentityFileBytes, kWhat));
    std::optional<std::string> damage = std::move(file.damage);
    if (file.data) {
        // Where the file is not encrypted (Linux) the read buffer is the
        // plain text: both buffers are wiped.
        auto plain = protector.unprotect(*file.data);
        wipe(*file.data);
        if (!plain) {
            damage = "it cannot be decrypted: " + plain.error().text;
        } else {
            auto identity = decode_identity_file(as_text(*plain));
            wipe(*plain);
            if (identity) return Loaded<HostIdentity>{std::move(*identity), std::nullopt};
            damage = identity.error().text;
        }
    }

    std::optional<std::string> notice;
    if (damage) {
        // Kept, never overwritten by a later damage: a passing failure (a
        // DPAPI hiccup) must not destroy the host's only key for good.
        auto moved = move_aside(fs, path);
        if (!moved) {
            return fail("The host identity file " + path + " is damaged (" + *damage +
                            ") and cannot be moved aside: " + moved.error().text,
                        moved.error().os_code);
        }
        notice = damaged_file_notice(kWhat, path, *damage, *moved,
                                     "a new identity was made, so every paired device must pair again");
    }

    if (auto created = fs.create_directories(dir); !created) return std::unexpected(created.error());
    HostIdentity identity;
    identity.host_id = new_host_id(rng);
    rng.fill(identity.seed);
    std::string text = encode_identity_file(identity);
    auto sealed = protector.protect(as_bytes(text));
    wipe_text(text);
    if (!sealed) return std::unexpected(sealed.error());
    auto written = write_atomically(fs, path, *sealed);
    wipe(*sealed);  // the plain text itself where the file is not encrypted
    if (!written) return std::unexpected(written.error());
    return Loaded<HostIdentity>{std::move(identity), std::move(notice)};
}

Result<HostIdentity> load_or_create_identity(FileSystem& fs, SecretProtector& protector, RandomSource& rng,
                                             const std::string& dir) {
    KORVEX_TRY(Loaded<HostIdentity> loaded, load_or_create_identity_noted(fs, protector, rng, dir));
    return std::move(loaded.value);
}

}  // namespace korvex
