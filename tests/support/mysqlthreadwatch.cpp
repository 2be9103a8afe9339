/*
 * Reads the counts of the preloaded client watch through its exported functions, found by name
 * with dlsym across the whole process, so the tests need no link to the watch library. The
 * constructor takes a snapshot of the connection count and of each call's foreign count.
 * connections() and eachConnectionStayedInItsThread report differences from that snapshot, so only
 * what happened since the object was made counts. Without all four functions, loaded() is false,
 * connections() is 0 and the assertion fails.
 */
#include "mysqlthreadwatch.h"

#include <dlfcn.h>

#include <string>

namespace testsupport {
namespace {

// The watch's functions, found in the process when it is preloaded.
struct WatchFunctions {
    unsigned long (*connections)() = nullptr;
    const char* (*callName)(int) = nullptr;
    unsigned long (*foreignCalls)(int) = nullptr;
    void (*firstForeign)(char*, unsigned long) = nullptr;

    bool complete() const { return connections && callName && foreignCalls && firstForeign; }
};

template <class F>
void find(F& f, const char* name)
{
    f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Looked up once, on first use, and kept for the life of the process.
const WatchFunctions& functions()
{
    static const WatchFunctions found = [] {
        WatchFunctions f;
        find(f.connections, "mysqlthreadwatch_connections");
        find(f.callName, "mysqlthreadwatch_call_name");
        find(f.foreignCalls, "mysqlthreadwatch_foreign_calls");
        find(f.firstForeign, "mysqlthreadwatch_first_foreign");
        return f;
    }();
    return found;
}

std::vector<unsigned long> foreignCounts()
{
    std::vector<unsigned long> counts;
    if (!MysqlThreadWatch::loaded())
        return counts;
    // callName returns null past the last watched call, which ends the loop, so counts holds one
    // entry per call.
    for (int call = 0; functions().callName(call); ++call)
        counts.push_back(functions().foreignCalls(call));
    return counts;
}

} // namespace

MysqlThreadWatch::MysqlThreadWatch()
    : connectionsAtStart_(loaded() ? functions().connections() : 0), foreignAtStart_(foreignCounts())
{
}

bool MysqlThreadWatch::loaded() { return functions().complete(); }

unsigned long MysqlThreadWatch::connections() const
{
    return loaded() ? functions().connections() - connectionsAtStart_ : 0;
}

::testing::AssertionResult MysqlThreadWatch::eachConnectionStayedInItsThread() const
{
    if (!loaded())
        return ::testing::AssertionFailure()
               << "the MariaDB client watch is not loaded: run the suite through ctest, which preloads "
                  "libmysqlthreadwatch.so (LD_PRELOAD)";
    if (connections() == 0)
        return ::testing::AssertionFailure() << "no connection was made: the watch saw nothing to check";
    const std::vector<unsigned long> now = foreignCounts();
    std::string calls;
    unsigned long total = 0;
    for (std::size_t call = 0; call < now.size(); ++call) {
        // Both vectors come from the same fixed list of calls, so their lengths match. For
        // example, 3 at the snapshot and 5 now report 2.
        const unsigned long n = now[call] - foreignAtStart_.at(call);
        if (n == 0)
            continue;
        total += n;
        calls += (calls.empty() ? "" : ", ") + std::string(functions().callName(int(call))) + " " + std::to_string(n);
    }
    if (total == 0)
        return ::testing::AssertionSuccess() << connections() << " connections, each used only in its own thread";
    // first takes at most 255 characters and the ending null; firstForeign cuts a longer text.
    char first[256] = "";
    functions().firstForeign(first, sizeof first);
    return ::testing::AssertionFailure() << total << " calls on " << connections()
                                         << " connections came from a thread other than the one that connected "
                                            "them: "
                                         << calls << " (the first in this process: " << first << ")";
}

} // namespace testsupport
