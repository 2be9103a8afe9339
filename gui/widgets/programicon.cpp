#include "gui/widgets/programicon.h"

// The icon lives in this library's resources; a static library's resources are
// only linked in when asked for by name.
static void loadGuiResources() { Q_INIT_RESOURCE(gui); }

namespace platform {

QIcon programIcon()
{
    loadGuiResources();
    return QIcon(QStringLiteral(":/copyprobe/copyprobe.svg"));
}

} // namespace platform
