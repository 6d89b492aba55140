/*
 * Serves embedded front-end files by finding an entry by exact key and decoding its Brotli stream
 * through a streaming decoder owned for the length of one call, in fixed-size pieces of input and
 * output.
 */
#include "record/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tolmi::record {
namespace {

constexpr std::size_t kPieceSize = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(compressed.size());
  std::array<std::uint8_t, kPieceSize> piece{};
  std::size_t fed = 0;
  const std::uint8_t* next_in = nullptr;
  std::size_t available_in = 0;
  for (;;) {
    // Input is handed over in pieces of at most kPieceSize bytes, and a new piece only once the
    // decoder has consumed the previous one; a 10000-byte stream is fed as 4096, 4096 and 1808.
    if (available_in == 0 && fed < compressed.size()) {
      available_in = std::min(kPieceSize, compressed.size() - fed);
      next_in = compressed.data() + fed;
      fed += available_in;
    }
    std::uint8_t* next_out = piece.data();
    std::size_t available_out = piece.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Whatever the call wrote into piece is appended before the result is inspected, so output
    // produced together with SUCCESS is kept.
    bytes.insert(bytes.end(), piece.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return bytes;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Wanting more input after every byte has been fed means the stream ended early, so
        // nothing is returned rather than partial bytes.
        if (available_in == 0 && fed == compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::lookup_asset(std::string_view path) const {
  // Linear search; with duplicate keys the first entry in table order wins.
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [path](const AssetEntry& e) { return e.path == path; });
  if (entry == entries_.end()) return std::nullopt;
  return decompress(entry->compressed);
}

}  // namespace tolmi::record
