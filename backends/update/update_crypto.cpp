/*
 * Wraps libcrypto so that callers deal only in PEM text and byte strings, while handles are
 * released on early returns too. Signing and checking each parse their key afresh through one
 * reader, which bounds the text and accepts a single algorithm, so no key state outlives a call.
 * Failures in key handling come back as false or an empty string.
 */
#include "update_crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qzupdate {
namespace {

// One deleter serves all four handle types: overload resolution picks the matching free function.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(BIO* b) const { BIO_free(b); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

Owned<EVP_PKEY> ReadKey(std::string_view pem, bool isPrivate) {
  // The size bound also keeps the cast to int below from losing anything.
  if (pem.empty() || pem.size() > kMaxKeyFileBytes) return nullptr;
  // The BIO reads the caller's bytes in place, so `pem` must outlive it.
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Owned<EVP_PKEY> key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // The PEM readers also accept other algorithms, such as RSA, so the type is checked after
  // parsing.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

std::string Pem(EVP_PKEY* key, bool isPrivate) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  // With no cipher given, the private key is written unencrypted.
  const int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                           : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return {};
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the bytes are copied out before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
  return digest;
}

bool VerifySignature(std::string_view publicPem, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  const Owned<EVP_PKEY> key = ReadKey(publicPem, false);
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // The digest stays null because Ed25519 does its own hashing and takes the message in one call.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because errors may give negative values, which would count as true.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool GenerateKeyPair(std::string& privatePem, std::string& publicPem) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return false;
  const Owned<EVP_PKEY> key(raw);
  privatePem = Pem(key.get(), true);
  publicPem = Pem(key.get(), false);
  return !privatePem.empty() && !publicPem.empty();
}

std::string Sign(std::string_view privatePem, std::string_view message) {
  const Owned<EVP_PKEY> key = ReadKey(privatePem, true);
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
  std::string signature(64, '\0');
  // Goes in as the room available and comes back as the length written.
  size_t n = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      n != 64)
    return {};
  return signature;
}

}  // namespace qzupdate
