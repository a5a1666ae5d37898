/*
 * Makes print identities, finds them again in text and broadcast data, and hashes decoded audio.
 * MakePrintIdentity writes the same 16 bytes as hex, reference and token. Reference and token
 * encode one bit stream from its start, so the token's eight characters are also the first eight
 * of the reference; ParsePrintId relies on this to rebuild a token.
 */
#include "ledger/PrintIdentity.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <sndfile.h>

#include "core/Hash.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"

namespace {

// Exactly 32 characters, so any 5-bit value is a valid position.
constexpr const char kCrockfordAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kCodingHistoryReadChars = 256;
constexpr size_t kOriginatorReferenceChars = 32;
// The sample hash's own starting value: every stored pcmHash depends on it,
// so it never changes.
constexpr uint64_t kPcmHashOffsetBasis = 0x51a7e0b5c2d94f13ULL;
constexpr int kPcmHashChunkSamples = 65536;

bool IsCrockfordChar(char c) {
    char upper = char(std::toupper(static_cast<unsigned char>(c)));
    // strchr also finds the terminating zero, hence the separate test for it.
    return upper != '\0' && std::strchr(kCrockfordAlphabet, upper) != nullptr;
}

uint64_t HashLittleEndian(uint64_t h, uint64_t value, int byteCount) {
    // Room for 8 bytes, the largest byteCount allowed. The fixed byte order gives the same hash on
    // every machine.
    uint8_t bytes[8];
    PutLE(bytes, value, byteCount);
    return HashBytesFnv1a(h, bytes, size_t(byteCount));
}

} // namespace

bool IsValidPrintIdentity(const PrintIdentity& identity) { return identity.printId.size() == kPrintIdChars; }

std::string EncodeCrockfordBase32(const uint8_t* bytes, size_t byteCount, size_t charCount) {
    std::string out(charCount, '0');
    for (size_t i = 0; i < charCount; ++i) {
        unsigned value = 0;
        // Bytes FF 00 give 11111 and then 11100, values 31 and 28, written "ZW".
        for (size_t bit = 5 * i; bit < 5 * i + 5; ++bit) {
            size_t byte = bit / 8;
            // The 26 characters of a reference need 130 bits but 16 bytes hold 128, so its last
            // character ends in two zero bits.
            unsigned b = byte < byteCount ? (bytes[byte] >> (7 - bit % 8)) & 1u : 0u;
            value = (value << 1) | b;
        }
        out[i] = kCrockfordAlphabet[value];
    }
    return out;
}

PrintIdentity MakePrintIdentity(const uint8_t (&bytes)[kPrintIdentityBytes]) {
    PrintIdentity id;
    id.printId.reserve(kPrintIdChars);
    for (uint8_t b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", unsigned(b));
        id.printId += hex;
    }
    id.printRef = kPrintRefPrefix + EncodeCrockfordBase32(bytes, kPrintIdentityBytes, kPrintRefBase32Chars);
    id.printToken = kPrintTokenPrefix + EncodeCrockfordBase32(bytes, kPrintTokenBytes, kPrintTokenBase32Chars);
    return id;
}

PrintIdentity NewPrintIdentity() {
    uint8_t bytes[kPrintIdentityBytes] = {};
    if (!SystemRandom(bytes, sizeof(bytes))) {
        // Never expected; an identity must still be unique, so fall back to
        // the per-call varying value rather than a fixed one.
        for (size_t i = 0; i < sizeof(bytes); i += 4) {
            uint32_t v = MakeRandomSeed();
            std::memcpy(bytes + i, &v, 4);
        }
    }
    return MakePrintIdentity(bytes);
}

std::string FindPrintRef(const std::string& text) {
    const size_t prefixLen = std::strlen(kPrintTokenPrefix);
    const size_t tokenLen = prefixLen + kPrintTokenBase32Chars;
    for (size_t p = text.find(kPrintTokenPrefix); p != std::string::npos; p = text.find(kPrintTokenPrefix, p + 1)) {
        // Later matches would have even less text after them, so the search can end here.
        if (text.size() < p + tokenLen) return {};
        bool all = true;
        // A prefix followed by a wrong character is passed over, and the search resumes one
        // character on, so a real token further along is still found.
        for (size_t i = p + prefixLen; i < p + tokenLen && all; ++i) all = IsCrockfordChar(text[i]);
        if (all) return text.substr(p, tokenLen);
    }
    return {};
}

std::string ParsePrintId(const std::string& path) {
    SoundReader reader;
    if (!OpenSoundReader(path, reader)) return {};
    // Room for 256 characters of coding history.
    std::vector<char> buffer(sizeof(SF_BROADCAST_INFO) + kCodingHistoryReadChars, 0);
    auto* bext = reinterpret_cast<SF_BROADCAST_INFO*>(buffer.data());
    bool has = sf_command(reader.handle, SFC_GET_BROADCAST_INFO, bext, int(buffer.size())) == SF_TRUE;
    reader.Close();
    if (!has) return {};
    // The field has a fixed width and may be full without a terminator, so its length is bounded.
    std::string reference(bext->originator_reference,
                          strnlen(bext->originator_reference, kOriginatorReferenceChars));
    const size_t refPrefixLen = std::strlen(kPrintRefPrefix);
    if (reference.size() >= refPrefixLen + kPrintTokenBase32Chars && reference.compare(0, refPrefixLen, kPrintRefPrefix) == 0) {
        // A reference starting "QX7K3M9PQR" gives the token "~QX7K3M9PQR".
        return kPrintTokenPrefix + reference.substr(refPrefixLen, kPrintTokenBase32Chars);
    }
    // The history is cut at the shortest of its recorded size, the read limit, the space left in
    // the buffer and the first zero byte.
    size_t historyMax = std::min<size_t>(kCodingHistoryReadChars, bext->coding_history_size);
    const char* history = bext->coding_history;
    size_t room = buffer.size() - size_t(history - buffer.data());
    std::string codingHistory(history, strnlen(history, std::min(historyMax, room)));
    return FindPrintRef(codingHistory);
}

uint64_t PcmHash(const std::string& path) {
    SoundReader reader;
    if (!OpenSoundReader(path, reader)) return 0;
    const int channels = reader.info.channels;
    if (channels <= 0 || reader.info.frames <= 0) return 0;
    // Stereo reads 32769 frames at a time; the added 1 keeps the chunk above zero frames for any
    // channel count.
    const sf_count_t chunkFrames = kPcmHashChunkSamples / channels + 1;
    std::vector<int32_t> chunk(size_t(chunkFrames) * size_t(channels));
    uint64_t h = kPcmHashOffsetBasis;
    uint64_t totalFrames = 0;
    for (;;) {
        // libsndfile delivers whole frames as 32-bit integers whatever the stored sample format,
        // so the hash covers these values and not the file's bytes.
        sf_count_t got = sf_readf_int(reader.handle, chunk.data(), chunkFrames);
        if (got <= 0) break;
        const size_t samples = size_t(got) * size_t(channels);
        if constexpr (std::endian::native == std::endian::little) {
            // The samples' own bytes are already in the order hashed.
            h = HashBytesFnv1a(h, chunk.data(), samples * sizeof(int32_t));
        } else {
            for (size_t i = 0; i < samples; ++i) h = HashLittleEndian(h, uint32_t(chunk[i]), 4);
        }
        totalFrames += uint64_t(got);
    }
    reader.Close();
    if (totalFrames == 0) return 0;
    // Without the counts, four mono frames and two stereo frames holding the same samples would
    // hash alike.
    h = HashLittleEndian(h, totalFrames, 8);
    h = HashLittleEndian(h, uint32_t(channels), 4);
    // 0 is reserved for "no hash", so a real result of 0 is moved to 1.
    return h == 0 ? 1 : h;
}
