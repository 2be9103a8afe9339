// Hidden web browsers for pages that need a real browser (the embedded browser control
// of the desktop). A browser lives on the user-interface thread; worker threads reach it
// only through their window.
#pragma once

#include "gui/browser/pagerequest.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineHttpRequest>
#include <functional>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineLoadingInfo;

namespace platform {

class HiddenBrowser : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool javascript = true;   // run the page's scripts
        bool images = false;      // load images
    };

    // Off-the-record profile, no dialogs (alert/confirm/prompt answered silently),
    // downloads refused, console output dropped, certificate errors refused.
    explicit HiddenBrowser(QObject* parent = nullptr);
    HiddenBrowser(const Options& options, QObject* parent = nullptr);
    ~HiddenBrowser() override;

    // Starts a navigation (GET, or POST when postData is given) and returns its ticket.
    // A later navigation supersedes an earlier one: only the newest ticket completes.
    // The address goes through pageRequest(), so the test redirect applies.
    quint64 navigate(const QUrl& url, const QByteArray& postData = {},
                     const QByteArray& contentType = kFormContentType);
    quint64 currentTicket() const { return ticket_; }

    // Runs a script in the current page (no result).
    void runScript(const QString& script);
    // Runs a script that navigates (e.g. a page's own detail(0) script) and returns the
    // ticket of that navigation; its page arrives through documentComplete. ran, when
    // given, gets the script's own value.
    quint64 runScriptNavigation(const QString& script, const std::function<void(const QVariant&)>& ran = {});

    // Leaves the current page for about:blank (its completion is never reported as a page).
    void reset();

    QWebEnginePage* page() const;
    QString lastHtml() const { return lastHtml_; }
    // Why the navigation that completed last failed ("" when it loaded): a refused
    // certificate names the certificate error, other failures the browser's error text.
    QString lastFailure() const { return lastFailure_; }
    QUrl lastUrl() const { return lastUrl_; }

signals:
    // The navigation 'ticket' completed; html is the document's HTML as the browser
    // serialises it. Not emitted for superseded navigations or for reset().
    void documentComplete(quint64 ticket, bool ok, const QUrl& url, const QString& html);

private:
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void supersede();
    void startDeferred();

    QWebEngineProfile* profile_ = nullptr;
    QWebEnginePage* page_ = nullptr;
    QString lastFailure_;
    QString certificateFailure_;  // a certificate refused during the navigation under way
    quint64 ticket_ = 0;
    quint64 resetTicket_ = 0;
    bool scriptNavigation_ = false;
    bool started_ = false;
    bool resetPending_ = false;
    std::optional<QWebEngineHttpRequest> deferred_;
    QUrl expected_;
    QUrl activeUrl_;
    QUrl staleUrl_;
    QString lastHtml_;
    QUrl lastUrl_;
};

} // namespace platform
