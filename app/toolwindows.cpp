#include "app/toolwindows.h"

#include "gui/holders/holdersearchwindow.h"
#include "gui/search/librarysearchwindow.h"
#include "gui/stores/multistorewindow.h"

namespace shell {

ToolFactory toolFactory(Tool tool, const ToolContext& context)
{
    (void)context;
    switch (tool) {
    case Tool::LibrarySearch:
        return [] { return new LibrarySearchWindow; };
    case Tool::HolderSearch:
        return [] { return new HolderSearchWindow; };
    case Tool::MultiSite:
        return [] { return new MultiStoreWindow; };
    default:
        return {};
    }
}

} // namespace shell
