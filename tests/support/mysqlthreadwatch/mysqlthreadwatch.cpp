// A library the database suites preload (LD_PRELOAD) in front of the MariaDB client
// library: it passes every call on to the client library and counts the calls on a
// connection made from a thread other than the one that connected it. Qt lets a
// connection be used only in the thread that made it; the suites read the counts
// through the functions at the end (testsupport::MysqlThreadWatch).
//
// It needs no client headers: the handles are opaque pointers here, and the real
// functions are looked up by name.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_res;
using MYSQL = st_mysql;
using MYSQL_STMT = st_mysql_stmt;
using MYSQL_RES = st_mysql_res;
using my_bool = char;

namespace {

enum Call {
    StmtInit,
    StmtPrepare,
    StmtExecute,
    StmtFetch,
    StmtStoreResult,
    StmtReset,
    StmtClose,
    Query,
    RealQuery,
    SelectDb,
    SetCharacterSet,
    StoreResult,
    NextResult,
    ListFields,
    Close,
    CallCount
};

const char* const kCallNames[CallCount] = {
    "mysql_stmt_init",  "mysql_stmt_prepare", "mysql_stmt_execute",      "mysql_stmt_fetch",
    "mysql_stmt_store_result", "mysql_stmt_reset", "mysql_stmt_close", "mysql_query",
    "mysql_real_query", "mysql_select_db",    "mysql_set_character_set", "mysql_store_result",
    "mysql_next_result", "mysql_list_fields", "mysql_close",
};

// A thread as the watch tells threads apart: a number never given twice (a thread's
// pthread_t is reused once it has ended), and its name for the report.
struct ThreadMark {
    unsigned long serial = 0;
    char name[16] = "";
};

std::atomic<unsigned long> nextSerial{0};

ThreadMark currentThread()
{
    static thread_local unsigned long serial = 0;
    if (serial == 0)
        serial = ++nextSerial;
    ThreadMark mark;
    mark.serial = serial;
    if (pthread_getname_np(pthread_self(), mark.name, sizeof mark.name) != 0)
        mark.name[0] = '\0';
    return mark;
}

struct Watch {
    std::mutex mutex;
    std::unordered_map<const void*, ThreadMark> connectedIn;  // connection -> its thread
    std::unordered_map<const void*, const void*> connectionOf;  // statement -> its connection
    unsigned long connections = 0;
    unsigned long foreign[CallCount] = {};
    std::string first;  // the first call from another thread, as the report tells it
};

// Never destroyed: calls may still come while the process exits.
Watch& watch()
{
    static Watch* w = new Watch;
    return *w;
}

void noteLocked(Watch& w, const void* connection, Call call)
{
    const auto it = w.connectedIn.find(connection);
    if (it == w.connectedIn.end())
        return;
    const ThreadMark caller = currentThread();
    if (caller.serial == it->second.serial)
        return;
    ++w.foreign[call];
    if (w.first.empty())
        w.first = std::string(kCallNames[call]) + " in thread '" + caller.name + "' on a connection made in thread '"
                  + it->second.name + "'";
}

void note(const void* connection, Call call)
{
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    noteLocked(w, connection, call);
}

void noteStatement(const void* statement, Call call)
{
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    const auto it = w.connectionOf.find(statement);
    if (it != w.connectionOf.end())
        noteLocked(w, it->second, call);
}

// The client library's own function. The Qt driver loads the client library into a
// scope of its own, where the next-in-line lookup does not reach: then the library
// already loaded under its name answers.
void* realFunction(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        if (void* lib = dlopen("libmariadb.so.3", RTLD_NOW | RTLD_NOLOAD))
            f = dlsym(lib, name);
    }
    if (!f) {
        std::fprintf(stderr, "mysqlthreadwatch: the client library's %s was not found\n", name);
        std::abort();
    }
    return f;
}

#define REAL(fn) static const auto real = reinterpret_cast<decltype(&fn)>(realFunction(#fn))

// Processes this one starts (the database server, its tools, browser helpers) run
// without the watch: only this process is watched.
__attribute__((constructor)) void leaveChildrenUnwatched()
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload)
        return;
    std::string kept;
    const std::string all(preload);
    std::size_t at = 0;
    while (at <= all.size()) {
        std::size_t end = all.find_first_of(": ", at);
        if (end == std::string::npos)
            end = all.size();
        const std::string entry = all.substr(at, end - at);
        if (!entry.empty() && entry.find("mysqlthreadwatch") == std::string::npos)
            kept += (kept.empty() ? "" : ":") + entry;
        at = end + 1;
    }
    if (kept.empty())
        unsetenv("LD_PRELOAD");
    else
        setenv("LD_PRELOAD", kept.c_str(), 1);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) MYSQL* mysql_real_connect(MYSQL* mysql, const char* host, const char* user,
                                                                  const char* passwd, const char* db, unsigned int port,
                                                                  const char* unixSocket, unsigned long flags)
{
    REAL(mysql_real_connect);
    MYSQL* connected = real(mysql, host, user, passwd, db, port, unixSocket, flags);
    if (connected) {
        Watch& w = watch();
        std::lock_guard lock(w.mutex);
        w.connectedIn[connected] = currentThread();
        ++w.connections;
    }
    return connected;
}

__attribute__((visibility("default"))) void mysql_close(MYSQL* mysql)
{
    REAL(mysql_close);
    note(mysql, Close);
    real(mysql);
    // The address may be given to a later connection: the closed one is forgotten,
    // with its statements.
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.connectedIn.erase(mysql);
    std::erase_if(w.connectionOf, [mysql](const auto& entry) { return entry.second == mysql; });
}

__attribute__((visibility("default"))) MYSQL_STMT* mysql_stmt_init(MYSQL* mysql)
{
    REAL(mysql_stmt_init);
    note(mysql, StmtInit);
    MYSQL_STMT* statement = real(mysql);
    if (statement) {
        Watch& w = watch();
        std::lock_guard lock(w.mutex);
        w.connectionOf[statement] = mysql;
    }
    return statement;
}

__attribute__((visibility("default"))) int mysql_stmt_prepare(MYSQL_STMT* stmt, const char* query, unsigned long length)
{
    REAL(mysql_stmt_prepare);
    noteStatement(stmt, StmtPrepare);
    return real(stmt, query, length);
}

__attribute__((visibility("default"))) int mysql_stmt_execute(MYSQL_STMT* stmt)
{
    REAL(mysql_stmt_execute);
    noteStatement(stmt, StmtExecute);
    return real(stmt);
}

__attribute__((visibility("default"))) int mysql_stmt_fetch(MYSQL_STMT* stmt)
{
    REAL(mysql_stmt_fetch);
    noteStatement(stmt, StmtFetch);
    return real(stmt);
}

__attribute__((visibility("default"))) int mysql_stmt_store_result(MYSQL_STMT* stmt)
{
    REAL(mysql_stmt_store_result);
    noteStatement(stmt, StmtStoreResult);
    return real(stmt);
}

__attribute__((visibility("default"))) my_bool mysql_stmt_reset(MYSQL_STMT* stmt)
{
    REAL(mysql_stmt_reset);
    noteStatement(stmt, StmtReset);
    return real(stmt);
}

__attribute__((visibility("default"))) my_bool mysql_stmt_close(MYSQL_STMT* stmt)
{
    REAL(mysql_stmt_close);
    noteStatement(stmt, StmtClose);
    {
        Watch& w = watch();
        std::lock_guard lock(w.mutex);
        w.connectionOf.erase(stmt);
    }
    return real(stmt);
}

__attribute__((visibility("default"))) int mysql_query(MYSQL* mysql, const char* query)
{
    REAL(mysql_query);
    note(mysql, Query);
    return real(mysql, query);
}

__attribute__((visibility("default"))) int mysql_real_query(MYSQL* mysql, const char* query, unsigned long length)
{
    REAL(mysql_real_query);
    note(mysql, RealQuery);
    return real(mysql, query, length);
}

__attribute__((visibility("default"))) int mysql_select_db(MYSQL* mysql, const char* db)
{
    REAL(mysql_select_db);
    note(mysql, SelectDb);
    return real(mysql, db);
}

__attribute__((visibility("default"))) int mysql_set_character_set(MYSQL* mysql, const char* name)
{
    REAL(mysql_set_character_set);
    note(mysql, SetCharacterSet);
    return real(mysql, name);
}

__attribute__((visibility("default"))) MYSQL_RES* mysql_store_result(MYSQL* mysql)
{
    REAL(mysql_store_result);
    note(mysql, StoreResult);
    return real(mysql);
}

__attribute__((visibility("default"))) int mysql_next_result(MYSQL* mysql)
{
    REAL(mysql_next_result);
    note(mysql, NextResult);
    return real(mysql);
}

__attribute__((visibility("default"))) MYSQL_RES* mysql_list_fields(MYSQL* mysql, const char* table, const char* wild)
{
    REAL(mysql_list_fields);
    note(mysql, ListFields);
    return real(mysql, table, wild);
}

// What the suites read. The watch is loaded: this function is there.
__attribute__((visibility("default"))) unsigned long mysqlthreadwatch_connections()
{
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    return w.connections;
}

// The watched call of that index, null past the last.
__attribute__((visibility("default"))) const char* mysqlthreadwatch_call_name(int call)
{
    return call >= 0 && call < CallCount ? kCallNames[call] : nullptr;
}

// Calls of that index made so far on a connection from a thread other than its own.
__attribute__((visibility("default"))) unsigned long mysqlthreadwatch_foreign_calls(int call)
{
    if (call < 0 || call >= CallCount)
        return 0;
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    return w.foreign[call];
}

// The first call from another thread, as text, copied into text (at most size bytes,
// ending in a null); empty while there was none.
__attribute__((visibility("default"))) void mysqlthreadwatch_first_foreign(char* text, unsigned long size)
{
    if (!text || size == 0)
        return;
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    std::snprintf(text, size, "%s", w.first.c_str());
}

} // extern "C"
