#include "ledger/PrintRefCut.h"

#include <cstring>

#include "core/TextUtil.h"
#include "ledger/PrintIdentity.h"

namespace {

constexpr size_t kStartStampMinDigits = 6;
constexpr const char* kStartStampMark = "-t";

size_t DigitsAt(const std::string& text, size_t from) {
    size_t end = from;
    while (end < text.size() && IsDigitAscii(text[end])) ++end;
    return end - from;
}

} // namespace

std::string CutAtPrintRef(const std::string& name) {
    // A time mark wins wherever it stands; the last one that qualifies.
    size_t cut = std::string::npos;
    const size_t markLength = std::strlen(kStartStampMark);
    for (size_t p = name.find(kStartStampMark); p != std::string::npos; p = name.find(kStartStampMark, p + 1)) {
        const size_t digits = DigitsAt(name, p + markLength);
        if (digits >= kStartStampMinDigits) cut = p + markLength + digits;
    }
    if (cut != std::string::npos) return name.substr(0, cut);
    // Only the last print reference counts; its 8 characters may be any letters or digits.
    const size_t ref = name.rfind(kPrintTokenPrefix);
    if (ref == std::string::npos) return {};
    const size_t from = ref + std::strlen(kPrintTokenPrefix);
    if (name.size() < from + kPrintTokenBase32Chars) return {};
    for (size_t i = from; i < from + kPrintTokenBase32Chars; ++i)
        if (!IsAlnumAscii(name[i])) return {};
    return name.substr(0, from + kPrintTokenBase32Chars);
}
