#pragma once
// How the AAF writer talks to the object layer: one reference per pointer,
// released on every way out, and every result checked and logged, so that a
// call the layer refuses abandons the file instead of leaving a hole in it.
#include <cstdio>
#include <utility>

#include "aaf/sdk/AafSdk.h"

// Holds one reference to an interface and releases it when it goes.
template <typename T>
class AafRef {
public:
    AafRef() = default;
    explicit AafRef(T* p) : p_(p) {}
    ~AafRef() { Reset(); }
    AafRef(AafRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    AafRef& operator=(AafRef&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    AafRef(const AafRef&) = delete;
    AafRef& operator=(const AafRef&) = delete;

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the out parameter of a call: whatever was held is released first.
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

// True when the call succeeded; otherwise logs the call and its code.
inline bool AafOk(AAFRESULT result, const char* call) {
    if (AAFRESULT_SUCCEEDED(result)) return true;
    std::printf("[AAF] %s FAILED hr=0x%08lX\n", call, static_cast<unsigned long>(static_cast<uint32_t>(result)));
    return false;
}

// The interface iid of an object the caller holds, as a new reference.
template <typename To>
bool AafQuery(IAAFUnknown* from, const AafAuid& iid, AafRef<To>& out, const char* what) {
    if (from == nullptr) {
        std::printf("[AAF] QueryInterface(%s) on a missing object\n", what);
        return false;
    }
    return AafOk(from->QueryInterface(iid, out.OutVoid()), what);
}

// A new object of the class, as interface iid; the class definition is
// released at once.
template <typename I>
bool AafCreate(IAAFDictionary* dictionary, const AafAuid& classId, const AafAuid& iid, AafRef<I>& out,
               const char* what) {
    AafRef<IAAFClassDef> classDef;
    if (!AafOk(dictionary->LookupClassDef(classId, classDef.Out()), what)) return false;
    if (!AafOk(classDef->CreateInstance(iid, out.OutVoid()), what)) return false;
    if (!out) {
        std::printf("[AAF] %s: no object created\n", what);
        return false;
    }
    return true;
}
