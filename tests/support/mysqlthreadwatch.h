// What the MariaDB client watch has seen (tests/support/mysqlthreadwatch/): ctest
// preloads it into the database suites (LD_PRELOAD), and it counts the calls on a
// connection made from a thread other than the one that connected it. Qt lets a
// connection be used only in the thread that made it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

namespace testsupport {

class MysqlThreadWatch {
public:
    // Counts from now on.
    MysqlThreadWatch();

    // The watch is preloaded into this process.
    static bool loaded();
    // Connections made since this object was made.
    unsigned long connections() const;
    // Passes when the watch is loaded, saw at least one connection made since this
    // object was made, and no call on a connection since came from a thread other than
    // the one that connected it; else tells what it saw.
    ::testing::AssertionResult eachConnectionStayedInItsThread() const;

private:
    unsigned long connectionsAtStart_ = 0;
    std::vector<unsigned long> foreignAtStart_;
};

} // namespace testsupport
