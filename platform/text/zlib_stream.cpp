#include "platform/text/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "platform/text/text_error.h"

namespace vorlat::text {
namespace {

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

struct DeflateGuard {
    z_stream* zs;
    ~DeflateGuard() { deflateEnd(zs); }
};
struct InflateGuard {
    z_stream* zs;
    ~InflateGuard() { inflateEnd(zs); }
};

}  // namespace

std::string zlibCompress(std::string_view bytes, int level) {
    z_stream zs{};
    int rc = deflateInit2(&zs, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw TextError("zlib compress: " + zlibMessage(zs, rc));
    DeflateGuard guard{&zs};

    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(std::min(bytes.size(), kMaxChunk))) + 16);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    for (;;) {
        const std::size_t inChunk = std::min(bytes.size() - consumed, kMaxChunk);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
        zs.avail_in = static_cast<uInt>(inChunk);
        const bool last = consumed + inChunk == bytes.size();
        if (produced == out.size()) out.resize(out.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
        const uInt availOut = zs.avail_out;
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw TextError("zlib compress: " + zlibMessage(zs, rc));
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
                if (rc == Z_STREAM_END && zs.avail_out == 1) break;
                if (zs.avail_out == 0) {
                    throw TextError("zlib stream inflates to more than " +
                                    std::to_string(maxOutput) + " bytes");
                }
                if (rc == Z_OK || rc == Z_BUF_ERROR) {
                    if (consumed == stream.size()) throw TextError("zlib stream is truncated");
                    continue;
                }
                throw TextError("zlib decompress: " + zlibMessage(zs, rc));
            }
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
    if (consumed != stream.size()) {
        throw TextError("zlib stream is followed by " + std::to_string(stream.size() - consumed) +
                        " unexpected bytes");
    }
    out.resize(produced);
    return out;
}

}  // namespace vorlat::text
