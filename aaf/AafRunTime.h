#pragma once
// Loading the AAF run time once per process, for the session export and for
// reading returned sessions alike.

// Loads the run time and registers its shared plug-ins unless that was done
// already; "already loaded" counts as loaded. False (logged) when the load
// fails: a later call tries again.
bool LoadAafRunTime();

// Forgets that the run time was loaded, so the next call loads it again.
void ResetAafRunTimeLoadedForTests();
bool AafRunTimeLoadedForTests();
