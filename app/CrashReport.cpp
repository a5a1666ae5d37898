/*
 * Turns a fatal signal or a call of std::terminate into one report and then ends the process.
 * InstallCrashHandlers fills the fixed globals before it registers the handlers, so a handler
 * finds the folder, hooks and time offset ready. Both handlers lead into CrashReport, which lets a
 * single thread through, logs to stderr and writes the report file with the fixed-buffer helpers.
 * The auto-save and the message come last, under an alarm, because they run outside code that may
 * take locks or allocate.
 */
#include "app/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "project/Version.h"

namespace {

constexpr size_t kPathBytes = 1024;
constexpr size_t kLineBytes = 256;
constexpr int kBacktraceDepth = 64;
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr const char* kSupportAddress = "support@tessaloom.com";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handler needs is prepared at install: it may not allocate.
char gFolder[kPathBytes] = {};
char gReportPath[kPathBytes] = {};
long gUtcOffsetSeconds = 0;
CrashHooks gHooks;
// Zero means that no thread is reporting; Linux thread ids are positive, so none can be mistaken
// for it.
std::atomic<long> gReportingThread{0};
alignas(16) char gAltStack[kAltStackBytes];

// Appending into fixed buffers, async-signal-safe.
struct Text {
    char* buf;
    size_t size;
    size_t len = 0;
    // One byte is kept back for the terminator, so text that doesn't fit is cut: with size 4,
    // "abcd" is stored as "abc". A null pointer adds nothing.
    void Add(const char* s) {
        while (s && *s && len + 1 < size) buf[len++] = *s++;
        buf[len] = '\0';
    }
    // Digits come out lowest first and are copied backwards. The width is a minimum filled with
    // zeros, so 7 with width 2 gives "07" and 123 stays "123".
    void Dec(unsigned long v, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 23);
        while (n < width && n < 23) digits[n++] = '0';
        while (n > 0 && len + 1 < size) buf[len++] = digits[--n];
        buf[len] = '\0';
    }
    void Hex(unsigned long v) {
        Add("0x");
        char digits[20];
        int n = 0;
        // The loop body runs at least once, so a null address is written as "0x0".
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v && n < 19);
        while (n > 0 && len + 1 < size) buf[len++] = digits[--n];
        buf[len] = '\0';
    }
};

// write() may accept fewer bytes than it was given, so the rest is sent again. An interrupted call
// is retried; after any other failure the remainder is dropped.
void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        // A report from std::terminate passes signal 0 and ends up here.
        default: return "none";
    }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long z, long* y, unsigned* m, unsigned* d) {
    // Moves day zero to 1 March of year 0. Years then start in March and the leap day falls at
    // their end, which keeps the month arithmetic regular.
    z += 719468;
    // Integer division rounds toward zero, so negative days are shifted first to round down: z =
    // -1 gives era -1, not 0.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long year = static_cast<long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March = 0. For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369 and
    // doy 306; mp becomes 10, which gives day 1, month 1, and the year 1969 is raised to 1970
    // because January belongs to the next civil year.
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = year + (*m <= 2);
}

// Local time without the time-zone lock localtime takes: the offset was
// taken at install.
std::tm LocalTimeNow() {
    long t = static_cast<long>(time(nullptr)) + gUtcOffsetSeconds;
    // Rounds down for times before 1970: t = -1 gives day -1 and second 86399, which is 23:59:59.
    long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long secs = t - days * 86400;
    long y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs % 3600 / 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    return tm;
}

void AppendReportName(Text& t, const std::tm& local, long pid) {
    t.Add("Tessaloom-");
    t.Dec(static_cast<unsigned long>(local.tm_year + 1900), 4);
    t.Dec(static_cast<unsigned long>(local.tm_mon + 1), 2);
    t.Dec(static_cast<unsigned long>(local.tm_mday), 2);
    t.Add("-");
    t.Dec(static_cast<unsigned long>(local.tm_hour), 2);
    t.Dec(static_cast<unsigned long>(local.tm_min), 2);
    t.Dec(static_cast<unsigned long>(local.tm_sec), 2);
    t.Add("-");
    t.Dec(static_cast<unsigned long>(pid));
    t.Add(".txt");
}

// Writes the report file; true when it was written.
bool WriteReportFile(const char* cause, int sig, const void* address) {
    if (gFolder[0] == '\0') return false;
    // The path is built in the global buffer because CrashReport reads it again for the message to
    // the user.
    Text path{gReportPath, sizeof gReportPath};
    path.Add(gFolder);
    path.Add("/");
    AppendReportName(path, LocalTimeNow(), static_cast<long>(getpid()));
    int fd = open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char line[kLineBytes];
    Text t{line, sizeof line};
    t.Add("Tessaloom ");
    t.Add(kRunningVersion);
    t.Add(" crash report\ncause: ");
    t.Add(cause);
    t.Add("\nsignal: ");
    t.Dec(static_cast<unsigned long>(sig));
    t.Add(" (");
    t.Add(SignalName(sig));
    t.Add(")\naddress: ");
    t.Hex(reinterpret_cast<unsigned long>(address));
    t.Add("\nthread: ");
    t.Dec(static_cast<unsigned long>(syscall(SYS_gettid)));
    t.Add("\nbacktrace:\n");
    WriteAll(fd, line, t.len);
    void* frames[kBacktraceDepth];
    // backtrace_symbols_fd writes straight to the descriptor, whereas backtrace_symbols would
    // allocate its result.
    int n = backtrace(frames, kBacktraceDepth);
    backtrace_symbols_fd(frames, n, fd);
    close(fd);
    return true;
}

// _exit skips exit handlers and static destructors, which could wait on the same locks that held
// up the report.
void OnWatchdog(int) { _exit(kCrashExitCode); }

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    const char* cause = sig == SIGABRT ? "abort (uncaught exception or fatal error)" : "fatal signal";
    CrashReport(cause, sig, info ? info->si_addr : nullptr);
}

void OnTerminate() { CrashReport("std::terminate (uncaught C++ exception)", 0, nullptr); }

}  // namespace

std::string CrashReportName(const std::tm& local, long pid) {
    char buf[96];
    Text t{buf, sizeof buf};
    AppendReportName(t, local, pid);
    return buf;
}

// With an empty path, both the location and the request to send the report are left out.
std::string CrashMessageText(bool saved, const std::string& reportPath) {
    std::string text = "Tessaloom has stopped because of an internal error.\n\n";
    if (saved)
        text += "Your unsaved work was written to its auto-save; it will be offered for recovery the next time you "
                "open the project.\n\n";
    if (!reportPath.empty()) {
        text += "A crash report was saved to:\n" + reportPath + "\n\n";
        text += std::string("Please send it to ") + kSupportAddress + " with a short note of what you were doing.";
    }
    return text;
}

void CrashReport(const char* cause, int sig, const void* address) {
    long self = static_cast<long>(syscall(SYS_gettid));
    long expected = 0;
    // When the exchange fails, expected holds the id of the reporting thread, which is how the
    // branch below tells a nested fault from a second thread.
    if (!gReportingThread.compare_exchange_strong(expected, self)) {
        // A fault inside the report itself ends it; any other thread waits
        // for the reporting one to end the process.
        if (expected == self) _exit(kCrashExitCode);
        for (;;) pause();
    }
    char line[kLineBytes];
    Text t{line, sizeof line};
    t.Add("[Crash] ");
    t.Add(cause);
    if (sig != 0 && sig != SIGABRT) {
        t.Add(" ");
        t.Add(SignalName(sig));
        t.Add(" at ");
        t.Hex(reinterpret_cast<unsigned long>(address));
    }
    t.Add("\n");
    WriteAll(STDERR_FILENO, line, t.len);
    // The file is finished before any hook runs, so a hook that hangs or faults can't cost the
    // report.
    bool written = WriteReportFile(cause, sig, address);

    struct sigaction watchdog {};
    watchdog.sa_handler = OnWatchdog;
    // The handler goes in before the alarm is set. SIGALRM's default action would end the process
    // by signal instead of with the crash exit code.
    sigaction(SIGALRM, &watchdog, nullptr);
    alarm(kCrashWatchdogSeconds);
    bool saved = gHooks.autoSave && gHooks.autoSave();
    // _exit doesn't flush stdio, so buffered output is pushed out here.
    std::fflush(nullptr);
    if (gHooks.showMessage) gHooks.showMessage(CrashMessageText(saved, written ? gReportPath : "").c_str());
    _exit(kCrashExitCode);
}

void InstallCrashHandlers(const std::string& crashFolder, const CrashHooks& hooks) {
    // The 64 bytes held back leave room for the slash, the file name (30 characters plus the
    // digits of the process id) and the terminator. A longer folder is stored as empty, which
    // WriteReportFile takes as no report file.
    std::snprintf(gFolder, sizeof gFolder, "%s", crashFolder.size() < kPathBytes - 64 ? crashFolder.c_str() : "");
    gHooks = hooks;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    gUtcOffsetSeconds = local.tm_gmtoff;
    // The first backtrace loads the unwinder, which allocates: do it now.
    void* warm[2];
    backtrace(warm, 2);

    // Lets the handler run when this thread's own stack has overflowed; an alternate stack belongs
    // to the thread that sets it.
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof gAltStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
    std::set_terminate(OnTerminate);
}
