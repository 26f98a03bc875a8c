/*
 * Turns bytes into base64 text and back. Both public decoders run the same table-driven routine,
 * which hands back a message instead of throwing; one turns a non-empty message into TextError,
 * the other into std::nullopt. The encoder and the decode table are built on the same alphabet
 * string, so the two directions stay consistent.
 */
#include "platform/text/base64.h"

#include <array>
#include <cstdint>

#include "platform/text/text_error.h"

namespace vorlat::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Negative, so they cannot be confused with the digit values 0 to 63 in the same table.
constexpr int kNotBase64 = -1;
constexpr int kPad = -2;
constexpr int kSkip = -3;

constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    for (auto& v : table) v = kNotBase64;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table['='] = kPad;
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    return table;
}

constexpr std::array<int, 256> kDecode = makeDecodeTable();

// Decodes into out; returns an empty string on success or the reason.
std::string decodeInto(std::string_view text, std::string& out) {
    out.clear();
    // Only a size hint: line breaks and padding make the real output shorter.
    out.reserve(text.size() / 4 * 3);
    int quad[4];
    int filled = 0;
    int padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int v = kDecode[c];
        if (v == kSkip) continue;
        if (v == kNotBase64) {
            return "invalid base64 character at position " + std::to_string(i);
        }
        // Once a '=' was seen, only another '=' gets past here. After a finished padded group even
        // that fails, because filled is back at 0 and the padding branch wants at least two
        // digits.
        if (padding > 0 && v != kPad) {
            return "base64 data after padding at position " + std::to_string(i);
        }
        if (v == kPad) {
            // Only the last one or two places of a group may be padding.
            if (filled < 2) return "misplaced base64 padding at position " + std::to_string(i);
            ++padding;
            // A zero digit completes the group, so the same shifts serve padded and full groups.
            quad[filled++] = 0;
        } else {
            quad[filled++] = v;
        }
        if (filled == 4) {
            // "TWE=" gives the digits 19, 22, 4 and 0, so n is 0x4D6100; with one padding place
            // the bytes 4D 61 ("Ma") are stored and the last is dropped. "TWF=" would leave a
            // dropped bit set and is refused below.
            const uint32_t n =
                (static_cast<uint32_t>(quad[0]) << 18) | (static_cast<uint32_t>(quad[1]) << 12) |
                (static_cast<uint32_t>(quad[2]) << 6) | static_cast<uint32_t>(quad[3]);
            out.push_back(static_cast<char>(n >> 16));
            if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
            if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
            // Canonical form: the bits that padding drops must be zero.
            if ((padding == 1 && (quad[2] & 0x03) != 0) ||
                (padding == 2 && (quad[1] & 0x0F) != 0)) {
                return "non-canonical base64 ending at position " + std::to_string(i);
            }
            filled = 0;
            if (padding > 0) padding = 3;  // nothing may follow a padded group
        }
    }
    if (filled != 0) return "truncated base64 text (length is not a multiple of 4)";
    return {};
}

}  // namespace

std::string base64Encode(std::string_view bytes, std::size_t lineLength) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, or 8 characters.
    const std::size_t encodedLength = (bytes.size() + 2) / 3 * 4;
    out.reserve(encodedLength + (lineLength ? encodedLength / lineLength * 2 : 0));
    std::size_t column = 0;
    auto put = [&](char c) {
        // The break goes in just before the next character, so the text never ends with CR LF,
        // even when the last line is exactly full.
        if (lineLength && column == lineLength) {
            out += "\r\n";
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        put(kAlphabet[n >> 18]);
        put(kAlphabet[(n >> 12) & 0x3F]);
        put(kAlphabet[(n >> 6) & 0x3F]);
        put(kAlphabet[n & 0x3F]);
    }
    // Zero, one or two bytes remain. A lone "M" (4D) becomes "TQ==": its last two bits are filled
    // up with zeros to make the second digit.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        put(kAlphabet[n >> 18]);
        put(kAlphabet[(n >> 12) & 0x3F]);
        put(rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=');
        put('=');
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    const std::string error = decodeInto(text, out);
    if (!error.empty()) throw TextError(error);
    return out;
}

std::optional<std::string> tryBase64Decode(std::string_view text) {
    std::string out;
    // Success is the empty message, so every failure in decodeInto has to return some text.
    if (!decodeInto(text, out).empty()) return std::nullopt;
    return out;
}

}  // namespace vorlat::text
