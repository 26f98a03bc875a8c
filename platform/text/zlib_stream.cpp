/*
 * Compresses and expands whole in-memory buffers as zlib streams, and computes Adler-32 checksums.
 * Both stream functions loop over pieces and set zlib's pointers anew from the consumed and
 * produced offsets on each pass, because growing the output string can move it. Once
 * initialisation has succeeded, a guard object frees zlib's state on return and on throw alike.
 * Expansion is bounded by the caller's limit and succeeds only if the stream ends exactly where
 * the input does.
 */
#include "platform/text/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/text_error.h"

namespace vorlat::text {
namespace {

// The largest window, 32 KB; a positive value also selects the zlib header and trailer. Expansion
// uses it too, and a smaller value would refuse streams made with a larger window.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
// zlib counts in uInt; feed and drain large buffers in pieces below that.
constexpr std::size_t kMaxChunk = 1u << 30;

std::string zlibMessage(const z_stream& zs, int code) {
    if (zs.msg) return zs.msg;
    switch (code) {
        case Z_MEM_ERROR:
            return "out of memory";
        case Z_DATA_ERROR:
            return "corrupt data";
        case Z_STREAM_ERROR:
            return "invalid stream state";
        case Z_BUF_ERROR:
            return "no progress possible";
        default:
            return "error " + std::to_string(code);
    }
}

// Create it only after a successful init: the throw for a failed one comes earlier, so deflateEnd
// is not run on a state that was never set up.
struct DeflateGuard {
    z_stream* zs;
    ~DeflateGuard() { deflateEnd(zs); }
};
struct InflateGuard {
    z_stream* zs;
    ~InflateGuard() { inflateEnd(zs); }
};

}  // namespace

// The level goes to zlib unchecked; one that zlib rejects comes back as a TextError from the init
// check.
std::string zlibCompress(std::string_view bytes, int level) {
    z_stream zs{};
    int rc = deflateInit2(&zs, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw TextError("zlib compress: " + zlibMessage(zs, rc));
    DeflateGuard guard{&zs};

    std::string out;
    // Sized for the first piece only. Longer input relies on the doubling in the loop.
    out.resize(deflateBound(&zs, static_cast<uLong>(std::min(bytes.size(), kMaxChunk))) + 16);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    for (;;) {
        const std::size_t inChunk = std::min(bytes.size() - consumed, kMaxChunk);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
        zs.avail_in = static_cast<uInt>(inChunk);
        // Z_FINISH may be given only when this pass offers all the remaining input, and must then
        // be repeated until Z_STREAM_END. The test stays true on later passes, so that holds.
        const bool last = consumed + inChunk == bytes.size();
        if (produced == out.size()) out.resize(out.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
        const uInt availOut = zs.avail_out;
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw TextError("zlib compress: " + zlibMessage(zs, rc));
        // zlib lowers the avail counters as it works, so the differences are the bytes written and
        // read in this pass.
        produced += availOut - zs.avail_out;
        consumed += inChunk - zs.avail_in;
        if (rc == Z_STREAM_END) break;
    }
    out.resize(produced);
    return out;
}

std::string zlibDecompress(std::string_view stream, std::size_t maxOutput) {
    if (stream.empty()) throw TextError("zlib stream is empty");
    z_stream zs{};
    int rc = inflateInit2(&zs, kWindowBits);
    if (rc != Z_OK) throw TextError("zlib decompress: " + zlibMessage(zs, rc));
    InflateGuard guard{&zs};

    std::string out;
    // A guess from the input size; growth is capped by maxOutput, so a small
    // hostile stream cannot make us reserve much.
    out.resize(std::min(maxOutput, std::max<std::size_t>(stream.size() * 4, 256)));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    for (;;) {
        // With maxOutput 0 the string starts empty and the first pass already goes to the probe.
        if (produced == out.size()) {
            if (out.size() >= maxOutput) {
                // The output is full: inflate one more byte into a scratch
                // buffer to tell "exactly maxOutput" from "more".
                unsigned char probe;
                zs.next_out = &probe;
                zs.avail_out = 1;
                zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + consumed));
                const std::size_t inChunk = std::min(stream.size() - consumed, kMaxChunk);
                zs.avail_in = static_cast<uInt>(inChunk);
                rc = inflate(&zs, Z_NO_FLUSH);
                consumed += inChunk - zs.avail_in;
                // The stream ended without using the probe byte, so the output is exactly
                // maxOutput long.
                if (rc == Z_STREAM_END && zs.avail_out == 1) break;
                if (zs.avail_out == 0) {
                    throw TextError("zlib stream inflates to more than " +
                                    std::to_string(maxOutput) + " bytes");
                }
                // Neither a byte nor the end came out, for instance because the trailer is still
                // incomplete. Remaining input gets another pass.
                if (rc == Z_OK || rc == Z_BUF_ERROR) {
                    if (consumed == stream.size()) throw TextError("zlib stream is truncated");
                    continue;
                }
                throw TextError("zlib decompress: " + zlibMessage(zs, rc));
            }
            // Doubles up to the limit: a 100-byte stream with maxOutput 1000 gets 400, then 800,
            // then 1000 bytes.
            out.resize(std::min(maxOutput, out.size() * 2));
        }
        const std::size_t inChunk = std::min(stream.size() - consumed, kMaxChunk);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + consumed));
        zs.avail_in = static_cast<uInt>(inChunk);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
        const uInt availOut = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += availOut - zs.avail_out;
        consumed += inChunk - zs.avail_in;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_NEED_DICT) throw TextError("zlib stream needs a preset dictionary");
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            throw TextError("corrupt zlib stream: " + zlibMessage(zs, rc));
        }
        // Z_OK or Z_BUF_ERROR: no end yet. Without more input that is a
        // truncated stream; with output room left zlib would have gone on.
        if (consumed == stream.size() && produced < out.size()) {
            throw TextError("zlib stream is truncated");
        }
    }
    // Both ways out of the loop arrive here; inflate leaves whatever follows the trailer unread,
    // so it shows up as a difference.
    if (consumed != stream.size()) {
        throw TextError("zlib stream is followed by " + std::to_string(stream.size() - consumed) +
                        " unexpected bytes");
    }
    out.resize(produced);
    return out;
}

// Continues a running checksum: start with 1 and pass each result on to the next block. For "a"
// from 1, the low sum is 1 + 97 = 98 and the high sum 0 + 98 = 98, giving 0x00620062. Empty input
// returns adler unchanged.
uint32_t adler32(uint32_t adler, std::string_view bytes) {
    constexpr uint32_t kBase = 65521;
    // The most bytes whose sums cannot overflow 32 bits before reducing.
    constexpr std::size_t kNmax = 5552;
    uint64_t a = adler & 0xFFFF;
    uint64_t b = adler >> 16;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: a gains their sum; b gains 16 times a before
    // them plus each byte weighted by how many sums it still enters (16..1).
    const __m128i cero = _mm_setzero_si128();
    const __m128i pesosPrimeros = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i pesosUltimos = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const auto suma = [](__m128i v) {
        // Adds the four lanes in 64 bits. The byte sums fill only two of them and the other two
        // are zero, so one helper serves all three accumulators.
        alignas(16) uint32_t l[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
        return uint64_t{l[0]} + l[1] + l[2] + l[3];
    };
    while (n >= 16) {
        // At most 5552 / 16 = 347 vectors per round, few enough that no 32-bit lane overflows.
        const std::size_t vectores = std::min(n, kNmax) / 16;
        __m128i sumas = cero;    // byte sums so far
        __m128i previas = cero;  // the byte sums before each vector, added up
        __m128i ponderadas = cero;
        for (std::size_t i = 0; i < vectores; ++i, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Must come before sumas takes in this vector, since it collects only the sums of
            // earlier ones.
            previas = _mm_add_epi32(previas, sumas);
            // The absolute difference from zero is the byte itself, so this adds up the bytes
            // eight at a time.
            sumas = _mm_add_epi32(sumas, _mm_sad_epu8(v, cero));
            ponderadas = _mm_add_epi32(ponderadas,
                                       _mm_madd_epi16(_mm_unpacklo_epi8(v, cero), pesosPrimeros));
            ponderadas =
                _mm_add_epi32(ponderadas, _mm_madd_epi16(_mm_unpackhi_epi8(v, cero), pesosUltimos));
        }
        n -= vectores * 16;
        // b is updated first because it needs a as it was before the block: that value enters b
        // once for each of the 16 * vectores bytes.
        b = (b + 16 * vectores * a + 16 * suma(previas) + suma(ponderadas)) % kBase;
        a = (a + suma(sumas)) % kBase;
    }
#endif
    // Handles the last 0 to 15 bytes after the vector loop, or the whole input when SSE2 is not
    // available.
    while (n > 0) {
        const std::size_t trozo = std::min(n, kNmax);
        for (std::size_t i = 0; i < trozo; ++i) {
            a += p[i];
            b += a;
        }
        p += trozo;
        n -= trozo;
        a %= kBase;
        b %= kBase;
    }
    return static_cast<uint32_t>((b << 16) | a);
}

}  // namespace vorlat::text
