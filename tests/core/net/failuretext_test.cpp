// How failed transfers are worded for the user: the Korean reason first, the
// library's text after it; real failures against loopback servers, and the
// libcurl codes the FTP transfers report.
#include "httpfixture.h"

#include "core/net/failuretext.h"
#include "core/net/httpclient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

using platform::HttpError;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;

namespace {

QString failureOf(const std::string& url, int readTimeoutMs = 0)
{
    platform::HttpRequest request;
    request.url = url;
    request.readTimeoutMs = readTimeoutMs;
    try {
        platform::httpSend(request);
    } catch (const std::exception& e) {
        return platform::describeFailure(e);
    }
    ADD_FAILURE() << url << " did not fail";
    return {};
}

} // namespace

TEST(FailureText, RealFailuresStartWithTheirKoreanReason)
{
    HttpFixture server;
    server.on("GET", "/error", FixtureResponse::page("<h1>error</h1>", "text/html", 503));
    FixtureResponse drip = FixtureResponse::page(std::string(20, 'x'));
    drip.dripInterval = std::chrono::milliseconds(600);
    server.on("GET", "/stall", drip);
    HttpFixture secure(HttpFixture::Scheme::Https);  // its certificate is trusted by no one here
    secure.on("GET", "/", FixtureResponse::page("secure"));
    std::string closedBase;
    {
        HttpFixture gone;
        closedBase = gone.baseUrl();
    }

    const struct {
        std::string url;
        int readTimeoutMs;
        QString reason;
    } cases[] = {
        {server.url("/error"), 0, QStringLiteral("서버 오류 503 (HTTP/1.1 503")},
        {server.url("/stall"), 1000, QStringLiteral("응답 시간 초과 (")},
        {closedBase + "/", 0, QStringLiteral("연결 거부 (")},
        {secure.baseUrl() + "/", 0, QStringLiteral("보안 연결 실패 (")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const QString text = failureOf(c.url, c.readTimeoutMs);
        EXPECT_TRUE(text.startsWith(c.reason)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1Char(')'))) << text.toStdString();
    }
}

TEST(FailureText, LibcurlCodesAndOtherErrors)
{
    const struct {
        CURLcode code;
        const char* reason;
    } cases[] = {
        {CURLE_OPERATION_TIMEDOUT, "응답 시간 초과"},
        {CURLE_COULDNT_RESOLVE_HOST, "주소를 찾을 수 없음"},
        {CURLE_COULDNT_CONNECT, "연결 거부"},
        {CURLE_RECV_ERROR, "연결 끊김"},
        {CURLE_PEER_FAILED_VERIFICATION, "보안 연결 실패"},
        {CURLE_USE_SSL_FAILED, "보안 연결 실패"},
        {CURLE_LOGIN_DENIED, "서버 오류"},
        {CURLE_REMOTE_FILE_NOT_FOUND, "서버 오류"},
        {CURLE_OUT_OF_MEMORY, "통신 오류"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(platform::describeCurlFailure(c.code, QStringLiteral("library text")),
                  QStringLiteral("%1 (library text)").arg(QString::fromUtf8(c.reason)));
    }
    EXPECT_EQ(platform::describeCurlFailure(CURLE_COULDNT_CONNECT, {}), QStringLiteral("연결 거부"));
    // Errors that are not transfers keep their own words.
    EXPECT_EQ(platform::describeFailure(std::runtime_error("도서 검색 서버가 설정되어 있지 않습니다.")),
              QStringLiteral("도서 검색 서버가 설정되어 있지 않습니다."));
}

// A failure that leaves open whether the server runs at all: nothing came back, the
// connection broke, or the server answered that it cannot serve (5xx). An answer that
// refuses the request, a name not found and a stop say something else.
TEST(FailureText, ServerMayBeDownOnlyWhereNothingOrA5xxCameBack)
{
    using K = HttpError::Kind;
    const struct {
        K kind;
        long status;
        bool mayBeDown;
    } cases[] = {
        {K::Refused, 0, true},   {K::Connect, 0, true},  {K::Timeout, 0, true},  {K::Status, 500, true},
        {K::Status, 503, true},  {K::Status, 599, true}, {K::Status, 404, false}, {K::Status, 403, false},
        {K::Status, 600, false}, {K::Status, 0, false},  {K::Resolve, 0, false}, {K::Tls, 0, false},
        {K::Redirect, 302, false}, {K::TooLarge, 0, false}, {K::Aborted, 0, false}, {K::Other, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::failureReason(c.kind, c.status).toStdString());
        EXPECT_EQ(platform::serverMayBeDown(HttpError(c.kind, "text", c.status)), c.mayBeDown);
    }
    EXPECT_FALSE(platform::serverMayBeDown(std::runtime_error("not a transfer")));
}
