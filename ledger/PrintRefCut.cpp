/*
 * Reads the marks that exports leave in delivered names. CutAtPrintRef keeps a name up to the end
 * of its time mark or print reference, and TimeFromPrintName turns a closing time mark into
 * seconds.
 */
#include "ledger/PrintRefCut.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "core/CLocale.h"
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
    // Going on from p + 1 lets a later mark replace an earlier one, while one with too few digits
    // changes nothing: "A-t123456-t12" gives "A-t123456".
    for (size_t p = name.find(kStartStampMark); p != std::string::npos; p = name.find(kStartStampMark, p + 1)) {
        const size_t digits = DigitsAt(name, p + markLength);
        if (digits >= kStartStampMinDigits) cut = p + markLength + digits;
    }
    if (cut != std::string::npos) return name.substr(0, cut);
    // Only the last print reference counts; its 8 characters may be any letters or digits.
    const size_t ref = name.rfind(kPrintTokenPrefix);
    // A malformed last reference gives an empty result; an earlier one is not tried.
    if (ref == std::string::npos) return {};
    const size_t from = ref + std::strlen(kPrintTokenPrefix);
    if (name.size() < from + kPrintTokenBase32Chars) return {};
    for (size_t i = from; i < from + kPrintTokenBase32Chars; ++i)
        if (!IsAlnumAscii(name[i])) return {};
    return name.substr(0, from + kPrintTokenBase32Chars);
}

double TimeFromPrintName(const std::string& name) {
    size_t digitsFrom = name.size();
    while (digitsFrom > 0 && IsDigitAscii(name[digitsFrom - 1])) --digitsFrom;
    const size_t markLength = std::strlen(kStartStampMark);
    // The second test keeps the subtraction below from wrapping under zero when the digits start
    // at the front of the name.
    if (name.size() - digitsFrom < kStartStampMinDigits || digitsFrom < markLength) return -1.0;
    if (name.compare(digitsFrom - markLength, markLength, kStartStampMark) != 0) return -1.0;
    int64_t millis = 0;
    // Only digits are left, so a failed read is an overflow.
    if (!CLocale::ParseInt64Text(std::string_view(name).substr(digitsFrom), &millis))
        millis = std::numeric_limits<int64_t>::max();
    // "Door-t001500" holds 1500 milliseconds and gives 1.5.
    return static_cast<double>(millis) / 1000.0;
}
