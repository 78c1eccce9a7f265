// The inputs' SHA-256, through OpenSSL's EVP interface (the low-level SHA256_*
// calls are deprecated in OpenSSL 3).
#include <openssl/evp.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <system_error>

#include "input/scan.h"

namespace inputscan {

namespace {

void startCheck(ByteDigest& digest, std::uint64_t seed) {
  digest.check = {XXH3_createState(), [](XXH3_state_t* state) { XXH3_freeState(state); }};
  if (digest.check == nullptr || XXH3_128bits_reset_withSeed(digest.check.get(), seed) != XXH_OK) {
    throw std::bad_alloc();
  }
  digest.seed = seed;
}

}  // namespace

ByteDigest startDigest() {
  ByteDigest digest;
  digest.context = {EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  if (digest.context == nullptr ||
      EVP_DigestInit_ex(digest.context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  std::random_device entropy;
  startCheck(digest, (std::uint64_t{entropy()} << 32) | entropy());
  return digest;
}

ByteDigest startPassCheck(const InputDigest& firstPass) {
  ByteDigest digest;
  startCheck(digest, firstPass.checkSeed);
  return digest;
}

void addBytes(ByteDigest& digest, std::string_view bytes) {
  if (digest.context != nullptr) EVP_DigestUpdate(digest.context.get(), bytes.data(), bytes.size());
  XXH3_128bits_update(digest.check.get(), bytes.data(), bytes.size());
  digest.bytes += bytes.size();
}

bool sameBytes(const InputDigest& pass, const InputDigest& firstPass) {
  return pass.bytes == firstPass.bytes && pass.checkSeed == firstPass.checkSeed &&
         pass.check == firstPass.check;
}

InputDigest finishDigest(ByteDigest& digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  InputDigest result;
  result.bytes = digest.bytes;
  const XXH128_hash_t check = XXH3_128bits_digest(digest.check.get());
  result.checkSeed = digest.seed;
  result.check = {check.high64, check.low64};
  if (digest.context == nullptr) return result;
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
