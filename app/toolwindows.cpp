#include "app/toolwindows.h"

#include <cstring>

#include "gui/search/librarysearchwindow.h"
#include "gui/holders/holdersearchwindow.h"
#include "gui/stores/multistorewindow.h"

namespace shell {

std::function<QWidget*()> toolFactory(const char* className)
{
    if (std::strcmp(className, "LibrarySearchWindow") == 0)
        return [] { return new LibrarySearchWindow; };
    if (std::strcmp(className, "HolderSearchWindow") == 0)
        return [] { return new HolderSearchWindow; };
    if (std::strcmp(className, "TfrmMultiSite") == 0)
        return [] { return new MultiStoreWindow; };
    (void)className;
    return {};
}

} // namespace shell
