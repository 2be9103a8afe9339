// The harvest window: for a typed ISBN list (first page) or the books of a
// workbook (second page) it saves each book's table of contents, introduction,
// publisher review and cover image as files in folders the user chooses, from
// the domestic bookstore, the foreign bookshop, the union catalogue or the
// online store. The work runs on harvest jobs (core/harvest/harvestjobs.h);
// the window runs one at a time and is their job source and result sink, which
// they reach only through the window's harvest host. The grid model keeps the
// workbook page's books; the window lays out and wires the controls.
#pragma once

#include "core/harvest/harvestfiles.h"
#include "core/harvest/harvesthost.h"
#include "core/harvest/harvestsites.h"
#include "core/harvest/harveststart.h"
#include "core/workbook/workbook.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace harvest {
class HarvestGridModel;
class HarvestJob;
struct RunSettings;
class WindowHarvestHost;
}
namespace platform {
class RunControl;
}

class HarvestWindow : public QWidget {
    Q_OBJECT
public:
    explicit HarvestWindow(QWidget* parent = nullptr);
    ~HarvestWindow() override;

    // The folder dialog ("폴더 지정"): the chosen folder, or empty when cancelled.
    // Tests replace it.
    using FolderPicker = std::function<QString(QWidget* parent, const QString& title)>;
    static FolderPicker folderPicker;
    static void resetFolderPicker();

    // The workbook page's books, rows counted with the header row (row 0).
    harvest::HarvestGridModel& grid() const { return *grid_; }
    // The grid's current book row (1 when no cell is current).
    int currentGridRow() const;
    // The sheet the export writes: the header row and one row per book row.
    QVector<QVector<platform::CellOut>> exportTable() const;

    // Whether a run of either page is going on, and its job (null when none).
    bool runActive() const { return runningJob() != nullptr; }
    harvest::HarvestJob* runningJob() const;
    // The hidden request log the jobs write.
    const QString& requestLog() const { return requestLog_.text(); }

    // Where the sites are; by default hosts.json beside the program, read at each start.
    void setSiteHosts(const harvest::SiteHosts& hosts);
    void setNetLimits(const harvest::NetLimits& limits) { limits_ = limits; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class harvest::WindowHarvestHost;

    // One save option of a page: its box, folder edit and folder button.
    struct SaveOption {
        QCheckBox* box;
        QLineEdit* edit;
        QPushButton* button;
    };

    // --- what the jobs read and write, through the host (user-interface thread) ---
    harvest::ItemChoice itemChoice(harvest::Page page, harvest::Item item) const;
    int encodingIndex(harvest::Page page) const;
    void runBegins(harvest::Page page);
    void runEnds(harvest::Page page, const QString& failure);
    void setCurrentGridRow(int row);
    void setProgress(int progress);
    void resetProgress(int maximum);
    void appendRequestLog(const QString& entry);
    void clearWorkLogs();
    void appendStoreLog(const QString& entry);

    // --- layout ---------------------------------------------------------------------
    void buildUi();
    QWidget* buildListPage();
    QWidget* buildGridPage();
    QWidget* saveOptionRow(const SaveOption& option, QWidget* parent);

    // --- handlers -------------------------------------------------------------------
    void startListRun();
    void lookUpWebCover();
    void importBookList();
    bool importWorkbook(const QString& path);
    void startGridRun(bool fromCurrentRow);
    void exportResults();
    void chooseFolder(QLineEdit* edit);

    // --- starting a run ---------------------------------------------------------------
    const SaveOption& option(harvest::Page page, harvest::Item item) const;
    harvest::SaveOptions saveOptions(harvest::Page page) const;
    std::optional<harvest::SiteHosts> hostsFor(harvest::Source source, harvest::Page page, bool lookup);
    harvest::RunSettings baseSettings(harvest::Page page) const;
    // The checked start of a list run or of the web cover lookup; empty when refused.
    std::optional<harvest::RunSettings> listRunSettings(bool lookup);
    void startJob(harvest::HarvestJob* job);
    void setStartButtonsEnabled(bool enabled);
    void showNotice(const QString& caption);

    // Data.
    harvest::HarvestGridModel* grid_;
    harvest::CappedLog requestLog_;
    harvest::CappedLog storeLog_;

    // Frame.
    QButtonGroup* sources_;
    QProgressBar* progressBar_;
    QPlainTextEdit* requestLogMemo_;  // hidden
    // List page.
    QPlainTextEdit* isbnList_;
    QList<SaveOption> listOptions_;  // cover, contents, introduction, review
    QButtonGroup* listEncodings_;
    QComboBox* listExtension_;
    QPushButton* listStartButton_;
    QPlainTextEdit* workMemo_;
    QPushButton* coverLookupButton_;
    QPlainTextEdit* storeLogMemo_;
    // Workbook page.
    QPushButton* importButton_;
    QPushButton* startAllButton_;
    QPushButton* startFromCurrentButton_;
    QPushButton* exportButton_;
    QPushButton* pauseButton_;
    QPushButton* restartButton_;
    QPushButton* stopButton_;
    QList<SaveOption> gridOptions_;  // cover, contents, introduction, review
    QButtonGroup* gridEncodings_;
    QComboBox* gridExtension_;
    QLineEdit* runModeField_;  // hidden: "1" all rows, "2" from the current row
    QTableView* gridView_;
    QLabel* notice_;

    std::optional<harvest::SiteHosts> siteHosts_;
    harvest::NetLimits limits_;
    // Pause, restart and stop of the grid runs, and closing; the jobs' link to the window.
    platform::RunControl* runControl_ = nullptr;
    std::shared_ptr<harvest::WindowHarvestHost> host_;
};
