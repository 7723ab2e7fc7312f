/*
 * Hashes one buffer in a single pass: open the provider, ask it for the digest length, feed the
 * data, then finish into a buffer of that length. The two traits types tell Norvel::UniqueResource
 * how to close each kind of handle, so every early return cleans up.
 */
#include "base/cng_sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include "base/unique_handle.h"

namespace Tessel {

namespace {

struct AlgorithmTraits {
  using type = BCRYPT_ALG_HANDLE;
  static type invalid() noexcept { return nullptr; }
  static NTSTATUS close(type handle) noexcept { return BCryptCloseAlgorithmProvider(handle, 0); }
  static bool closed(NTSTATUS status) noexcept { return status == 0; }
};
struct HashTraits {
  using type = BCRYPT_HASH_HANDLE;
  static type invalid() noexcept { return nullptr; }
  static NTSTATUS close(type handle) noexcept { return BCryptDestroyHash(handle); }
  static bool closed(NTSTATUS status) noexcept { return status == 0; }
};

}  // namespace

bool cngSha256(const void* data, size_t length, std::vector<uint8_t>& digest) {
  digest.clear();
  Norvel::UniqueResource<AlgorithmTraits> algorithm;
  if (BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return false;
  DWORD digestLength = 0;
  ULONG got = 0;
  if (BCryptGetProperty(algorithm.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                        sizeof(digestLength), &got, 0) != 0 ||
      digestLength == 0) {
    return false;
  }
  // Declared after the provider and so destroyed before it, since a hash must not outlive the
  // provider it came from.
  Norvel::UniqueResource<HashTraits> hash;
  if (BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0) != 0) return false;
  std::vector<uint8_t> out(digestLength, 0);
  if (BCryptHashData(hash.get(), static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(length), 0) != 0 ||
      BCryptFinishHash(hash.get(), out.data(), digestLength, 0) != 0) {
    return false;
  }
  // The result reaches the caller only after the last step, so a failure leaves digest empty, not
  // half filled.
  digest.swap(out);
  return true;
}

}  // namespace Tessel
