// The inputs' SHA-256, through OpenSSL's EVP interface (the low-level SHA256_*
// calls are deprecated in OpenSSL 3).
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "input/scan.h"

namespace inputscan {

ByteDigest startDigest() {
  ByteDigest digest;
  digest.context = {EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  if (digest.context == nullptr ||
      EVP_DigestInit_ex(digest.context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return digest;
}

void addBytes(ByteDigest& digest, std::string_view bytes) {
  EVP_DigestUpdate(digest.context.get(), bytes.data(), bytes.size());
  digest.bytes += bytes.size();
}

InputDigest finishDigest(ByteDigest& digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  InputDigest result;
  result.bytes = digest.bytes;
  if (EVP_DigestFinal_ex(digest.context.get(), value, &length) != 1) return result;
  constexpr char HEX[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    result.sha256 += HEX[value[i] >> 4];
    result.sha256 += HEX[value[i] & 0x0f];
  }
  return result;
}

}  // namespace inputscan

InputDigest digestFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::string chunk(inputscan::CHUNK_BYTES, '\0');
  inputscan::ByteDigest digest = inputscan::startDigest();
  const bool read = inputscan::forEachChunk(in.rdbuf(), chunk, [&](std::string_view bytes) {
    addBytes(digest, bytes);
    return inputscan::Scan::more;
  });
  if (!in.is_open() || !read) return {};
  return inputscan::finishDigest(digest);
}
