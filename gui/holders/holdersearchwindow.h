// The holding-institution search window: for each book of the grid it asks the union
// catalogue's web gateway, by ISBN and publication year, which libraries hold the
// book, and writes their names, separated by ",", into the book's 소장처 column.
//
// The crawl runs on the user-interface thread, one row at a time, through the
// window's own hidden browser: the gateway's search page for the row, then the
// page's own detail(0) script, which opens the first hit's detail page; the holding
// libraries are read from the detail page's "javascript:library_view(" lines. Every
// page is waited for at most pageTimeout() ms; a row whose page does not come gets an
// empty result and the crawl goes on with the next row.
//
// The gateway host comes from the host table (hosts.json beside the program) under
// the key holders::kGatewayHostKey; without an entry the window says so and does not start.
#pragma once

#include "core/workbook/workbook.h"

#include <QColor>
#include <QDateTime>
#include <QUrl>
#include <QWidget>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace engine {
class HostTable;
}
namespace platform {
class HiddenBrowser;
}

class HolderSearchWindow : public QWidget {
    Q_OBJECT
public:
    explicit HolderSearchWindow(QWidget* parent = nullptr);
    ~HolderSearchWindow() override;

    enum Column { colSerial = 0, colIsbn = 1, colPubDate = 5, colHolders = 9, kColumns = 10 };
    // Items of RadioGroup2.
    enum Database { NoDatabase = -1, NationalLibrary = 0, UniversityLibraries = 1 };

    static const QString kStoppedMessage;      // "검색 중지"
    static const QString kNoDatabaseMessage;   // no item of RadioGroup2 chosen
    static const QString kNoHostMessage;       // the gateway host is not configured
    static const QString kImportFailedMessage; // "작업이 취소되었습니다. Data확인요망-"

    // --- the book grid, rows counted with the header row (row 0) -----------------
    int gridRowCount() const;
    void setGridRowCount(int rows);  // at least 1 (the header row)
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    QColor rowColor(int row) const;
    int currentGridRow() const;      // 0 when no book row is current
    void setCurrentGridRow(int row);

    // --- crawl state ---------------------------------------------------------------
    bool crawling() const { return bCrawling; }
    // True while a row waits for its page.
    bool crawlBusy() const { return busy_; }
    int crawlRow() const { return CrawlRow; }
    int crawlStep() const { return CrawlStep; }
    int database() const;
    void setDatabase(int database);
    int pageTimeout() const { return pageTimeoutMs_; }
    void setPageTimeout(int ms) { pageTimeoutMs_ = ms; }
    // Where the gateway host is looked up; null (the default) means hosts.json beside
    // the program, read at each start.
    void setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts);

    // Workbook import from a file, as btnElxImportClick does after its dialog.
    bool importWorkbook(const QString& path);
    // The sheet the export writes: the header row, then one row per book row.
    QVector<QVector<platform::CellOut>> exportTable() const;

    platform::HiddenBrowser* browser() const { return WebBrowser1; }

public slots:
    void btnElxImportClick();
    void btnExeClick();
    void btnSelExeClick();
    void CheckBox2Click();
    void btnResultClrClick();
    void Btn_ALLClearClick();
    void btnResultSaveClick();
    void AdvGlassButton2Click();
    void CheckBox1Click();
    void Timer1Timer();

public:
    QGroupBox* RadioGroup2;
    QButtonGroup* RadioGroup2Buttons;
    QPushButton* btnElxImport;
    QPushButton* btnExe;
    QPushButton* btnSelExe;
    QCheckBox* CheckBox2;
    QPushButton* btnResultClr;
    QPushButton* Btn_ALLClear;
    QPushButton* btnResultSave;
    QTableWidget* AdvColumnGrid1;
    QProgressBar* Gauge1;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* Panel4;
    QGroupBox* GroupBox4;
    QGroupBox* RadioGroup1;
    QButtonGroup* RadioGroup1Buttons;
    QPushButton* AdvGlassButton2;
    QCheckBox* CheckBox1;
    QStatusBar* StatusBar1;
    QLabel* statusCaption;   // "작업소요시간 :"
    QLabel* statusElapsed;
    QLabel* statusClock;
    QTimer* Timer1;
    platform::HiddenBrowser* WebBrowser1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void startCrawl(int fromRow);
    void pageCrawling();
    void WebBrowser1DocumentComplete(quint64 ticket, bool ok, const QString& html);
    void detailScriptRan(const QVariant& ran, quint64 generation);
    void finishRow(const QString& result);
    void pageTimedOut();
    void cancelPending();
    QString gatewayHost();
    QTableWidgetItem* ensureItem(int row, int column);
    void setRowColor(int row, const QColor& color);
    bool writeWorkbook(const QVector<QVector<platform::CellOut>>& table, const QString& defaultName);

    // Crawl state.
    bool bCrawling = false;
    QDateTime CrawlStartTime;
    int CrawlRow = 0;
    int CrawlStep = 0;
    bool busy_ = false;
    quint64 searchTicket_ = 0;    // the browser's ticket of the search page
    quint64 detailTicket_ = 0;    // the browser's ticket of the detail page
    quint64 stepGeneration_ = 0;  // moves on whenever a row's wait ends
    QString gatewayHost_;
    QTimer* pageTimer_;
    int pageTimeoutMs_ = 30000;
    std::shared_ptr<const engine::HostTable> hosts_;
};
