/*
 * Builds a classic BPF seccomp program from a list of system call numbers and installs it for the
 * calling process, setting no-new-privs first so that a process without CAP_SYS_ADMIN may install
 * it.
 */
#include "syscall_filter.h"

#include <cstddef>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

bool filterSystemCalls(std::initializer_list<long> calls, std::uint32_t action, int arg, std::uint32_t flag)
{
    // The low half of a 64-bit argument.
    const std::uint32_t argument = offsetof(seccomp_data, args) + 8 * arg +
                                   (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    std::vector<sock_filter> code;
    for (const long call : calls) {
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (flag == 0) {
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 1));
        } else {
            // With a flag, a matching number loads the argument's low word and returns action only
            // if it shares a bit with flag; the skips of 3 and 1 land on the next call's number
            // load.
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 3));
            code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument));
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1));
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
