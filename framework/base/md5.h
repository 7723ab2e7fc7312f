// MD5 message digest (RFC 1321). Protected records carry it; nothing here is a security
// boundary on its own: the digest only tells a damaged record from an intact one.
#pragma once

#include <cstddef>
#include <cstdint>

class Md5Context {
 public:
  static constexpr size_t kDigestSize = 16;

  Md5Context();
  void update(const void* data, size_t length);
  // Writes the 16 digest bytes in MD5's standard output order. The context is spent after it.
  void finish(uint8_t digest[kDigestSize]);

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bitCount_ = 0;
  uint8_t buffer_[64];
};
