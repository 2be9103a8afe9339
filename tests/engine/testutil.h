// Helpers shared by the engine tests.
#pragma once

#include "gate.h"
#include "platform/httpclient.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace enginetest {

// Sets the test redirect for one scope and clears it afterwards.
class RedirectScope {
public:
    explicit RedirectScope(const platform::TestRedirect& r) { platform::setTestRedirect(r); }
    ~RedirectScope() { platform::setTestRedirect({}); }
};

using Gate = testsupport::Gate;

} // namespace enginetest
