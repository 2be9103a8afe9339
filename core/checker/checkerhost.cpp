/*
 * Creates the window's cookie jar lazily, exactly once per host, even when threads call
 * cookieStore concurrently.
 */
#include "core/checker/checkerhost.h"

#include "core/net/httpclient.h"

namespace engine {

platform::CookieJar& CheckerHost::cookieStore()
{
    std::call_once(cookieStoreMade_, [this] { cookieStore_ = std::make_shared<platform::CookieJar>(); });
    return *cookieStore_;
}

} // namespace engine
