#pragma once
// Every delivered file is a print with 128 random bits of identity, shown in
// three forms: the ledger's record name, the broadcast originator reference,
// and a short token that travels in file names and coding history.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kPrintIdentityBytes = 16;
constexpr size_t kPrintIdChars = 32;
constexpr size_t kPrintRefBase32Chars = 26;  // all 128 bits
constexpr size_t kPrintTokenBytes = 5;
constexpr size_t kPrintTokenBase32Chars = 8;  // the first 40 bits
inline constexpr const char* kPrintRefPrefix = "QX";
inline constexpr const char* kPrintTokenPrefix = "~QX";

struct PrintIdentity {
    std::string printId;     // 32 lowercase hex digits
    std::string printRef;    // "QX" + 26 base-32 characters: the originator reference
    std::string printToken;  // "~QX" + 8 base-32 characters: file names and coding history
};

// Valid when printId has exactly 32 characters; files without a valid
// identity are not prints.
bool IsValidPrintIdentity(const PrintIdentity& identity);

// The identity of 16 given bytes.
PrintIdentity MakePrintIdentity(const uint8_t (&bytes)[kPrintIdentityBytes]);
// A new identity from the system's cryptographic generator.
PrintIdentity NewPrintIdentity();

// charCount characters of the Crockford alphabet, 5 bits each from the
// bytes' bit stream (most significant first); bits past the end read as 0.
std::string EncodeCrockfordBase32(const uint8_t* bytes, size_t byteCount, size_t charCount);

// The first print token ("~QX" + 8 base-32 characters, letters in either
// case) in text, as it stands there; empty when there is none.
std::string FindPrintRef(const std::string& text);

// The print token recorded in a sound file's broadcast extension: from the
// originator reference, else found in the coding history; empty without.
std::string ParsePrintId(const std::string& path);

// A hash of the decoded samples, frame count and channel count, which
// survives re-wrapping and re-tagging; 0 when the file cannot be read or
// holds no samples.
uint64_t PcmHash(const std::string& path);
