#pragma once
// A fixed-size array whose values live on the heap only once something may
// write them; until then every value reads as T{}. Most layers and events
// carry curves they never use, and a project holds tens of thousands of them.
//
// Reading through a const reference never allocates (it sees a shared array
// of defaults). Any non-const access (operator[], data(), begin()) stores the
// values first, so code that must not allocate reads through const only.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

template <typename T, size_t N>
class LazyArray {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using Values = std::array<T, N>;

    LazyArray() noexcept = default;
    LazyArray(const LazyArray& other) : values_(other.values_ ? std::make_unique<Values>(*other.values_) : nullptr) {}
    LazyArray(LazyArray&&) noexcept = default;
    LazyArray& operator=(const LazyArray& other) {
        if (this == &other) return *this;
        if (!other.values_) values_.reset();
        else if (values_) *values_ = *other.values_;
        else values_ = std::make_unique<Values>(*other.values_);
        return *this;
    }
    LazyArray& operator=(LazyArray&&) noexcept = default;
    LazyArray& operator=(const Values& values) {
        if (values_) *values_ = values;
        else if (values != Defaults()) values_ = std::make_unique<Values>(values);
        return *this;
    }

    static constexpr size_t size() { return N; }
    // Whether the values are stored (they may still all be T{}).
    bool Stored() const { return values_ != nullptr; }
    // Back to all T{}, giving the storage back.
    void Reset() { values_.reset(); }

    const T& operator[](size_t i) const { return View()[i]; }
    const T* data() const { return View().data(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + N; }
    const Values& View() const { return values_ ? *values_ : Defaults(); }
    operator const Values&() const { return View(); }

    T& operator[](size_t i) { return Store()[i]; }
    T* data() { return Store().data(); }
    T* begin() { return data(); }
    T* end() { return data() + N; }

    void fill(const T& value) {
        if (values_) values_->fill(value);
        else if (!(value == T{})) Store().fill(value);
    }

    friend bool operator==(const LazyArray& a, const LazyArray& b) { return a.View() == b.View(); }
    friend bool operator!=(const LazyArray& a, const LazyArray& b) { return !(a == b); }

private:
    static const Values& Defaults() { return kDefaults; }
    static inline const Values kDefaults{};
    Values& Store() {
        if (!values_) values_ = std::make_unique<Values>();
        return *values_;
    }

    std::unique_ptr<Values> values_;
};
