// Internal hooks for in-process tests. The shipped libraries export only
// ODM_Flash, so nothing outside a test build that links the library's code
// statically can reach these.
#ifndef ODM_PLATFORM_TEST_HOOKS_H
#define ODM_PLATFORM_TEST_HOOKS_H

#include <cstdint>

typedef void (*PFN_Sleep)(uint32_t dwMilliseconds);
typedef uint64_t (*PFN_Clock)();

// Replaces the sleep of PlatformSleep; nullptr restores the real one. What a
// hooked sleep was asked and did not take moves the sleeping thread's
// PlatformNowMs forward, so the deadlines of the fixed waits pass as in real
// time however short the hook makes them.
void PlatformSetSleepHook(PFN_Sleep pfnSleep);

// Replaces the clock under PlatformNowMs (milliseconds); nullptr restores
// the real one. A hook returning a constant leaves only the time that hooked
// sleeps and a port double's waits add: fully virtual time.
void PlatformSetClockHook(PFN_Clock pfnClock);

// Runs the real clock dwScale times faster and divides every real sleep and
// wait limit by it, so that answer windows, quiet times and time-outs pass
// that much sooner while staying consistent with each other. 1 (or 0)
// restores real time. Set it while no job runs: the clock jumps.
void PlatformSetTimeScale(uint32_t dwScale);

// Simulates a coarse system timer: every real sleep and every wait limit of
// the port is rounded up to a multiple of dwTickUs microseconds (15625 for a
// Windows PC's default tick). 0 restores exact waits.
void PlatformSetTimerTick(uint32_t dwTickUs);

// The real sleep (rounded to the simulated tick), for hooks that pass some
// waits through, and the real clock.
void PlatformRealSleep(uint32_t dwMilliseconds);
uint64_t PlatformRealNowMs();

// Makes PlatformModulePath report pszPath (nullptr restores the real one),
// so that tests can place logpath.ini in a folder of their own.
void PlatformSetModulePathOverride(const char* pszPath);

typedef void (*PFN_WorkerStart)();

// Runs pfnStart on the worker thread as it starts, before it touches the
// job (nullptr: none), so that a test can hold the worker there and see
// what ODM_Flash alone left in the host's status record.
void PlatformSetWorkerStartHook(PFN_WorkerStart pfnStart);

// Called by the worker first of all: runs the hook, if one is set.
void PlatformWorkerStarting();

#endif  // ODM_PLATFORM_TEST_HOOKS_H
