// A window whose run holds a request at a host that never answers: closing it must
// end the run at once.
#pragma once

#include "silentserver.h"
#include "waituntil.h"
#include "warningcapture.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace testsupport {

// Waits (with the event loop running) until the request arrived, closes the window and
// checks that it goes, that the request's connection is dropped and that nothing more
// is sent: the close waited for the run to end (no worker was left running), so the
// count after the drop is final.
template <class Window>
void closeDuringSilentRequest(Window* window, const SilentServer& silent)
{
    ASSERT_TRUE(waitUntil([&] { return silent.requestCount() > 0; }));
    const QPointer<Window> alive(window);
    const WarningCapture warnings;
    window->close();
    ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }));
    EXPECT_EQ(warnings.of("copyprobe.core"), QStringList()) << "the run ended with the close";
    EXPECT_TRUE(silent.waitForDropped(1, std::chrono::seconds(5))) << "the connection is dropped";
    EXPECT_EQ(silent.requestCount(), 1u) << "no request after the window closed";
}

} // namespace testsupport
