/*
 * Each pane builds its web view lazily in ensureView(), which both the first show and the first
 * open() call, so the view always comes from the shared profile and sits in the margin-free layout
 * the constructor made.
 */
#include "gui/stores/storepane.h"

#include <QVBoxLayout>
#include <QWebEngineView>

StorePane::StorePane(std::function<QWebEngineProfile*()> profile, QWidget* parent)
    : QWidget(parent), profile_(std::move(profile))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

StorePane::~StorePane()
{
    // The view (and its page) must go while the shared profile is still there.
    delete view_;
    view_ = nullptr;
}

QWebEngineView* StorePane::ensureView()
{
    if (!view_) {
        view_ = new QWebEngineView(profile_(), this);
        view_->setObjectName(objectName() + QStringLiteral("View"));
        layout()->addWidget(view_);
    }
    return view_;
}

void StorePane::showEvent(QShowEvent* event)
{
    ensureView();
    QWidget::showEvent(event);
}

void StorePane::open(const QUrl& url, const QByteArray& postBody, const QByteArray& contentType)
{
    // Recorded before the load starts, so lastOpened() gives this address even while the page is
    // loading or after it fails.
    lastOpened_ = url;
    ensureView()->load(platform::pageRequest(url, postBody, contentType));
}
