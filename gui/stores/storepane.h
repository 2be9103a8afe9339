// One browser pane of the multi-store window: a visible web view that is created
// the first time the pane is shown (or told to open a page), so that a tab nobody
// looks at costs no browser.
#pragma once

#include "gui/browser/pagerequest.h"

#include <QByteArray>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineProfile;
class QWebEngineView;

class StorePane : public QWidget {
    Q_OBJECT
public:
    // profile gives the profile every view of the window shares (made on first use).
    StorePane(std::function<QWebEngineProfile*()> profile, QWidget* parent = nullptr);
    ~StorePane() override;

    // Opens the address with a plain GET, or, when postBody is not empty, by a POST
    // of it with the given content type (platform::pageRequest()).
    void open(const QUrl& url, const QByteArray& postBody = {},
              const QByteArray& contentType = platform::kFormContentType);

    // The view; null until the pane was first shown or told to open a page.
    QWebEngineView* view() const { return view_; }
    // The address the pane was last told to open (empty before the first).
    QUrl lastOpened() const { return lastOpened_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWebEngineView* ensureView();

    std::function<QWebEngineProfile*()> profile_;
    QWebEngineView* view_ = nullptr;
    QUrl lastOpened_;
};
