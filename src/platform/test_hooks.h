// Internal hooks for in-process tests. The shipped libraries export only
// ODM_Flash, so nothing outside a test build that links the library's code
// statically can reach these.
#ifndef ODM_PLATFORM_TEST_HOOKS_H
#define ODM_PLATFORM_TEST_HOOKS_H

#include <cstdint>

typedef void (*PFN_Sleep)(uint32_t dwMilliseconds);

// Replaces the sleep of PlatformSleep; nullptr restores the real one.
void PlatformSetSleepHook(PFN_Sleep pfnSleep);

// The real sleep, for hooks that pass some waits through.
void PlatformRealSleep(uint32_t dwMilliseconds);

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
