#ifndef SYSCALL_FILTER_H
#define SYSCALL_FILTER_H

// System calls a test's child process is not to get through: a save that
// stops at a given call, or a file system without some feature.

#include <cstdint>
#include <initializer_list>

// For the rest of the calling process, each of the system calls gets action
// (SECCOMP_RET_KILL_PROCESS, SECCOMP_RET_TRAP, SECCOMP_RET_ERRNO | errno).
// flag, when not 0, narrows it to calls whose argument number arg has one of
// its bits.  False where the kernel refuses the filter.
bool filterSystemCalls(std::initializer_list<long> calls, std::uint32_t action, int arg = 0,
                       std::uint32_t flag = 0);

#endif
