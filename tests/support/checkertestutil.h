// Helpers shared by the engine tests.
#pragma once

#include "gate.h"
#include "redirectscope.h"
#include "core/net/httpclient.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace enginetest {

using RedirectScope = testsupport::RedirectScope;

using Gate = testsupport::Gate;

} // namespace enginetest
