// The updater's window: shows the update job's steps and progress while the job runs on
// a worker thread, and runs the close sequence once when it closes.
#pragma once

#include "updater/updatejob.h"
#include "updater/updatersettings.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QThread;

namespace updater {

class UpdateWindow : public QWidget, private JobView {
    Q_OBJECT
public:
    explicit UpdateWindow(const UpdaterSettings& settings, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    bool jobRunning() const { return jobRunning_; }
    const CloseResult& closeResult() const { return closeResult_; }

signals:
    // The close sequence has run; the program ends now.
    void applicationEnd();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void startJob();
    void jobFinished();
    void finish();

    // JobView, called from the job's thread.
    void setStep(const QString& text) override;
    void setCurrentFile(const QString& text) override;
    void setTotalProgress(qint64 done, qint64 total) override;
    void setFileProgress(qint64 done, qint64 size) override;
    void message(const QString& text) override;

    // The controls; each keeps its design name as its objectName.
    QLabel* stepCaption_;       // Label1
    QLineEdit* stepText_;       // edWorkLB
    QLabel* totalCaption_;      // Label2
    QLabel* totalCount_;        // TotalSize
    QProgressBar* totalBar_;    // ProgressBar1
    QLabel* fileCaption_;       // Label3
    QLabel* currentFile_;       // NowWork
    QProgressBar* fileBar_;     // ProgressBar2
    QLabel* fileCount_;         // DownSize

    UpdaterSettings settings_;
    std::unique_ptr<UpdateJob> job_;
    QThread* thread_ = nullptr;
    bool started_ = false;
    bool jobRunning_ = false;
    bool closed_ = false;
    CloseResult closeResult_;
};

} // namespace updater
