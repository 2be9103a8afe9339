// A small browser window showing one web address (a book's cover image).
#pragma once

#include <QUrl>

// Opens a new window at 450, 400, 370 x 500 pixels without tool, status or menu bars;
// every call opens one more. The window frees itself when it is closed.
void showCoverWindow(const QUrl& url);
