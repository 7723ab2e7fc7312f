// Value scrambler for stored values (protected INI records and protected registry values).
// A keyed byte-stream transformation: RC4 key schedule and keystream, a running plaintext
// feedback byte and an additive mixing step, so each output byte depends on every earlier
// plain byte. One context serves one record: make it, run scramble or descramble once over
// the whole data, discard it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class ValueScrambler {
 public:
  // A null key or a length of 0 or less selects ScramblerKeys::defaultKey(); a pass count
  // below 2 gives one pass (every stored format of the suite uses one).
  ValueScrambler(const char* key, int keyLength, int passCount = 1);
  ~ValueScrambler() = default;
  ValueScrambler(const ValueScrambler&) = delete;
  ValueScrambler& operator=(const ValueScrambler&) = delete;

  // False, with nothing written, when either buffer is null or the length is 0.
  // The buffers may be the same (in-place transformation).
  bool scramble(const void* plain, void* output, size_t length);
  bool descramble(const void* scrambled, void* output, size_t length);

 private:
  uint8_t nextKeystreamByte();
  uint8_t* firstRow() { return passes_ < kInlineRows ? inlineRows_.data() : heapRows_.data(); }
  uint8_t* secondRow() { return firstRow() + passes_; }

  static constexpr int kInlineRows = 6;

  bool keyed_ = false;
  uint8_t i_ = 0;
  uint8_t j_ = 0;
  std::array<uint8_t, 256> s_{};
  int passes_ = 1;
  std::array<uint8_t, 2 * kInlineRows> inlineRows_{};  // work rows for fewer than 6 passes
  std::vector<uint8_t> heapRows_;
  uint8_t feedback_ = 0;
};

// MD5 (RFC 1321) of `length` bytes into `output` (16 bytes, standard order).
// 0, or -1 when data or output is null, the length is 0 or outputSize is not 16.
int md5Digest(const void* data, size_t length, void* output, size_t outputSize);

// 0 when the MD5 of the data equals the 16 expected bytes, else -1 (also for null arguments,
// a length of 0 or an expected size other than 16).
int md5Matches(const void* data, size_t length, const void* expected, size_t expectedSize);
