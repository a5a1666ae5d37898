// The program's own lenient JSON parser, and the writer on what it read.
#include "core/Json.h"
#include "fuzz/FuzzHarness.h"

namespace {

// Visits every value the way readers do, through the lookup helpers, and
// writes it out again; keyed tells whether a member name came just before.
void Walk(const JsonValue& v, JsonWriter& w, bool keyed) {
    (void)v.AsBool(false);
    (void)v.AsFloat(0.0f);
    (void)v.AsInt(0);
    if (v.IsObject()) {
        w.BeginObject();
        for (const JsonMember& m : v.members) {
            w.Key(JsonEscape(m.name));
            Walk(m.value, w, true);
        }
        (void)v.Get("name");
        w.EndObject();
        return;
    }
    if (v.IsArray()) {
        w.BeginArray();
        for (int32_t i = 0; i < v.Size(); ++i) Walk(v.At(i), w, false);
        (void)v.At(-1);
        w.EndArray();
        return;
    }
    if (!keyed) w.ElementPrefix();
    if (v.IsString()) {
        w.String(v.text);
    } else if (v.IsNumber()) {
        std::string text;
        AppendJsonNumber(text, v.number);
        w.Value(text);
    } else {
        w.Value(v.IsBool() ? (v.boolean ? "true" : "false") : "null");
    }
}

std::string Rewrite(const std::string& text) {
    JsonWriter w;
    Walk(JsonParse(text), w, false);
    return w.out;
}

} // namespace

TL_FUZZ_HARNESS(json) {
    // The parser reads up to the first NUL, like a file read into a string.
    const std::string first = Rewrite(std::string(reinterpret_cast<const char*>(data), size));
    // Bytes that are not UTF-8 are written as escapes, which read back as
    // characters: from the second writing on the text must stay the same.
    const std::string second = Rewrite(first);
    FuzzRequire(Rewrite(second) == second, "written JSON reads back to a tree that writes the same");
    return 0;
}
