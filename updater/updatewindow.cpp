#include "updater/updatewindow.h"

#include "gui/widgets/messagebox.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <climits>

namespace updater {
namespace {

// A progress bar holds int; larger byte counts are scaled down together with the range.
void setBar(QProgressBar* bar, qint64 done, qint64 max)
{
    if (max <= 0) {
        // An empty range would turn the bar into a busy indicator.
        bar->setRange(0, 1);
        bar->setValue(done >= max ? 1 : 0);
        return;
    }
    int shift = 0;
    while ((max >> shift) > INT_MAX)
        ++shift;
    done = qBound<qint64>(0, done, max);
    bar->setRange(0, int(max >> shift));
    bar->setValue(int(done >> shift));
}

QString counts(qint64 done, qint64 total)
{
    return QStringLiteral("%1 / %2").arg(done).arg(total);
}

} // namespace

UpdateWindow::UpdateWindow(const UpdaterSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings)
{
    setObjectName(QStringLiteral("BasicFrm"));
    setWindowTitle(QStringLiteral("Marrowby 복본검색 자동업데이트..."));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(14);
    setFont(f);
    setGeometry(439, 274, 490, 229);

    auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, y, w, h);
        return l;
    };
    auto bar = [this](const char* name, int x, int y, int w, int h, const char* colour) {
        auto* b = new QProgressBar(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, y, w, h);
        b->setTextVisible(false);
        b->setRange(0, 100);
        b->setValue(0);
        b->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 1px solid gray; }"
                                        "QProgressBar::chunk { background: %1; }")
                             .arg(QLatin1String(colour)));
        return b;
    };

    stepCaption_ = label("Label1", QStringLiteral("작업 : "), 21, 18, 44, 17);
    stepText_ = new QLineEdit(this);
    stepText_->setObjectName(QStringLiteral("edWorkLB"));
    stepText_->setGeometry(69, 14, 368, 27);
    stepText_->setReadOnly(true);
    stepText_->setFrame(false);
    totalCaption_ = label("Label2", QStringLiteral("전체"), 21, 58, 35, 17);
    totalCount_ = label("TotalSize", QString(), 272, 59, 190, 17);
    totalCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalBar_ = bar("ProgressBar1", 21, 84, 441, 21, "blue");
    fileCaption_ = label("Label3", QStringLiteral("현재 : "), 21, 112, 43, 17);
    currentFile_ = label("NowWork", QString(), 94, 112, 368, 17);
    fileBar_ = bar("ProgressBar2", 21, 137, 441, 21, "red");
    fileCount_ = label("DownSize", QString(), 272, 166, 190, 17);
    fileCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    JobView& view = *this;
    job_ = std::make_unique<UpdateJob>(settings_, view);
}

UpdateWindow::~UpdateWindow()
{
    if (thread_) {
        job_->cancel();
        thread_->wait();
    }
}

void UpdateWindow::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!started_) {
        started_ = true;
        QTimer::singleShot(0, this, &UpdateWindow::startJob);
    }
}

void UpdateWindow::startJob()
{
    if (jobRunning_ || closed_ || thread_)
        return;
    jobRunning_ = true;
    thread_ = QThread::create([this] { job_->run(); });
    thread_->setObjectName(QStringLiteral("update job"));
    connect(thread_, &QThread::finished, this, &UpdateWindow::jobFinished);
    thread_->start();
}

void UpdateWindow::jobFinished()
{
    thread_->wait();
    jobRunning_ = false;
    close();
}

void UpdateWindow::closeEvent(QCloseEvent* e)
{
    if (jobRunning_) {
        // A close request while the job runs ends the job first; the window closes when
        // the job is done, so the close sequence never runs while a file is written.
        job_->cancel();
        e->ignore();
        return;
    }
    if (closed_) {
        e->accept();
        return;
    }
    closed_ = true;
    e->accept();
    finish();
}

void UpdateWindow::finish()
{
    // The updater that installs into the program folder puts its release in place and
    // starts the main program itself (closeAfterJob then does nothing). The job still holds
    // the program folder: no other updater of this computer begins before the new main
    // program is in place and started.
    closeResult_ = closeAfterJob(*job_, settings_.programDir,
                                 [this](const QString& text) { platform::showMessage(text, this); });
    job_->releaseProgramFolder();
    // An error that ended the job early is shown once the main program is on its way.
    if (!job_->fatalError().isEmpty())
        platform::showError(job_->fatalError(), this);
    emit applicationEnd();
}

void UpdateWindow::setStep(const QString& text)
{
    QMetaObject::invokeMethod(this, [this, text] { stepText_->setText(text); }, Qt::QueuedConnection);
}

void UpdateWindow::setCurrentFile(const QString& text)
{
    QMetaObject::invokeMethod(this, [this, text] { currentFile_->setText(text); }, Qt::QueuedConnection);
}

void UpdateWindow::setTotalProgress(qint64 done, qint64 total)
{
    QMetaObject::invokeMethod(this, [this, done, total] {
        setBar(totalBar_, done, total);
        totalCount_->setText(counts(done, total));
    }, Qt::QueuedConnection);
}

void UpdateWindow::setFileProgress(qint64 done, qint64 size)
{
    QMetaObject::invokeMethod(this, [this, done, size] {
        setBar(fileBar_, done, size);
        fileCount_->setText(counts(done, size));
    }, Qt::QueuedConnection);
}

void UpdateWindow::message(const QString& text)
{
    if (QThread::currentThread() == thread()) {
        platform::showMessage(text, this);
        return;
    }
    QMetaObject::invokeMethod(this, [this, text] { platform::showMessage(text, this); },
                              Qt::BlockingQueuedConnection);
}

} // namespace updater
