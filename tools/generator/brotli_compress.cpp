/*
 * Compresses a byte span into one Brotli stream in a single call, sizing the buffer to the
 * encoder's worst-case bound and trimming it to the bytes written.
 */
#include "brotli_compress.hpp"

#include <brotli/encode.h>

namespace tolmi::generator {

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  // The Brotli encoder API returns a zero bound when the worst-case size does not fit in size_t.
  if (out.empty()) return make_error("input too large to compress");
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, out.data())) {
    return make_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace tolmi::generator
