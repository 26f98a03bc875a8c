#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlat::text {

// zlib streams (RFC 1950: deflate, window bits 15, memory level 8, default
// strategy), the format of the wire's parameter and data blocks and of the
// query diagnostics. Byte strings in and out.

inline constexpr int kWireCompressionLevel = 9;

// Output cap for inflating when the caller gives none. A peer decides what a
// stream expands to, so inflating is always bounded; record-set blocks are
// about 24 KB of text, but a single row with a large binary object can make
// one block much larger.
inline constexpr std::size_t kDefaultMaxInflated = 64u * 1024 * 1024;

// Compresses bytes into one complete zlib stream. Throws TextError only when
// zlib itself fails (out of memory).
std::string zlibCompress(std::string_view bytes, int level = kWireCompressionLevel);

// Inflates one complete zlib stream. Throws TextError when the stream is
// corrupt (bad header, bad data, bad checksum), ends early, is followed by
// further bytes, or would inflate to more than maxOutput bytes; memory use is
// bounded by maxOutput whatever the input claims.
std::string zlibDecompress(std::string_view stream, std::size_t maxOutput = kDefaultMaxInflated);

// The zlib stream's checksum (Adler-32) of bytes, continuing from adler (1
// to start): the same value as zlib's adler32(), several times faster where
// the processor has SSE2.
uint32_t adler32(uint32_t adler, std::string_view bytes);

}  // namespace vorlat::text
