// The duplicate-holdings search window: the book grid with its workbook import and
// exports, the library picker, the chosen-library list, the notepad and the run
// controls. The book table and the picker keep the data; the window lays them out
// and wires the controls. Checkers reach it only through its checker host.
#pragma once

#include "core/catalogue/librarytable.h"
#include "core/checker/checkerhost.h"
#include "core/checker/runrange.h"
#include "core/workbook/workbook.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace engine {
class CheckerThread;
class HostTable;
}
namespace platform {
class HiddenBrowser;
class RunControl;
}
namespace holdings {
class BookGrid;
class BookTableModel;
class LibraryPicker;
class WindowCheckerHost;
}

class LibrarySearchWindow : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySearchWindow(QWidget* parent = nullptr);
    ~LibrarySearchWindow() override;

    // Export layouts of the export panel.
    enum ExportLayout { ScreenLayout = 0, RequestFormLayout = 1 };

    // Messages of the start actions.
    static const QString kNoLibraryMessage;      // "대상도서관을 선택하세요!"
    static const QString kRangeEmptyMessage;     // both range fields blank
    static const QString kRangeNotNumberMessage; // a range field that is no whole number
    static const QString kRangeNoRowsMessage;    // a range without book rows (%1: last book row)
    static const QString kPassesMessage;         // 검색반복횟수 below the first pass
    // Import messages.
    static const QString kImportOverResultsQuestion;
    static const QString kImportFailedMessage;   // "엑셀파일 읽는 중 에러!"
    static const QString kOfflineCaption;        // "인터넷 일시적 장애. 3초후 (자동)재시도"
    static constexpr int kRecheckCount = 5;

    // The book table (rows counted with the header row) and the library picker.
    holdings::BookTableModel& books() const { return *books_; }
    holdings::LibraryPicker& picker() const { return *picker_; }
    // Caption of the chosen group's tab: empty until a group is chosen.
    QString groupCaption() const;
    int searchOption() const;  // item of the public-library search option, 0..4
    int exportLayout() const;
    void setExportLayout(int layout);

    // Workbook import from a file, as the import button does after its dialog. Asks
    // first when the grid holds results; false when declined or the file could not be
    // read (the grid then stays as it was).
    bool importWorkbook(const QString& path);
    // The sheet an export writes: the header row, then one row per book row, placed
    // as the layout says. ISBN and 부가코드 cells are always text cells.
    QVector<QVector<platform::CellOut>> exportTable(int layout) const;
    // The empty book-list form: the header texts of all columns.
    QVector<QVector<platform::CellOut>> formTable() const;

    // --- runs ------------------------------------------------------------------------
    // The checker while its run is on, else null.
    engine::CheckerThread* runningChecker() const;
    // The mode the last start set, also when the start went no further; the
    // re-search start repeats it. None before any start.
    std::optional<engine::RunMode> runMode() const { return runMode_; }
    // Where the checkers find the catalogue hosts; null (the default) means
    // hosts.json beside the program.
    void setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts);
    std::shared_ptr<holdings::WindowCheckerHost> checkerHost() const { return checkerHost_; }
    // Stops every running checker, waits a bounded time for it and cuts the
    // checkers off from the window. Done when the window closes.
    void stopCheckers();
    // Whether the computer is offline: the probe given, by default the system's network
    // information (online where it has nothing to say).
    void setOfflineProbe(std::function<bool()> probe);
    // The delay before the connection re-check and the interval of its checks.
    void setRecheckIntervalMs(int ms);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class holdings::WindowCheckerHost;

    // --- what the checker host does on the user-interface thread ----------------------
    void runStartStep();  // start controls off, pause and stop on, pass caption shown
    void runEndStep();    // back to idle
    void showStatus(const QString& text);
    void showProgress(int progress);
    void showCaption(engine::CheckerHost::Caption caption, const QString& text);
    void appendLog(const QString& line);
    void showDiagnostic(const QString& text);
    // Browser 1..3, made on first use: 1 and 2 run no page scripts, 3 runs them.
    platform::HiddenBrowser* browser(int number);
    // Starts browser number on url (POST when postData is not empty; the test redirect
    // applies) and returns the navigation's ticket.
    quint64 startBrowserFetch(int number, const QString& url, const QByteArray& postData);
    // Sends browser number to about:blank and returns the reset's number (0: no browser).
    quint64 resetBrowser(int number);
    bool isOffline();
    // Offline caption on the pause notice, pause, and the re-check on.
    void offlineNotice();

    // --- layout --------------------------------------------------------------------------
    void buildUi();
    QWidget* buildTopBar();
    void buildFloatingPanels();

    // --- handlers ------------------------------------------------------------------------
    void importBookList();
    void exportResults();
    void saveEmptyForm();
    void clearAll();
    void clearResults();
    void showOrHideColumn(QCheckBox* box, int column);
    void toggleNotepad();
    void saveNotepad();
    void togglePicker();
    void closePicker();
    void toggleRangePanel();
    void closeRangePanelFromBox();
    void startRecheck();
    void recheckTick();
    void browserDocumentComplete(int number, quint64 ticket, bool ok, const QString& html, const QString& failure);

    enum class StartKind { FromFirst, FromCurrent, Range, ResearchOnly };
    void startRun(StartKind kind);
    // The rows and passes of a start of this kind in runMode_, or nullopt after
    // telling the user which field is wrong.
    std::optional<engine::RunSettings> runSettings(StartKind kind);
    void setStartControlsEnabled(bool enabled);

    // Data.
    holdings::BookTableModel* books_;
    holdings::LibraryPicker* picker_ = nullptr;

    // Top bar.
    QPushButton* startFirstButton_;
    QPushButton* startCurrentButton_;
    QPushButton* rangePanelButton_;
    QPushButton* researchButton_;
    QPushButton* pauseButton_;
    QPushButton* restartButton_;
    QPushButton* stopButton_;
    QSpinBox* passCount_;
    QLineEdit* statusField_;
    QPushButton* pickerButton_;
    QPushButton* importButton_;
    QPushButton* clearAllButton_;
    QPushButton* clearResultsButton_;
    QPushButton* exportPanelButton_;
    QCheckBox* notepadBox_;
    QLabel* diagnosticLabel_;
    QButtonGroup* searchOptions_;
    // Left and middle.
    QTabWidget* groupTabs_;
    QWidget* groupTab_;
    holdings::BookGrid* bookGrid_;
    QLabel* exportNotice_;
    // Bottom.
    QProgressBar* gauge_;
    QLabel* rowCounter_;
    QLabel* passCaption_;
    // Floating panels.
    QGroupBox* exportPanel_;
    QButtonGroup* exportLayouts_;
    QCheckBox* exportPanelCloseBox_;
    QFrame* notepadPanel_;
    QPlainTextEdit* notepad_;
    QFrame* notesPanel_;
    QFrame* pickerPanel_;
    QGroupBox* rangePanel_;
    QLineEdit* rangeFrom_;
    QLineEdit* rangeTo_;
    QCheckBox* rangePanelCloseBox_;
    QLabel* pauseNotice_;
    QPlainTextEdit* lastPage_;
    platform::HiddenBrowser* browsers_[4] = {nullptr, nullptr, nullptr, nullptr};  // 1..3, made on first use

    // The checker's run: pause, restart, stop and closing; the checkers' link to
    // the window. One checker runs at a time.
    platform::RunControl* runControl_ = nullptr;
    std::optional<engine::RunMode> runMode_;
    std::shared_ptr<holdings::WindowCheckerHost> checkerHost_;
    std::shared_ptr<const engine::HostTable> catalogueHosts_;

    // Connection re-check after an offline notice.
    std::function<bool()> offlineProbe_;
    QTimer* recheckDelay_;              // fires once after the notice
    QTimer* recheckTimer_ = nullptr;    // then one check per interval
    int recheckLeft_ = 0;
    int recheckIntervalMs_ = 1000;
    quint64 resets_[4] = {0, 0, 0, 0};  // resets sent to browser 1..3
};
