/*
 * Checks that the silent server counts a request head, then counts the connection as dropped once
 * the client times out and closes it.
 */
#include "silentserver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// A plain GET that gives up after timeoutMs; the libcurl result.
CURLcode getWithin(const std::string& url, long timeoutMs)
{
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Without signals, libcurl's timeout works in any thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return code;
}

} // namespace

// Each 300 ms GET times out because nothing answers; the client then closes the connection, and
// the server sees that on its own thread later, hence waitForDropped.
TEST(SilentServer, CountsRequestsAndTheClientsThatGaveUp)
{
    testsupport::SilentServer server;
    const std::string url = "http://" + server.hostPort() + "/ttb/api/ItemLookUp.aspx?ItemId=1";
    EXPECT_EQ(getWithin(url, 300), CURLE_OPERATION_TIMEDOUT) << "nothing ever comes back";
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_TRUE(server.waitForDropped(1, std::chrono::seconds(5)));
    EXPECT_EQ(server.openCount(), 0u);

    EXPECT_EQ(getWithin(url, 300), CURLE_OPERATION_TIMEDOUT);
    ASSERT_TRUE(server.waitForDropped(2, std::chrono::seconds(5)));
    EXPECT_EQ(server.requestCount(), 2u);
}
