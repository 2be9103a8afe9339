// In-memory CheckerHost for tests: a grid, a chosen-library list and the
// search option, with a record of what a checker wrote. Thread-safe. close()
// frees the model, after which every call throws HostGone, like a window that
// was closed during a run.
#pragma once

#include "core/checker/checkerhost.h"

#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class FakeCheckerHost : public CheckerHost {
public:
    // rows and columns include the header row and the 13 book columns.
    explicit FakeCheckerHost(int rows, int columns = 13);
    ~FakeCheckerHost() override;

    // --- set-up (also usable while no checker runs) --------------------------------
    void setCell(int row, int column, const QString& text);
    // Adds a chosen-list item and, when withColumn, a result column headed by it.
    void addLibrary(const QString& name, bool checked = true, bool withColumn = true);
    void setSearchOption(int option);  // SearchOpt's selected item (-1: none)
    // Called on the checker's thread at the start of every call, with the
    // call's name ("writeResult", "beginRun", ...), before the gone check.
    void setOnCall(std::function<void(const char* call)> hook);
    // Hidden browsers: pages answers every browserFetch (on the checker's
    // thread, nothing locked); nullopt stands for a time-out. Without it every
    // browserFetch answers nullopt.
    struct BrowserCall {
        Browser browser;
        QString url;
        QByteArray postData;
        int timeoutMs;
    };
    using BrowserPages = std::function<std::optional<QString>(const BrowserCall&)>;
    void setBrowserPages(BrowserPages pages);
    // Why a browserFetch that answers nullopt came back empty (browserFailure); "" by default.
    void setBrowserFailure(const QString& reason);
    // Connectivity: probe answers every isOffline (on the checker's thread, nothing
    // locked); without it the computer is online.
    void setOfflineProbe(std::function<bool()> probe);

    // Frees the model: from now on every call throws HostGone.
    void close();
    bool closed() const;

    // --- inspection ----------------------------------------------------------------
    QString cell(int row, int column) const;
    std::uint32_t cellColour(int row, int column) const;
    std::uint32_t rowColourOf(int row) const;   // 0xFFFFFFFF when never set
    QString status() const;
    QString caption(Caption caption) const;
    QStringList captionHistory(Caption caption) const;
    int gauge() const;
    int current() const;
    QStringList warnings() const;
    QStringList warningDetails() const;  // the details of each warning, in the same order
    QStringList logLines() const;
    int beginRunCount() const;
    int endRunCount() const;
    int resultWrites() const;
    int columnOf(const QString& library) const;
    std::vector<BrowserCall> browserCalls() const;
    std::vector<Browser> browserResets() const;
    int offlineNotices() const;
    QStringList diagnostics() const;  // every setDiagnostic text, in order

    // --- CheckerHost ---------------------------------------------------------------
    void beginRun() override;
    void endRun() override;
    int rowCount() override;
    QString cellText(int row, int column) override;
    int resultColumnOf(const QString& library) override;
    int chosenCount() override;
    QString chosenText(int index) override;
    bool chosenChecked(int index) override;
    int searchOption() override;
    void setStatus(const QString& text) override;
    void writeResult(int row, int column, const QString& text, std::uint32_t colour) override;
    void setRowColour(int row, std::uint32_t colour) override;
    void setCurrentRow(int row) override;
    void setGauge(int progress) override;
    void setCaption(Caption caption, const QString& text) override;
    void log(const QString& line) override;
    void warn(const QString& message, const QString& details) override;
    std::optional<QString> browserFetch(Browser browser, const QString& url, const QByteArray& postData,
                                        int timeoutMs) override;
    void browserReset(Browser browser) override;
    QString browserFailure(Browser browser) override;
    bool isOffline() override;
    void offlineNotice() override;
    void setDiagnostic(const QString& text) override;

private:
    struct Model;
    Model& enter(const char* call);  // hook, then lock-free gone check; caller holds mutex_
    mutable std::mutex mutex_;
    std::unique_ptr<Model> model_;
    std::function<void(const char*)> hook_;
    BrowserPages browserPages_;
    QString browserFailure_;
    std::vector<BrowserCall> browserCalls_;
    std::vector<Browser> browserResets_;
    std::function<bool()> offlineProbe_;
    int offlineNotices_ = 0;
    QStringList diagnostics_;
};

} // namespace engine
