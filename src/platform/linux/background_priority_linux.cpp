#include "background_priority.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vozmo {

namespace {

// From linux/ioprio.h, which older C libraries do not wrap.
constexpr int kIoprioWhoProcess = 1; // with id 0: the calling thread
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

} // namespace

void runAtBackgroundPriority() {
    // Pid 0 names the calling thread for both calls, not the whole process.
    sched_param param{};
    param.sched_priority = 0;
    (void)::sched_setscheduler(0, SCHED_IDLE, &param);
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

} // namespace vozmo
