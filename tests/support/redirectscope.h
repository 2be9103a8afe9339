// Sends every catalogue request to loopback fixtures for one scope.
#pragma once

#include "core/net/httpclient.h"

#include <string>

namespace testsupport {

class RedirectScope {
public:
    explicit RedirectScope(const platform::TestRedirect& r) { platform::setTestRedirect(r); }
    // Plain and secure addresses alike to one plain fixture.
    explicit RedirectScope(const std::string& base) : RedirectScope(platform::TestRedirect{base, base, {}}) {}
    ~RedirectScope() { platform::setTestRedirect({}); }
    RedirectScope(const RedirectScope&) = delete;
    RedirectScope& operator=(const RedirectScope&) = delete;
};

} // namespace testsupport
