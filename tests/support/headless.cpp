/*
 * Fills in environment defaults for runs without a display, keeps values already set, and sets the
 * shared OpenGL context attribute, which Qt needs before the application exists.
 */
#include "headless.h"

#include <QCoreApplication>

namespace testsupport {

void prepareHeadless()
{
    auto setDefault = [](const char* name, const char* value) {
        // An empty value counts as unset and is replaced.
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    };
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    setDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace testsupport
