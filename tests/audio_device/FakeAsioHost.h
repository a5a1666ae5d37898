/*
 * Implements the AsioHost calls in memory, with plain members that a test sets beforehand and
 * reads afterwards. The usual path is loadDriver, ASIOInit, ASIOCreateBuffers and ASIOStart, after
 * which the test calls bufferSwitch to play the driver's thread. Most queries answer
 * ASE_NotPresent until ASIOInit has succeeded. One mutex covers creating, disposing, starting,
 * stopping and switching, so a stop waits for a switch in progress. The host's callback runs with
 * that mutex held and must not make any of those calls itself.
 */
#pragma once
// A fake driver host for the Jack back-end: drivers with steerable limits,
// rates, channels and sample types, faults (a throw or an error code) at
// init, buffer switch and stop, and the driver's side of the protocol (the
// buffer switch, reset and resync messages, rate changes) for the test to
// drive. Header only, so the engine's tests use it too.
#include "audio_device/AsioHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rt::audio::fake {

// Carried by the DriverFault that Inject throws, so a test can recognise its own fault.
inline constexpr uint32_t kFakeFaultCode = 0xC0000005;

enum class Fault { None, Throw, Error };

struct FakeAsioDriver {
    std::string name = "JACK";
    int32_t inputs = 0;
    int32_t outputs = 2;
    std::vector<double> rates = {44100, 48000};
    double rate = 48000;
    AsioSampleType type = kAsioFloat32LSB;
    // These limits are merely reported. ASIOCreateBuffers does not check a size against them
    // unless onlyPreferredSize is set. In ASIO a granularity of -1 means that sizes go in powers
    // of two, here 64, 128 and so on up to 2048.
    int32_t minSize = 64, maxSize = 2048, preferredSize = 256, granularity = -1;
    bool onlyPreferredSize = false;  // buffer creation refuses other sizes
    int32_t inputLatency = 0, outputLatency = 0;
    bool loadFails = false;
};

inline uint32_t FakeSampleBytes(AsioSampleType type) {
    // ASIO numbers a little-endian type 16 above its big-endian twin, so the remainder brings both
    // to the same case. The 32-bit types, integer and float, take the default of 4 bytes.
    switch (type % 16) {
        case kAsioInt16MSB: return 2;
        case kAsioInt24MSB: return 3;
        case kAsioFloat64MSB: return 8;
        default: return 4;
    }
}

class FakeAsioHost : public AsioHost {
public:
    std::vector<FakeAsioDriver> drivers{FakeAsioDriver{}};
    Fault initFault = Fault::None;
    // One fault, raised by the next switch's output-ready call; a test may arm
    // it while the driver's thread is switching.
    std::atomic<Fault> switchFault{Fault::None};
    Fault stopFault = Fault::None;
    bool hasPanel = false;

    // Index into drivers, or -1 when none is loaded.
    int loaded = -1;
    bool initialised = false;
    bool running = false;
    int32_t frames = 0;
    std::vector<int32_t> createRequests;  // frames of every ASIOCreateBuffers
    int inits = 0, starts = 0, stops = 0, outputReadies = 0, disposes = 0;

    int32_t asioGetNumDev() override { return static_cast<int32_t>(drivers.size()); }
    AsioError asioGetDriverName(int32_t index, char* name) override {
        if (index < 0 || index >= static_cast<int32_t>(drivers.size())) return ASE_InvalidParameter;
        std::strncpy(name, drivers[index].name.c_str(), kAsioDriverNameBytes - 1);
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand and a longer name is cut.
        name[kAsioDriverNameBytes - 1] = '\0';
        return ASE_OK;
    }
    bool loadDriver(const std::string& name) override {
        auto it = std::find_if(drivers.begin(), drivers.end(), [&](const FakeAsioDriver& d) { return d.name == name; });
        // A driver marked loadFails is found by name but treated like a missing one. Either way
        // the index becomes -1, which also forgets a driver loaded earlier.
        loaded = it == drivers.end() || it->loadFails ? -1 : static_cast<int>(it - drivers.begin());
        return loaded >= 0;
    }
    void removeCurrentDriver() override {
        loaded = -1;
        initialised = false;
    }
    AsioError ASIOInit() override {
        if (loaded < 0) return ASE_NotPresent;
        // Counts attempts, including those that end in a fault; initialised is set just for the
        // ones that pass.
        ++inits;
        if (AsioError e = Inject(initFault)) return e;
        initialised = true;
        return ASE_OK;
    }
    AsioError ASIOExit() override {
        initialised = false;
        return ASE_OK;
    }
    AsioError ASIOGetChannels(int32_t* inputs, int32_t* outputs) override {
        if (!initialised) return ASE_NotPresent;
        *inputs = driver().inputs;
        *outputs = driver().outputs;
        return ASE_OK;
    }
    AsioError ASIOCanSampleRate(double rate) override {
        if (!initialised) return ASE_NotPresent;
        const auto& r = driver().rates;
        return std::find(r.begin(), r.end(), rate) != r.end() ? ASE_OK : ASE_NoClock;
    }
    AsioError ASIOGetSampleRate(double* rate) override {
        if (!initialised) return ASE_NotPresent;
        *rate = driver().rate;
        return ASE_OK;
    }
    AsioError ASIOSetSampleRate(double rate) override {
        // An uninitialised driver also ends up here, so the caller gets ASE_NoClock rather than
        // ASE_NotPresent.
        if (ASIOCanSampleRate(rate) != ASE_OK) return ASE_NoClock;
        driver().rate = rate;
        return ASE_OK;
    }
    AsioError ASIOGetChannelInfo(int32_t, bool, AsioSampleType* type) override {
        if (!initialised) return ASE_NotPresent;
        *type = driver().type;
        return ASE_OK;
    }
    AsioError ASIOGetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                int32_t* granularity) override {
        if (!initialised) return ASE_NotPresent;
        const FakeAsioDriver& d = driver();
        *minSize = d.minSize;
        *maxSize = d.maxSize;
        *preferredSize = d.preferredSize;
        *granularity = d.granularity;
        return ASE_OK;
    }
    AsioError ASIOCreateBuffers(AsioBufferInfo* infoList, int32_t count, int32_t size,
                                const AsioCallbacks* callbackRecord) override {
        if (!initialised) return ASE_NotPresent;
        std::lock_guard<std::mutex> lock(switchLock);
        // Recorded before the size is judged, so a test also sees the requests that were refused.
        createRequests.push_back(size);
        if (driver().onlyPreferredSize && size != driver().preferredSize) return ASE_InvalidMode;
        const size_t bytes = size_t(size) * FakeSampleBytes(driver().type);
        // Two zero-filled halves per buffer lie side by side, so half h of buffer i is entry i * 2
        // + h: the second half of buffer 1 is entry 3. With 256 frames of 32-bit floats each has
        // 1024 bytes. The host receives raw pointers into them, valid until the next create or
        // dispose.
        halves.assign(size_t(count) * 2, std::vector<char>(bytes));
        infos.assign(infoList, infoList + count);
        for (int32_t i = 0; i < count; ++i)
            for (int h = 0; h < 2; ++h) infoList[i].buffers[h] = infos[i].buffers[h] = halves[size_t(i) * 2 + h].data();
        callbacks = *callbackRecord;
        frames = size;
        return ASE_OK;
    }
    AsioError ASIODisposeBuffers() override {
        std::lock_guard<std::mutex> lock(switchLock);
        ++disposes;
        halves.clear();
        infos.clear();
        // With empty callbacks a later bufferSwitch returns false and a message returns 0.
        callbacks = AsioCallbacks{};
        frames = 0;
        return ASE_OK;
    }
    AsioError ASIOGetLatencies(int32_t* input, int32_t* output) override {
        if (!initialised) return ASE_NotPresent;
        *input = driver().inputLatency;
        *output = driver().outputLatency;
        return ASE_OK;
    }
    AsioError ASIOStart() override {
        std::lock_guard<std::mutex> lock(switchLock);
        ++starts;
        running = true;
        return ASE_OK;
    }
    AsioError ASIOStop() override {
        std::lock_guard<std::mutex> lock(switchLock);  // the driver stops calling first
        ++stops;
        // Cleared before the fault is raised, so the switches end even when the stop throws or
        // reports an error.
        running = false;
        return Inject(stopFault);
    }
    AsioError ASIOOutputReady() override {
        ++outputReadies;
        // The exchange reads the fault and disarms it in one step, so it strikes once even if the
        // test arms it from another thread.
        return Inject(switchFault.exchange(Fault::None));
    }
    AsioError ASIOControlPanel() override { return hasPanel ? ASE_OK : ASE_NotPresent; }

    // The driver's side. False when the driver is not calling.
    bool bufferSwitch(int32_t half) {
        std::lock_guard<std::mutex> lock(switchLock);
        if (!running || !callbacks.bufferSwitch) return false;
        callbacks.bufferSwitch(half, true);
        return true;
    }
    int32_t message(int32_t selector, int32_t value = 0) {
        return callbacks.asioMessage ? callbacks.asioMessage(selector, value, nullptr, nullptr) : 0;
    }
    void changeRate(double rate) {
        // The new rate is not checked against the driver's list, and it is stored first, so a host
        // that asks for the rate inside the callback gets the new one.
        if (loaded >= 0) driver().rate = rate;
        if (callbacks.sampleRateDidChange) callbacks.sampleRateDidChange(rate);
    }
    // One half of the i-th buffer the host asked for.
    char* half(size_t info, int h) { return halves[info * 2 + h].data(); }
    template <class T> T sample(size_t info, int h, size_t frame) {
        T v;
        // The half is a plain byte array, so the value is copied out instead of read through a
        // cast pointer. T must have the size of the driver's sample type, or the frame offset is
        // wrong.
        std::memcpy(&v, half(info, h) + frame * sizeof(T), sizeof(T));
        return v;
    }
    bool halfIsSilent(size_t info, int h) {
        const std::vector<char>& b = halves[info * 2 + h];
        // Silence means that all bytes are zero, which also holds for a half that has not been
        // written since its creation.
        return std::all_of(b.begin(), b.end(), [](char c) { return c == 0; });
    }
    size_t bufferCount() const { return infos.size(); }

    std::vector<AsioBufferInfo> infos;

private:
    // Needs a loaded driver: an index of -1 would turn into a huge one here.
    FakeAsioDriver& driver() { return drivers[static_cast<size_t>(loaded)]; }
    // Turns a chosen fault into its effect: Throw leaves by exception, Error returns
    // ASE_HWMalfunction and None lets the call succeed.
    static AsioError Inject(Fault fault) {
        if (fault == Fault::Throw) throw DriverFault(kFakeFaultCode);
        return fault == Fault::Error ? ASE_HWMalfunction : ASE_OK;
    }

    std::vector<std::vector<char>> halves;
    AsioCallbacks callbacks;
    std::mutex switchLock;
};

}  // namespace rt::audio::fake
