#include "kpub/kmd5.h"

// The one-shot MD5() is deprecated in favour of the EVP interface, but EVP
// dispatches through a provider and allocates per digest, which cost several
// times the hash of a URL on the record path; MD5() hashes in place.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace KPub {

std::string Md5Hex(const void* data, size_t len) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(static_cast<const unsigned char*>(data), len, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out(2 * MD5_DIGEST_LENGTH, '\0');
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace KPub
