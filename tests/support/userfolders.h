// The folders a user's programs keep things in, made private to one test process.
#pragma once

#include <QTemporaryDir>

namespace testsupport {

// Points HOME and the XDG folders (configuration, caches, data, runtime) at a folder of
// this process for as long as the object lives, so that what Qt, the file dialogs, the
// browser engine and the programs the tests start keep for a user (settings, dialog
// history, the browser's certificate store, caches) lands there and is removed at the
// end, instead of in the home of whoever runs the tests. Make it before the
// application object; the programs the tests start inherit it.
class PrivateUserFolders {
public:
    PrivateUserFolders();
    PrivateUserFolders(const PrivateUserFolders&) = delete;
    PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

    QString home() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

} // namespace testsupport
