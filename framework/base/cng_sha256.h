// SHA-256 through the CNG provider "SHA256" (bcrypt.dll): the digest length from the provider's
// "HashDigestLength" property, no hash object buffer supplied, no secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tessel {

// False (digest cleared) when any step of the provider fails.
bool cngSha256(const void* data, size_t length, std::vector<uint8_t>& digest);

}  // namespace Tessel
