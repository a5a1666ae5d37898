#include "project/ProjectJson.h"

namespace ProjectJson {

namespace {
template <typename T>
void WriteArray(JsonWriter& w, std::string_view key, const T* values, int count, int precision) {
    w.Key(key);
    w.BeginArray();
    std::string number;
    for (int i = 0; i < count; ++i) {
        number.clear();
        AppendJsonNumber(number, static_cast<double>(values[i]), precision);
        w.Element(number);
    }
    w.EndArray();
}
} // namespace

void BeginInlineObject(JsonWriter& w) {
    w.ElementPrefix();
    w.out.append("{ ", 2);
    w.needComma = false;
}

void EndInlineObject(JsonWriter& w) {
    w.out.append(" }", 2);
    w.needComma = true;
}

void WriteNumberArray(JsonWriter& w, std::string_view key, const float* values, int count, int precision) {
    WriteArray(w, key, values, count, precision);
}

void WriteNumberArray(JsonWriter& w, std::string_view key, const int32_t* values, int count, int precision) {
    WriteArray(w, key, values, count, precision);
}

} // namespace ProjectJson
