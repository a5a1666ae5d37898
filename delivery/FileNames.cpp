/*
 * Turns user text into file names Windows accepts and keeps the names of one target apart.
 * Cleaning works on the text alone, while uniqueness rests on a set or counter the caller keeps
 * for the whole target. Both must see each name in turn, since every name given changes what the
 * next may be.
 */
#include "delivery/FileNames.h"

#include <cstring>

#include "core/TextUtil.h"

namespace {
constexpr std::string_view kEmptyFileName = "_";
constexpr std::string_view kEmptyClipName = "clip";

// The control-byte test comes first because strchr would also match a zero byte, at the
// terminator.
bool IsRefusedFileNameByte(unsigned char c) { return c < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr; }

size_t TrimmedDotsAndSpaces(std::string_view text) {
    size_t n = text.size();
    while (n > 0 && (text[n - 1] == '.' || text[n - 1] == ' ')) --n;
    return n;
}

bool IsReservedDeviceName(std::string_view stem) {
    std::string upper(stem);
    for (char& c : upper) c = ToUpperAscii(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}
}  // namespace

std::string StripForbiddenNameBytes(std::string_view text) {
    std::string out;
    // Control bytes pass through here, unlike in SanitizeFileName, which replaces them.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || !IsRefusedFileNameByte(static_cast<unsigned char>(c)))
            out.push_back(c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string SanitizeFileName(std::string_view text, size_t limit) {
    std::string out(text);
    for (char& c : out)
        if (IsRefusedFileNameByte(static_cast<unsigned char>(c))) c = '_';
    // The cut comes before the trim, since cutting can leave a dot or space at the end.
    out.resize(Utf8CutLength(out, limit == 0 ? 1 : limit));
    out.resize(TrimmedDotsAndSpaces(out));
    if (out.empty()) return std::string(kEmptyFileName);
    // Windows reserves device names even with an extension, so only the part before the first dot
    // is tested: "nul.wav" becomes "nul_.wav".
    const size_t dot = out.find('.');
    const std::string_view stem = std::string_view(out).substr(0, dot);
    if (IsReservedDeviceName(stem.substr(0, TrimmedDotsAndSpaces(stem))))
        out.insert(dot == std::string::npos ? out.size() : dot, "_");
    return out;
}

std::string UniqueFileName(FileNameSet& names, std::string_view name) {
    std::string candidate(name);
    for (int n = 2; names.count(ToLowerCopy(candidate)) != 0; ++n) candidate = std::string(name) + " " + std::to_string(n);
    names.insert(ToLowerCopy(candidate));
    return candidate;
}

std::string NextClipName(ClipNameCounter& counter, std::string_view layerName) {
    const std::string name = SanitizeFileName(layerName.empty() ? kEmptyClipName : layerName, kDeliveryNamePartLimit);
    // The count is held by reference, so numbers skipped below stay used. Layers "A", "A_2", "A"
    // give "A", "A_2", "A_3", and the next "A" starts at 4.
    int& count = counter.requests[name];
    ++count;
    std::string candidate = count == 1 ? name : name + "_" + std::to_string(count);
    while (counter.given.count(candidate) != 0) candidate = name + "_" + std::to_string(++count);
    counter.given.insert(candidate);
    return candidate;
}

std::string AppendPrintRef(bool printRefsInNames, std::string_view name, std::string_view printToken) {
    std::string out(name);
    if (printRefsInNames) out.append(" ").append(printToken);
    return out;
}
