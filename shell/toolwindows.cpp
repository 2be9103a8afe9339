/*
 * Maps a window class name to a factory that builds that window; only the two holdings windows,
 * and only when built with COPYPROBE_HAVE_HOLDINGS.
 */
#include "shell/toolwindows.h"

#include <cstring>

#ifdef COPYPROBE_HAVE_HOLDINGS
#include "holdings/frmlibrarysearch.h"
#include "holdings/frmsojang.h"
#endif

namespace shell {

std::function<QWidget*()> toolFactory(const char* className)
{
#ifdef COPYPROBE_HAVE_HOLDINGS
    if (std::strcmp(className, "TfrmLibrarySearch") == 0)
        return [] { return new TfrmLibrarySearch; };
    if (std::strcmp(className, "TfrmSojang") == 0)
        return [] { return new TfrmSojang; };
#endif
    (void)className;
    // Unknown names get an empty function.
    return {};
}

} // namespace shell
