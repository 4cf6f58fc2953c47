/*
 * Encodes bytes as standard Base64 with '=' padding, into one string sized from the input length.
 * Empty input, and input of kBase64MaxInput bytes or more, gives an empty string.
 */
#include "kbase64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Encodes straight into the result, sized once: no work buffer, and no
// capacity check per character.
std::string kbase64_encode(const char* data, size_t len) {
  if (len == 0 || len >= kBase64MaxInput) return std::string();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  // Filled with '=' first so a short tail keeps its padding: len 4 gives 8 characters, and the
  // last two stay '='.
  std::string out((len + 2) / 3 * 4, '=');
  char* p = &out[0];
  size_t i = 0;
  for (; i + 3 <= len; i += 3, p += 4) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 0x3F];
    p[2] = kAlphabet[(v >> 6) & 0x3F];
    p[3] = kAlphabet[v & 0x3F];
  }
  if (i < len) {
    unsigned v = in[i] << 16;
    if (i + 1 < len) v |= in[i + 1] << 8;
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 0x3F];
    if (i + 1 < len) p[2] = kAlphabet[(v >> 6) & 0x3F];
  }
  return out;
}
