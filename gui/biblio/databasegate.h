// The database work of a window that must not hold the window while the server is
// asked. A worker thread asks the server on a connection of its own
// (BiblioServices::connectDatabase) while the window shows that it is connecting: its
// notice panel says so, the busy cursor is over the window and the controls that would
// start other work are disabled; the window keeps painting and answering. Once the
// server has answered, the work follows in the window's thread, on the connection it
// opens there. A connect that fails is told in one error message over the window and
// the work waiting for it is dropped. A window closed while it connects goes at once;
// the worker ends by itself.
#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QWidget;
template <class T>
class QFutureWatcher;

class DatabaseGate : public QObject {
    Q_OBJECT
public:
    // What the notice panel says while the window connects.
    static const QString kConnecting;

    // connect: starts (or joins) the connect, as BiblioServices::connectDatabase; empty:
    // nothing is connected ahead and work runs at once. notice: the window's panel that
    // shows the connecting text (hidden again afterwards). controls: disabled while
    // connecting, each given back the state it had.
    DatabaseGate(QWidget* window, std::function<QFuture<QString>()> connect, QLabel* notice, QList<QWidget*> controls);

    // Runs work once the database can be used: at once when the connection is open (or
    // nothing is asked ahead), else when the worker's connect under way has succeeded;
    // the work opens the window's connection itself. Work asked for while the window
    // connects waits for the same connect, in order.
    void whenConnected(std::function<void()> work);
    // The same for what the window reads when it opens, once the window is first on the
    // screen: the connecting notice and a failure's message then show over it. The read
    // is posted to the window from its first show.
    void whenFirstShown(std::function<void()> read);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showConnecting(bool on);
    void connectEnded();

    QWidget* window_;
    std::function<QFuture<QString>()> connect_;
    QLabel* notice_;
    QList<QPointer<QWidget>> controls_;
    QList<bool> wereEnabled_;
    QFutureWatcher<QString>* watcher_ = nullptr;
    QList<std::function<void()>> waiting_;
    std::function<void()> openingRead_;
};
