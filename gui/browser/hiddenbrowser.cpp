#include "gui/browser/hiddenbrowser.h"

#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHttpRequest>
#include <limits>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace platform {
namespace {

// How long a navigation waits for the blank page of a reset. Generous: on a loaded machine
// the blank page can take seconds, and a load started before it is shown gets cancelled.
constexpr int kResetBoundMs = 10000;

// A page that never shows a dialog and keeps its console to itself.
class QuietPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return true; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

QUrl normalised(const QUrl& u)
{
    return u.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments | QUrl::RemoveFragment);
}

bool isBlank(const QUrl& u) { return u.isEmpty() || u.toString() == QLatin1String("about:blank"); }

} // namespace

HiddenBrowser::HiddenBrowser(QObject* parent) : HiddenBrowser(Options{}, parent) {}

HiddenBrowser::HiddenBrowser(const Options& options, QObject* parent) : QObject(parent)
{
    profile_ = new QWebEngineProfile(this);  // no storage name: off the record
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    page_ = new QuietPage(profile_, this);
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, options.javascript);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, options.images);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    connect(page_, &QWebEnginePage::loadingChanged, this, &HiddenBrowser::onLoadingChanged);
    // Certificate errors are refused (the default); the reason is kept for the report.
    connect(page_, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
        certificateFailure_ = QStringLiteral("certificate error: ") + error.description() + QStringLiteral(" (")
            + error.url().toString() + QLatin1Char(')');
    });
}

HiddenBrowser::~HiddenBrowser()
{
    // A page read still pending when the page goes must not report to anyone: no ticket
    // matches any more, and nothing is signalled from here on.
    ticket_ = std::numeric_limits<quint64>::max();
    blockSignals(true);
    disconnect(page_, nullptr, this, nullptr);
    delete page_;  // the page must go before its profile
    page_ = nullptr;
}

QWebEnginePage* HiddenBrowser::page() const { return page_; }

quint64 HiddenBrowser::navigate(const QUrl& url, const QByteArray& postData, const QByteArray& contentType)
{
    supersede();
    ++ticket_;
    scriptNavigation_ = false;
    const QWebEngineHttpRequest request = pageRequest(url, postData, contentType);
    expected_ = request.url();
    if (resetPending_) {
        // A load started while the blank page is still committing would be cancelled by
        // it: the navigation waits until the blank page is shown (or a short bound passes).
        deferred_ = request;
        QTimer::singleShot(kResetBoundMs, this, [this, t = ticket_] {
            if (deferred_ && ticket_ == t)
                startDeferred();
        });
    } else {
        page_->load(request);
    }
    return ticket_;
}

void HiddenBrowser::startDeferred()
{
    resetPending_ = false;
    if (!deferred_)
        return;
    const QWebEngineHttpRequest request = *deferred_;
    deferred_.reset();
    page_->load(request);
}

void HiddenBrowser::runScript(const QString& script) { page_->runJavaScript(script); }

quint64 HiddenBrowser::runScriptNavigation(const QString& script, const std::function<void(const QVariant&)>& ran)
{
    supersede();
    ++ticket_;
    scriptNavigation_ = true;
    expected_ = QUrl();
    if (ran)
        page_->runJavaScript(script, ran);
    else
        page_->runJavaScript(script);
    return ticket_;
}

void HiddenBrowser::reset()
{
    supersede();
    resetTicket_ = ++ticket_;
    scriptNavigation_ = false;
    deferred_.reset();
    resetPending_ = true;
    expected_ = QUrl(QStringLiteral("about:blank"));
    page_->load(expected_);
}

void HiddenBrowser::supersede()
{
    // A load still under way when the next navigation starts may report late; its
    // address tells those reports apart from the new navigation's.
    staleUrl_ = started_ ? activeUrl_ : QUrl();
    started_ = false;
}

void HiddenBrowser::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    const QUrl url = info.url();
    const bool finished = info.status() != QWebEngineLoadingInfo::LoadStartedStatus;
    if (resetPending_ && finished && isBlank(url)) {
        startDeferred();  // the blank page is shown: a navigation asked for meanwhile goes now
        return;
    }
    if (ticket_ == resetTicket_)
        return;  // leaving for about:blank is never a page
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        if (scriptNavigation_ ? !isBlank(url) : normalised(url) == normalised(expected_)) {
            started_ = true;
            activeUrl_ = url;
            certificateFailure_.clear();
        }
        return;
    }
    // A navigation that replaces one under way may report its end without a start.
    if (!started_ && (scriptNavigation_ || normalised(url) != normalised(expected_)))
        return;
    if (!staleUrl_.isEmpty() && normalised(url) == normalised(staleUrl_) && normalised(url) != normalised(activeUrl_))
        return;
    started_ = false;
    const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !info.isErrorPage();
    lastFailure_ = ok ? QString()
        : !certificateFailure_.isEmpty() ? certificateFailure_
        : !info.errorString().isEmpty()  ? info.errorString()
                                         : QStringLiteral("the page could not be loaded");
    certificateFailure_.clear();
    const quint64 ticket = ticket_;
    const QUrl finalUrl = page_->url();
    page_->toHtml([this, ticket, ok, finalUrl, guard = QPointer<HiddenBrowser>(this)](const QString& html) {
        if (!guard || ticket != ticket_)
            return;
        lastHtml_ = html;
        lastUrl_ = finalUrl;
        emit documentComplete(ticket, ok, finalUrl, html);
    });
}

} // namespace platform
