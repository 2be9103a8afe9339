// Test programs run without a display; hidden browsers run without a sandbox or GPU.
#pragma once

namespace testsupport {
// Call before the application object is made. Values already set in the environment win.
void prepareHeadless();
}
