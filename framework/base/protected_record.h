// The protected value record ("QVRG"), stored as one REG_BINARY value of 32 + N bytes,
// little-endian:
//   0  magic "QVRG" (0x47525651)      4  version (1)
//   8  data length N                 12  value type of the protected value
//  16  MD5 of the whole record, taken while this field holds 16 zero bytes
//  32  N data bytes, scrambled with ScramblerKeys::registryRecordKey() and one pass
// Other processes of the suite read and write the same records.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tessel {
namespace internal {

constexpr uint32_t kProtectedRecordMagic = 0x47525651;
constexpr uint32_t kProtectedRecordVersion = 1;
constexpr size_t kProtectedRecordHeaderSize = 32;
constexpr size_t kProtectedRecordDigestOffset = 16;

// 0, or ERROR_ENCRYPTION_FAILED when scrambling or the digest fails.
DWORD buildProtectedRecord(DWORD valueType, const void* plain, size_t plainLength, std::vector<uint8_t>& record);

// Checks a stored record (registry type given as stored) and gives its value type and plain
// bytes. ERROR_INVALID_DATA for anything but an intact record (not REG_BINARY, short, bad
// magic, version, length or digest); ERROR_DECRYPTION_FAILED when descrambling fails.
// Outputs are untouched on failure.
DWORD parseProtectedRecord(DWORD storedType, const uint8_t* record, size_t size, DWORD& valueType,
                           std::vector<uint8_t>& plain);

}  // namespace internal
}  // namespace Tessel

// The record cipher: the value scrambler with the registry record key and one pass.
struct QvRegCipher {
  static bool encrypt(const void* plain, void* output, size_t length);
  static bool decrypt(const void* scrambled, void* output, size_t length);
};
