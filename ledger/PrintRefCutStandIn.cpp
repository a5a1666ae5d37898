/*
 * Cuts a delivered name just before its print reference, or failing that before its last time
 * mark, so the mark itself is not part of the result.
 */
#include "ledger/PrintRefCutStandIn.h"

#include <cctype>

#include "ledger/PrintIdentity.h"

namespace {

constexpr size_t kStartStampMinDigits = 6;

bool DigitsFollow(const std::string& text, size_t from, size_t count) {
    if (text.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

} // namespace

std::string CutAtPrintRef(const std::string& name) {
    const std::string token = FindPrintRef(name);
    if (!token.empty()) return name.substr(0, name.find(token));
    // At p == 0 the search must end, since p - 1 would wrap and start again from the back.
    for (size_t p = name.rfind("-t"); p != std::string::npos; p = p == 0 ? std::string::npos : name.rfind("-t", p - 1)) {
        if (DigitsFollow(name, p + 2, kStartStampMinDigits)) return name.substr(0, p);
    }
    return {};
}
