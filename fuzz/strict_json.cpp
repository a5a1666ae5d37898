// The strict reader for JSON from outside the program, on a byte range.
#include "core/StrictJson.h"
#include "fuzz/FuzzHarness.h"

#include <memory>

TL_FUZZ_HARNESS(strict_json) {
    // A copy of exactly the input, so any read past its end is caught.
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(data[i]);
    JsonReader reader;
    reader.cur = bytes.get();
    reader.end = bytes.get() + size;
    JsonNode node;
    if (reader.ParseValue(node)) {
        reader.SkipBlanks();
        FuzzRequire(reader.cur <= reader.end, "the reader stops inside its range");
    }
    FuzzRequire(reader.cur >= bytes.get() && reader.cur <= reader.end, "the cursor stays inside the range");
    return 0;
}
