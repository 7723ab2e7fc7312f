/*
 * Scrambles and restores byte buffers with a keyed stream, and computes or compares MD5 digests.
 * The constructor turns the key into a permutation table and draws the first keystream byte as the
 * starting feedback. Both directions then draw two keystream bytes per pass for each data byte, so
 * a context made with the same key and pass count stays in step with the one that scrambled.
 */
#include "base/value_scrambler.h"

#include <cstring>
#include <utility>

#include "base/md5.h"
#include "base/scrambler_keys.h"

ValueScrambler::ValueScrambler(const char* key, int keyLength, int passCount) {
  if (key == nullptr || keyLength <= 0) {
    key = ScramblerKeys::defaultKey();
    keyLength = ScramblerKeys::kKeyLength;
  }
  passes_ = passCount < 2 ? 1 : passCount;
  // The inline array has 12 bytes, enough for two rows of up to 5 passes; 6 passes need 12 bytes
  // here on the heap.
  if (passes_ >= kInlineRows) heapRows_.assign(size_t(passes_) * 2, 0);

  for (int k = 0; k < 256; ++k) s_[k] = uint8_t(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = uint8_t(j + s_[k] + uint8_t(key[k % keyLength]));
    std::swap(s_[k], s_[j]);
  }
  i_ = 0;
  j_ = 0;
  keyed_ = true;
  feedback_ = nextKeystreamByte();
}

uint8_t ValueScrambler::nextKeystreamByte() {
  if (!keyed_) return 0;
  i_ = uint8_t(i_ + 1);
  j_ = uint8_t(j_ + s_[i_]);
  std::swap(s_[i_], s_[j_]);
  return s_[uint8_t(s_[i_] + s_[j_])];
}

bool ValueScrambler::scramble(const void* plain, void* output, size_t length) {
  if (plain == nullptr || output == nullptr || length == 0) return false;
  const uint8_t* in = static_cast<const uint8_t*>(plain);
  uint8_t* out = static_cast<uint8_t*>(output);
  for (size_t n = 0; n < length; ++n) {
    feedback_ ^= in[n];
    uint8_t a = nextKeystreamByte();
    uint8_t b = nextKeystreamByte();
    // With a=0x10, b=0x05, old feedback 0x20 and plain 0x41, the feedback becomes 0x61 and the
    // result is (0x10 ^ 0x61) + 0x05 = 0x76.
    uint8_t c = uint8_t(b + (a ^ feedback_));
    for (int r = 1; r < passes_; ++r) {
      uint8_t d = nextKeystreamByte();
      uint8_t e = nextKeystreamByte();
      c = uint8_t((c ^ d) + e);
    }
    out[n] = c;
  }
  return true;
}

bool ValueScrambler::descramble(const void* scrambled, void* output, size_t length) {
  if (scrambled == nullptr || output == nullptr || length == 0) return false;
  const uint8_t* in = static_cast<const uint8_t*>(scrambled);
  uint8_t* out = static_cast<uint8_t*>(output);
  uint8_t* first = firstRow();
  uint8_t* second = secondRow();
  for (size_t n = 0; n < length; ++n) {
    // The passes are undone last to first, but the keystream only runs forward, so the bytes for
    // all passes are drawn and kept first.
    for (int r = 0; r < passes_; ++r) {
      first[r] = nextKeystreamByte();
      second[r] = nextKeystreamByte();
    }
    uint8_t x = in[n];
    for (int r = passes_ - 1; r >= 1; --r) x = uint8_t(uint8_t(x - second[r]) ^ first[r]);
    // Continuing the scramble example: 0x76 - 0x05 = 0x71, and 0x71 ^ 0x10 ^ 0x20 gives back 0x41.
    uint8_t p = uint8_t(first[0] ^ feedback_ ^ uint8_t(x - second[0]));
    feedback_ ^= p;
    out[n] = p;
  }
  return true;
}

int md5Digest(const void* data, size_t length, void* output, size_t outputSize) {
  if (data == nullptr || output == nullptr || length == 0 || outputSize != Md5Context::kDigestSize) return -1;
  Md5Context context;
  context.update(data, length);
  context.finish(static_cast<uint8_t*>(output));
  return 0;
}

int md5Matches(const void* data, size_t length, const void* expected, size_t expectedSize) {
  if (expected == nullptr || expectedSize != Md5Context::kDigestSize) return -1;
  uint8_t digest[Md5Context::kDigestSize];
  if (md5Digest(data, length, digest, sizeof digest) != 0) return -1;
  return std::memcmp(digest, expected, sizeof digest) == 0 ? 0 : -1;
}
