#include "kpub/kmd5.h"

#include <openssl/evp.h>

#include <memory>

namespace KPub {

namespace {

// EVP_Digest with EVP_md5() looks the algorithm up and allocates a context
// at every call, which cost more than hashing a URL; the algorithm is
// fetched once per process and each thread keeps one context.
const EVP_MD* Md5() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  static const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (fetched != nullptr) return fetched;
#endif
  return EVP_md5();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* ThreadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  return ctx.get();
}

}  // namespace

std::string Md5Hex(const void* data, size_t len) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = ThreadContext();
  const bool done = ctx != nullptr && EVP_DigestInit_ex(ctx, Md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, data, len) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &n) == 1;
  if (!done) EVP_Digest(data, len, digest, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace KPub
