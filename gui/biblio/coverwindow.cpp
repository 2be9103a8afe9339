/*
 * Opens a new self-deleting web view, titled with the address, raises it to the front and loads
 * the address through the platform page request.
 */
#include "gui/biblio/coverwindow.h"

#include "gui/browser/pagerequest.h"

#include <QWebEngineView>

void showCoverWindow(const QUrl& url)
{
    auto* view = new QWebEngineView;
    view->setObjectName(QStringLiteral("CoverWindow"));
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(url.toString());
    view->setGeometry(450, 400, 370, 500);
    view->show();
    view->raise();
    view->activateWindow();
    view->load(platform::pageRequest(url));
}
