// The update's cryptography over libcrypto: SHA-256, and Ed25519 keys (PEM text), signatures of 64
// bytes and their check. Keys are refused unless they are Ed25519.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qzupdate {

inline constexpr size_t kMaxKeyFileBytes = 4096;

std::array<uint8_t, 32> Sha256(std::string_view bytes);

// True only for a 64-byte signature of `message` made by the private half of `publicPem`.
bool VerifySignature(std::string_view publicPem, std::string_view message, std::string_view signature);

// A fresh key pair; false when libcrypto fails.
bool GenerateKeyPair(std::string& privatePem, std::string& publicPem);
// The 64-byte signature of `message`; empty when the key is no Ed25519 private key.
std::string Sign(std::string_view privatePem, std::string_view message);

}  // namespace qzupdate
