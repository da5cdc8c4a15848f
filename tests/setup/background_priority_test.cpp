// Hashing a model at background priority: only the thread doing it, never the application.
#include "background_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace vozmo {
namespace {

int ioClass() {
    constexpr int kWhoProcess = 1; // id 0: the calling thread
    const long value = ::syscall(SYS_ioprio_get, kWhoProcess, 0);
    return value < 0 ? -1 : static_cast<int>(value >> 13);
}

TEST(BackgroundPriority, OnlyTheCallingThreadGoesBehind) {
    const int mainPolicy = ::sched_getscheduler(0);
    const int mainIo = ioClass();
    int workerPolicy = -1;
    int workerIo = -1;
    std::thread worker([&] {
        runAtBackgroundPriority();
        workerPolicy = ::sched_getscheduler(0);
        workerIo = ioClass();
    });
    worker.join();
    EXPECT_EQ(workerPolicy, SCHED_IDLE);
    EXPECT_EQ(workerIo, 3); // idle
    EXPECT_EQ(::sched_getscheduler(0), mainPolicy);
    EXPECT_EQ(ioClass(), mainIo);
}

} // namespace
} // namespace vozmo
