/*
 * Turns failed transfers into text for the user: failureReason picks a Korean reason per HttpError
 * kind, and describeFailure and describeCurlFailure append the library's own message in
 * parentheses. serverMayBeDown classifies the same errors to tell whether the server itself might
 * be unreachable. Exceptions that are not HttpError pass through with their own text.
 */
#include "core/net/failuretext.h"

namespace platform {

QString failureReason(HttpError::Kind kind, long status)
{
    using K = HttpError::Kind;
    switch (kind) {
    case K::Timeout:
        return QStringLiteral("응답 시간 초과");
    case K::Resolve:
        return QStringLiteral("주소를 찾을 수 없음");
    case K::Refused:
        return QStringLiteral("연결 거부");
    case K::Connect:
        return QStringLiteral("연결 끊김");
    case K::Tls:
        return QStringLiteral("보안 연결 실패");
    case K::Status:
        // The number is added only when a status is known; describeCurlFailure never passes one,
        // so FTP refusals read without a number.
        return status > 0 ? QStringLiteral("서버 오류 %1").arg(status) : QStringLiteral("서버 오류");
    case K::Redirect:
    case K::TooManyRedirects:
    case K::BadRedirect:
        // All three redirect failures share one wording.
        return QStringLiteral("잘못된 이동 응답");
    case K::TooLarge:
        return QStringLiteral("응답이 너무 큼");
    case K::Aborted:
        return QStringLiteral("중지됨");
    case K::Other:
        // Other falls out of the switch to the generic text below.
        break;
    }
    return QStringLiteral("통신 오류");
}

namespace {

QString withDetail(const QString& reason, const QString& detail)
{
    // An empty detail gives the bare reason, with no empty parentheses.
    return detail.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(reason, detail);
}

} // namespace

QString describeFailure(const std::exception& e)
{
    const QString detail = QString::fromUtf8(e.what());
    // Only HttpError carries a kind; every other exception's what() is returned unchanged.
    if (const auto* http = dynamic_cast<const HttpError*>(&e))
        return withDetail(failureReason(http->kind(), http->status()), detail);
    return detail;
}

QString describeCurlFailure(int curlCode, const QString& libraryText)
{
    // failureKindOf maps the libcurl code to the same kinds used for HTTP, so FTP and HTTP
    // failures read alike.
    return withDetail(failureReason(failureKindOf(curlCode)), libraryText);
}

bool serverMayBeDown(const std::exception& e)
{
    const auto* http = dynamic_cast<const HttpError*>(&e);
    if (!http)
        return false;
    using K = HttpError::Kind;
    // Resolve, Tls, Aborted, TooLarge, redirect kinds and Other all count as not down.
    switch (http->kind()) {
    case K::Refused:
    case K::Connect:
    case K::Timeout:
        return true;
    case K::Status:
        // Only 500 through 599 count; a 4xx means the server did answer.
        return http->status() >= 500 && http->status() <= 599;
    default:
        return false;
    }
}

} // namespace platform
