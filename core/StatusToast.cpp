/*
 * Keeps one toast record for the whole program, fills it and counts it down. Notices and notes
 * each write the record themselves, while the timed variants call them first and then replace the
 * display time.
 */
#include "core/StatusToast.h"

#include "core/Activity.h"
#include "core/InterfaceClock.h"

StatusToast& GetStatusToast() {
    static StatusToast toast;
    return toast;
}

void ShowStatusNoFlash(std::string_view text) {
    StatusToast& toast = GetStatusToast();
    toast.text = std::string(text);
    toast.seconds = kToastSeconds;
    toast.lastNotice = toast.text;
}

void ShowStatus(std::string_view text) {
    ShowStatusNoFlash(text);
    GetStatusToast().flashUntil = InterfaceClockNow() + kToastFlashSeconds;
}

void ShowStatusAndNote(std::string_view text) {
    StatusToast& toast = GetStatusToast();
    toast.text = std::string(text);
    toast.lastNote = toast.text;
    PostActivityNote(text, 1);
}

void ShowToastFor(std::string_view text, float seconds) {
    ShowStatus(text);
    // Has to follow ShowStatus, which resets the time to kToastSeconds.
    GetStatusToast().seconds = seconds;
}

void ShowNoteFor(std::string_view text, float seconds) {
    ShowStatusAndNote(text);
    GetStatusToast().seconds = seconds;
}

void StepStatusToast(float frameSeconds) {
    StatusToast& toast = GetStatusToast();
    // The last step may end slightly below zero, after which the guard stops the countdown.
    if (toast.seconds > 0.0f) toast.seconds -= frameSeconds;
}
