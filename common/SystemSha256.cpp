#include "SystemSha256.h"

#include <algorithm>

namespace {

win::CryptHash HashOf(HCRYPTPROV provider) {
    HCRYPTHASH h = 0;
    return provider && CryptCreateHash(provider, CALG_SHA_256, 0, 0, &h) ? win::CryptHash(h) : win::CryptHash();
}

// The type's default provider first, as the system is configured; where
// there is none, or one without SHA-256, the AES provider by name: it has
// one name since Vista and another on XP SP3 ("... (Prototype)"). A
// provider that opens but makes no SHA-256 hash counts as absent.
constexpr const wchar_t* kProviderNames[] = {nullptr, MS_ENH_RSA_AES_PROV_W, MS_ENH_RSA_AES_PROV_XP_W};

win::CryptProvider OpenSha256Provider() {
    for (const wchar_t* name : kProviderNames) {
        HCRYPTPROV p = 0;
        if (!CryptAcquireContextW(&p, nullptr, name, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) continue;
        win::CryptProvider provider(p);
        if (HashOf(provider.Get())) return provider;
    }
    return {};
}

// One context for the whole process: every acquisition loads the
// provider's DLL again, which cost more than the hashing of a run.
HCRYPTPROV Provider() {
    static const win::CryptProvider provider = OpenSha256Provider();
    return provider.Get();
}

win::CryptHash NewHash() { return HashOf(Provider()); }

// CryptHashData takes a DWORD length.
constexpr std::size_t kLargestPiece = 0x40000000;

}  // namespace

SystemSha256::SystemSha256() : hash_(NewHash()), failed_(!hash_) {}

bool SystemSha256::Available() { return Provider() != 0; }

std::optional<SystemSha256::Digest> SystemSha256::Of(std::span<const std::uint8_t> bytes) {
    SystemSha256 sha;
    sha.Add(bytes);
    return sha.Finish();
}

void SystemSha256::Add(std::span<const std::uint8_t> bytes) {
    while (!failed_ && !bytes.empty()) {
        const auto piece = bytes.first(std::min(bytes.size(), kLargestPiece));
        failed_ = !CryptHashData(hash_.Get(), piece.data(), static_cast<DWORD>(piece.size()), 0);
        bytes = bytes.subspan(piece.size());
    }
}

std::optional<SystemSha256::Digest> SystemSha256::Finish() {
    if (failed_) return std::nullopt;
    failed_ = true;  // spent
    Digest digest{};
    DWORD size = static_cast<DWORD>(digest.size());
    if (!CryptGetHashParam(hash_.Get(), HP_HASHVAL, digest.data(), &size, 0) || size != digest.size())
        return std::nullopt;
    return digest;
}
