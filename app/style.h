#pragma once

class QApplication;

namespace shell {
// The "Cyan Dusk" look of the main program.
void applyCyanDusk(QApplication& app);
}
