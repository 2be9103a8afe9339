// A temporary folder of the test's own that the tests' other users (the clerk and the
// colleague of fileaccess.h) may reach, for tests that act as them.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testsupport {

// Made in the temporary folder of whoever runs the tests where every user may pass through
// every folder above it; elsewhere (TMPDIR a folder only root may enter, as some PAM set-ups
// give root) in /tmp or /var/tmp, the first one they may pass. Where none will do it is made
// in the temporary folder all the same, so that what needs no other user still runs, and
// whyUnreachable() says why the others cannot reach it: tests that need them skip with it.
// Removed with everything in it when the object goes, like a QTemporaryDir.
class ReachableTemporaryDir {
public:
    // mode: the folder's own bits; 0711 lets the other users reach by name what the test
    // puts in it.
    explicit ReachableTemporaryDir(mode_t mode = 0711);
    ReachableTemporaryDir(const ReachableTemporaryDir&) = delete;
    ReachableTemporaryDir& operator=(const ReachableTemporaryDir&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString errorString() const { return dir_.errorString(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Why the other users cannot reach the folder; "" where they can (or it was not made:
    // errorString() says why).
    const QString& whyUnreachable() const { return whyUnreachable_; }

private:
    QString whyUnreachable_; // set while dir_ is made: declared first
    QTemporaryDir dir_;
};

} // namespace testsupport
