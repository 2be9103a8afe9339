// The duplicate-holdings search window: the book grid with its workbook import and
// exports, the library picker, the chosen-library list, the notepad and the run
// controls. It is also where the checkers take their job from and write their
// results to; the accessors below are for the user-interface thread only.
#pragma once

#include "gui/search/bookgrid.h"
#include "core/catalogue/librarytable.h"
#include "core/workbook/workbook.h"

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace engine {
class CheckerThread;
class HostTable;
}
namespace platform {
class HiddenBrowser;
}
namespace holdings {
class WindowCheckerHost;
}

class LibrarySearchWindow : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySearchWindow(QWidget* parent = nullptr);
    ~LibrarySearchWindow() override;

    // Export layouts of RadioGroup1.
    enum ExportLayout { ScreenLayout = 0, RequestFormLayout = 1 };

    // --- the book grid, rows counted with the header row (row 0) -----------------
    int gridRowCount() const { return AdvColumnGrid1->gridRowCount(); }
    int gridColumnCount() const { return AdvColumnGrid1->columnCount(); }
    QString cellText(int row, int column) const { return AdvColumnGrid1->cellText(row, column); }
    void setCellText(int row, int column, const QString& text) { AdvColumnGrid1->setCellText(row, column, text); }
    QColor cellFontColor(int row, int column) const { return AdvColumnGrid1->cellFontColor(row, column); }
    void setCellFontColor(int row, int column, const QColor& c) { AdvColumnGrid1->setCellFontColor(row, column, c); }
    QColor rowColor(int row) const { return AdvColumnGrid1->rowColor(row); }
    void setRowColor(int row, const QColor& c) { AdvColumnGrid1->setRowColor(row, c); }
    int currentGridRow() const { return AdvColumnGrid1->currentGridRow(); }
    void setCurrentGridRow(int row) { AdvColumnGrid1->setCurrentGridRow(row); }
    int resultColumnOf(const QString& library) const { return AdvColumnGrid1->resultColumnOf(library); }

    // --- the chosen libraries and the chosen group -------------------------------
    int chosenCount() const;
    QString chosenText(int index) const;
    bool chosenChecked(int index) const;
    void setChosenChecked(int index, bool checked);
    // Caption of TabSheet2: empty until a group is chosen, then the group's caption.
    QString groupCaption() const;
    int searchOption() const;          // SearchOpt item index, 0..4
    int exportLayout() const;          // RadioGroup1 item index
    void setExportLayout(int layout);

    // --- the picker ------------------------------------------------------------
    int pickerRowOf(const QString& name) const;   // picker grid row (1-based) or -1
    void setPicked(const QString& name, bool picked);  // clicks the picker's box

    // Workbook import from a file, as btnElxImportClick does after its dialog.
    // Returns false when the workbook could not be read.
    bool importWorkbook(const QString& path);
    // The sheet an export writes: the header row, then one row per book row, placed
    // as the layout says. ISBN and 부가코드 cells are always text cells.
    QVector<QVector<platform::CellOut>> exportTable(int layout) const;
    // The empty book-list form: the header texts of all columns.
    QVector<QVector<platform::CellOut>> formTable() const;

public slots:
    // Search window
    void btnElxImportClick();
    void btnResultSaveClick();
    void CheckBox1Click();
    void AdvGlassButton2Click();
    void Button6Click();
    void Btn_ALLClearClick();
    void btnResultClrClick();
    void columnHideClick();            // CheckBox5Click ... CheckBox16Click
    void CheckBox2Click();
    void Button8Click();
    void btnDeleteClick();
    void btnMemosaveClick();
    void AdvGlassButton5Click();
    void Button9Click();
    // Library picker
    void AdvGlassButton3Click();
    void Button5Click();
    void Button1Click();
    void Button3Click();
    void Button4Click();
    void AdvColumnGrid2CheckBoxClick(int column, int row, bool state);
    // Range panel
    void btnRangeExeClick();
    void CheckBox3Click();
    // Run control
    void btnExeClick();            // from the first row (mode "1")
    void btnSelExeClick();         // from the grid's current row (mode "2")
    void Button2Click();           // the range of Edit4/Edit5 (mode "3")
    void AdvGlassButton1Click();   // re-search only: the last mode, from pass 2
    void btnPauseClick();
    void btnRestartClick();
    void btnStopClick();
    // Hidden browsers and the connection re-check
    void EmbeddedWB1DocumentComplete(quint64 ticket, bool ok, const QUrl& url, const QString& html);
    void EmbeddedWB2DocumentComplete(quint64 ticket, bool ok, const QUrl& url, const QString& html);
    void EmbeddedWB3DocumentComplete(quint64 ticket, bool ok, const QUrl& url, const QString& html);
    void Timer1Timer();

public:
    // --- run control -------------------------------------------------------------
    // Messages of the start actions.
    static const QString kNoLibraryMessage;      // "대상도서관을 선택하세요!"
    static const QString kRangeEmptyMessage;     // both range fields blank
    static const QString kRangeNotNumberMessage; // a range field that is no whole number
    static const QString kRangeNoRowsMessage;    // a range without book rows (%1: last book row)
    static const QString kPassesMessage;         // 검색반복횟수 below the first pass
    static const QString kNotReadyMessage;       // %1: group caption without a checker yet

    // Steps a checker asks for through its host (user-interface thread).
    void runStartStep();  // start controls off, pause and stop on, pass caption shown
    void runEndStep();    // back to idle; first pass "1" again
    int runLastPass() const;  // the number of the last pass of the run under way
    // The checker of the chosen group while it runs, else null.
    engine::CheckerThread* runningChecker() const;
    // Where the checkers find the catalogue hosts; null (the default) means
    // hosts.json beside the program.
    void setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts);
    std::shared_ptr<holdings::WindowCheckerHost> checkerHost() const { return checkerHost_; }
    // Stops every running checker, waits a bounded time for it and cuts the
    // checkers off from the window. Called when the window closes.
    void FormClose();

    // --- hidden browsers (user-interface thread) --------------------------------------
    // Browser 1..3, made on first use: 1 and 2 run no page scripts, 3 runs them.
    platform::HiddenBrowser* embeddedBrowser(int number);
    // Starts browser number on url (POST when postData is not empty; the test redirect
    // applies) and returns the navigation's ticket; its page-complete handler reports it.
    quint64 startBrowserFetch(int number, const QString& url, const QByteArray& postData);
    // Sends browser number to about:blank and returns the reset's number (0: no browser);
    // the checker host hears when that blank page is shown.
    quint64 resetBrowser(int number);

    // --- offline notice and connection re-check ------------------------------------------
    static const QString kOfflineCaption;  // "인터넷 일시적 장애. 3초후 (자동)재시도"
    static constexpr int kRecheckCount = 5;
    // Whether the computer is offline: the probe given, by default the system's network
    // information (online where it has nothing to say).
    void setOfflineProbe(std::function<bool()> probe);
    bool isOffline();
    // Offline caption on the pause notice, pause, and Timer1 on.
    void OfflineNotice();
    int recheckIntervalMs() const { return recheckIntervalMs_; }
    void setRecheckIntervalMs(int ms);  // Timer1 and the checks after it (tests shorten it)

public:
    // Top row
    QPushButton* btnExe;
    QPushButton* btnSelExe;
    QPushButton* btnRangeExe;
    QPushButton* AdvGlassButton1;
    QPushButton* btnPause;
    QPushButton* btnRestart;
    QPushButton* btnStop;
    QSpinBox* SpinEdit1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QPushButton* AdvGlassButton3;
    QPushButton* btnElxImport;
    QPushButton* Btn_ALLClear;
    QPushButton* btnResultClr;
    QPushButton* Button6;
    QPushButton* btnResultSave;
    QCheckBox* CheckBox2;
    QLabel* Label5;
    QPushButton* AdvGlassButton5;
    QGroupBox* SearchOpt;
    QButtonGroup* SearchOptButtons;
    QGroupBox* GroupBox3;
    QVector<QCheckBox*> hideBoxes;     // CheckBox5 .. CheckBox16
    // Left
    QTabWidget* PageControl1;
    QWidget* TabSheet2;
    QGroupBox* GroupBox1;
    QListWidget* CheckListBox1;
    // Grid
    QTabWidget* PageControl2;
    holdings::BookGrid* AdvColumnGrid1;
    QLabel* Panel4;
    // Bottom
    QProgressBar* Gauge1;
    QLabel* Label1;
    QLabel* Label3;
    // Export panel
    QGroupBox* GroupBox4;
    QGroupBox* RadioGroup1;
    QButtonGroup* RadioGroup1Buttons;
    QPushButton* AdvGlassButton2;
    QCheckBox* CheckBox1;
    // Notepad
    QFrame* Panel2;
    QPlainTextEdit* Memo3;
    QPushButton* btnDelete;
    QPushButton* btnMemosave;
    QPushButton* Button8;
    // Notes panel
    QFrame* Panel3;
    QPlainTextEdit* Memo1;
    QPushButton* Button9;
    // Picker
    QFrame* Panel7;
    QPushButton* Button1;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label2;
    QLabel* Label18;
    QLabel* Label19;
    QTableWidget* AdvColumnGrid2;
    QLineEdit* pickerSearchEdit;
    QPushButton* pickerNext;
    QPushButton* pickerPrevious;
    QPushButton* pickerHighlight;
    // Range panel and run state
    QGroupBox* GroupBox5;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QPushButton* Button2;
    QCheckBox* CheckBox3;
    QLabel* Panel1;
    QTimer* Timer1;
    QPlainTextEdit* Memo2;
    platform::HiddenBrowser* EmbeddedWB1 = nullptr;  // made on first use
    platform::HiddenBrowser* EmbeddedWB2 = nullptr;
    platform::HiddenBrowser* EmbeddedWB3 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class StartKind { FromFirst, FromCurrent, Range, ResearchOnly };
    void startRun(StartKind kind);
    bool refusedRows(const QString& mode);
    void setStartControlsEnabled(bool enabled);
    QPointer<engine::CheckerThread>* runVariable(const QString& caption);
    void buildUi();
    QWidget* buildTopBar();
    void buildFloatingPanels();
    bool fillPickerGroup(catalogue::LibraryGroup group);
    QStringList checkedChosen() const;
    bool confirmRebuild(const QStringList& libraries);
    bool confirmDropAllResults();
    void rebuildResultColumns();
    void pickerItemChanged(QTableWidgetItem* item);
    void pickerFind(bool forward);
    void pickerUpdateHighlight();
    void setPickerCheck(int tableRow, bool checked);
    bool writeWorkbook(const QVector<QVector<platform::CellOut>>& table, const QString& defaultName);

    bool pickerUpdating_ = false;

    // Run variables, one per checker class; empty once their checker ended.
    QPointer<engine::CheckerThread> ISBN_check_Thread;
    QPointer<engine::CheckerThread> ISBN_check_kor_Thread;
    QPointer<engine::CheckerThread> ISBN_check_kor2_Thread;
    std::shared_ptr<holdings::WindowCheckerHost> checkerHost_;
    std::shared_ptr<const engine::HostTable> catalogueHosts_;
    bool researchRun_ = false;
    bool closing_ = false;
    void recheckTick();
    void browserDocumentComplete(int number, quint64 ticket, bool ok, const QString& html);
    std::function<bool()> offlineProbe_;
    QTimer* recheckTimer_ = nullptr;  // the one-second checks after Timer1
    int recheckLeft_ = 0;
    int recheckIntervalMs_ = 1000;
    quint64 resets_[4] = {0, 0, 0, 0};  // resets sent to browser 1..3
};
