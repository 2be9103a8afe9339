// The harvest window: for a typed ISBN list (first page) or the books of a
// workbook (second page) it saves each book's table of contents, introduction,
// publisher review and cover image as files in folders the user chooses, from
// the domestic bookstore, the foreign bookshop, the union catalogue or the
// online store. The work runs on harvest jobs (core/harvest/harvestjobs.h);
// the window runs one at a time and is their job source and result sink. The
// accessors below are for the user-interface thread only.
#pragma once

#include "core/harvest/harvestfiles.h"
#include "core/harvest/harvesthost.h"
#include "core/harvest/harvestsites.h"
#include "core/workbook/workbook.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;

namespace harvest {
class HarvestJob;
struct RunSettings;
class WindowHarvestHost;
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

    // Fixed texts of the window.
    static const QString kNoIsbnMessage;        // "검색할 isbn을 입력해주세요."
    static const QString kNoListMessage;        // "검색할 목록을 입력해주세요."
    static const QString kNoItemMessage;        // "최소 1개 이상의 저장할 폴더를 지정해야합니다."
    static const QString kSharedFolderMessage;  // two text items of a grid run in one folder
    static const QString kNoHostMessage;        // %1: the missing hosts.json keys

    // --- the grid, rows counted with the header row (row 0) ----------------------
    int gridRowCount() const;
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    int currentGridRow() const;
    void setCurrentGridRow(int row);
    // The workbook import after its dialog; false when the workbook could not be read.
    bool importWorkbook(const QString& path);
    // The sheet the export writes: the header row and one row per grid row.
    QVector<QVector<platform::CellOut>> exportTable() const;

    // --- run state and logs ---------------------------------------------------------
    bool runActive() const { return runActive_; }
    harvest::HarvestJob* runningJob() const;
    const QString& requestLog() const { return requestLog_.text(); }  // Memo6
    const QString& storeLog() const { return storeLog_.text(); }      // Memo9

    // Where the sites are; by default hosts.json beside the program, read at each start.
    void setSiteHosts(const harvest::SiteHosts& hosts);
    void setNetLimits(const harvest::NetLimits& limits) { limits_ = limits; }

    // --- what the jobs read and write, through their host (user-interface thread) ---
    harvest::ItemChoice itemChoice(harvest::Page page, harvest::Item item) const;
    int encodingIndex(harvest::Page page) const;
    void runBegins(harvest::Page page);
    void runEnds(harvest::Page page, const QString& failure);
    void appendRequestLog(const QString& entry);
    void clearWorkLogs();
    void appendStoreLog(const QString& entry);

    // Stops the running job and cuts it off from the window; bounded. Run when the
    // window closes and when it goes.
    void FormClose();

public slots:
    void AdvGlassButton1Click();  // list run
    void Button3Click();          // web cover lookup
    void Button12Click();         // workbook import
    void AdvGlassButton2Click();  // grid run, all rows
    void AdvGlassButton4Click();  // grid run, from the current row
    void AdvGlassButton3Click();  // export
    void btnPauseClick();
    void btnRestartClick();
    void btnStopClick();

public:
    // Frame
    QGroupBox* Rdo_Target;
    QButtonGroup* Rdo_TargetButtons;
    QTabWidget* AdvOfficePager1;
    QWidget* AdvOfficePager12;
    QWidget* AdvOfficePager13;
    QProgressBar* Gauge1;
    QPlainTextEdit* Memo6;  // hidden request log
    // List page
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo7;
    QCheckBox* CB_savefolder1;
    QCheckBox* CB_savefolder2;
    QCheckBox* CB_savefolder3;
    QCheckBox* CB_savefolder4;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;
    QPushButton* Button9;
    QGroupBox* RadioGroup1;
    QButtonGroup* RadioGroup1Buttons;
    QLabel* Label3;
    QComboBox* Com_fileExtension;
    QPushButton* AdvGlassButton1;
    QPlainTextEdit* Memo2;
    QPushButton* Button3;
    QPlainTextEdit* Memo9;
    // Workbook page
    QPushButton* Button12;
    QPushButton* AdvGlassButton2;
    QPushButton* AdvGlassButton4;
    QPushButton* AdvGlassButton3;
    QPushButton* btnPause;
    QPushButton* btnRestart;
    QPushButton* btnStop;
    QCheckBox* CB_savefolder5;
    QCheckBox* CB_savefolder6;
    QCheckBox* CB_savefolder7;
    QCheckBox* CB_savefolder8;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9;
    QPushButton* Button13;
    QPushButton* Button14;
    QPushButton* Button15;
    QPushButton* Button16;
    QGroupBox* RadioGroup2;
    QButtonGroup* RadioGroup2Buttons;
    QLabel* Label4;
    QComboBox* Com_fileExtension1;
    QLabel* Label1;
    QPlainTextEdit* Memo8;
    QTableView* AdvColumnGrid1;
    QLabel* Panel1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct SaveOption {
        QCheckBox* box;
        QLineEdit* edit;
        QPushButton* button;
        QString folderMessage;  // shown when ticked with an empty folder
    };
    void buildUi();
    QWidget* buildListPage();
    QWidget* buildGridPage();
    QWidget* saveOptionRow(const SaveOption& option, QWidget* parent);
    const SaveOption& option(harvest::Page page, harvest::Item item) const;
    QStringList memoLines() const;
    // The first start message of the page's save options, or empty when they pass.
    QString saveOptionsRefusal(harvest::Page page) const;
    std::optional<harvest::SiteHosts> hostsFor(harvest::Source source, harvest::Page page, bool lookup);
    harvest::RunSettings baseSettings(harvest::Page page) const;
    // The checked start of a list run or of the web cover lookup; empty when refused.
    std::optional<harvest::RunSettings> listRunSettings(bool lookup);
    void startGridRun(bool fromCurrentRow);
    void startJob(harvest::HarvestJob* job);
    void setStartButtonsEnabled(bool enabled);
    void chooseFolder(QLineEdit* edit);
    void showPanel(const QString& caption);

    QStandardItemModel* gridModel_;
    QList<SaveOption> listOptions_;  // cover, contents, introduction, review
    QList<SaveOption> gridOptions_;  // cover, contents, introduction, review
    harvest::CappedLog requestLog_;
    harvest::CappedLog storeLog_;
    std::optional<harvest::SiteHosts> siteHosts_;
    harvest::NetLimits limits_;
    std::shared_ptr<harvest::WindowHarvestHost> host_;
    QPointer<harvest::HarvestJob> job_;
    bool runActive_ = false;
    bool closing_ = false;
};
