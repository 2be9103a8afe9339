// Stand-in for the main program in the updater tests. Appends "<first argument> <working
// folder>" to runs.log beside its executable; with the argument "sleep" it then waits (at
// most 60 s) until it is ended.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    char exe[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 2;
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    char cwd[PATH_MAX] = {0};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    const char* arg = argc > 1 ? argv[1] : "";
    if (FILE* f = std::fopen((dir + "/runs.log").c_str(), "a")) {
        std::fprintf(f, "%s %s\n", arg, cwd);
        std::fclose(f);
    }
    if (std::strcmp(arg, "sleep") == 0)
        for (int i = 0; i < 600; ++i)
            usleep(100 * 1000);
    return 0;
}
