#include "base/protected_record.h"

#include <cstring>

#include "base/scrambler_keys.h"
#include "base/value_scrambler.h"

bool QvRegCipher::encrypt(const void* plain, void* output, size_t length) {
  ValueScrambler scrambler(ScramblerKeys::registryRecordKey(), ScramblerKeys::kKeyLength, 1);
  return scrambler.scramble(plain, output, length);
}

bool QvRegCipher::decrypt(const void* scrambled, void* output, size_t length) {
  ValueScrambler scrambler(ScramblerKeys::registryRecordKey(), ScramblerKeys::kKeyLength, 1);
  return scrambler.descramble(scrambled, output, length);
}

namespace Tessel {
namespace internal {

namespace {

void putU32(uint8_t* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = uint8_t(v >> (8 * k));
}

uint32_t getU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

DWORD buildProtectedRecord(DWORD valueType, const void* plain, size_t plainLength, std::vector<uint8_t>& record) {
  if (plain == nullptr || plainLength == 0 || plainLength > MAXDWORD - kProtectedRecordHeaderSize) {
    return ERROR_ENCRYPTION_FAILED;
  }
  std::vector<uint8_t> out(kProtectedRecordHeaderSize + plainLength, 0);
  if (!QvRegCipher::encrypt(plain, out.data() + kProtectedRecordHeaderSize, plainLength)) {
    return ERROR_ENCRYPTION_FAILED;
  }
  putU32(&out[0], kProtectedRecordMagic);
  putU32(&out[4], kProtectedRecordVersion);
  putU32(&out[8], uint32_t(plainLength));
  putU32(&out[12], valueType);
  uint8_t digest[16];
  if (md5Digest(out.data(), out.size(), digest, sizeof digest) != 0) return ERROR_ENCRYPTION_FAILED;
  std::memcpy(&out[kProtectedRecordDigestOffset], digest, sizeof digest);
  record.swap(out);
  return ERROR_SUCCESS;
}

DWORD parseProtectedRecord(DWORD storedType, const uint8_t* record, size_t size, DWORD& valueType,
                           std::vector<uint8_t>& plain) {
  if (storedType != REG_BINARY || record == nullptr || size < kProtectedRecordHeaderSize) {
    return ERROR_INVALID_DATA;
  }
  std::vector<uint8_t> copy(record, record + size);
  uint8_t stored[16];
  std::memcpy(stored, &copy[kProtectedRecordDigestOffset], sizeof stored);
  std::memset(&copy[kProtectedRecordDigestOffset], 0, sizeof stored);
  uint32_t length = getU32(&copy[8]);
  if (md5Matches(copy.data(), copy.size(), stored, sizeof stored) != 0 || getU32(&copy[0]) != kProtectedRecordMagic ||
      getU32(&copy[4]) != kProtectedRecordVersion || size - kProtectedRecordHeaderSize != length) {
    return ERROR_INVALID_DATA;
  }
  std::vector<uint8_t> out(length);
  if (length != 0 && !QvRegCipher::decrypt(&copy[kProtectedRecordHeaderSize], out.data(), length)) {
    return ERROR_DECRYPTION_FAILED;
  }
  valueType = getU32(&copy[12]);
  plain.swap(out);
  return ERROR_SUCCESS;
}

}  // namespace internal
}  // namespace Tessel
