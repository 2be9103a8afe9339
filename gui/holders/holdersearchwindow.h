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
class QTableView;
class QTimer;

namespace engine {
class HostTable;
}
namespace platform {
class HiddenBrowser;
}
namespace holdings {
class BookTableModel;
}

class HolderSearchWindow : public QWidget {
    Q_OBJECT
public:
    explicit HolderSearchWindow(QWidget* parent = nullptr);
    ~HolderSearchWindow() override;

    enum Column {
        colSerial = 0,
        colIsbn = 1,
        colPubDate = 5,
        colPrice = 6,
        colPages = 8,
        colHolders = 9,
        kColumns = 10
    };
    // Items of the database choice.
    enum Database { NoDatabase = -1, NationalLibrary = 0, UniversityLibraries = 1 };

    static const QString kStoppedMessage;      // "검색 중지"
    static const QString kNoDatabaseMessage;   // no database chosen
    static const QString kNoHostMessage;       // the gateway host is not configured; the file's line follows
    static const QString kImportFailedMessage; // "작업이 취소되었습니다. Data확인요망-"

    // The book grid's table, rows counted with the header row (row 0).
    holdings::BookTableModel& books() const { return *books_; }

    // --- crawl state ---------------------------------------------------------------
    bool crawling() const { return crawling_; }
    // True while a row waits for its page.
    bool crawlBusy() const { return busy_; }
    int crawlRow() const { return crawlRow_; }
    int crawlStep() const { return crawlStep_; }
    int database() const;
    void setDatabase(int database);
    int pageTimeout() const { return pageTimeoutMs_; }
    void setPageTimeout(int ms) { pageTimeoutMs_ = ms; }
    // Where the gateway host is looked up; null (the default) means hosts.json beside
    // the program, read at each start.
    void setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts);

    // Workbook import from a file, as the import button does after its dialog.
    bool importWorkbook(const QString& path);
    // The sheet the export writes: the header row, then one row per book row.
    QVector<QVector<platform::CellOut>> exportTable() const;

    platform::HiddenBrowser* browser() const { return browser_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void importBookList();
    void exportResults();
    void clearResults();
    void clearAll();
    void updateClock();
    void startCrawl(int fromRow);
    void pageCrawling();
    void documentComplete(quint64 ticket, bool ok, const QString& html);
    void detailScriptRan(const QVariant& ran, quint64 generation);
    void finishRow(const QString& result);
    void pageTimedOut();
    void cancelPending();
    QString gatewayHost();

    holdings::BookTableModel* books_;
    QButtonGroup* databases_;
    QPushButton* importButton_;
    QPushButton* startFirstButton_;
    QPushButton* startCurrentButton_;
    QCheckBox* stopBox_;
    QPushButton* clearResultsButton_;
    QPushButton* clearAllButton_;
    QPushButton* exportPanelButton_;
    QTableView* bookGrid_;
    QProgressBar* gauge_;
    QLabel* rowCounter_;
    QLabel* readingCaption_;
    QLabel* exportNotice_;
    QGroupBox* exportPanel_;
    QCheckBox* exportPanelCloseBox_;
    QLabel* elapsedLabel_;
    QLabel* clockLabel_;
    QTimer* clockTimer_;
    platform::HiddenBrowser* browser_;

    // Crawl state.
    bool crawling_ = false;
    QDateTime crawlStart_;
    int crawlRow_ = 0;
    int crawlStep_ = 0;
    bool busy_ = false;
    quint64 searchTicket_ = 0;    // the browser's ticket of the search page
    quint64 detailTicket_ = 0;    // the browser's ticket of the detail page
    quint64 stepGeneration_ = 0;  // moves on whenever a row's wait ends
    QString gatewayHost_;
    QTimer* pageTimer_;
    int pageTimeoutMs_ = 30000;
    std::shared_ptr<const engine::HostTable> hosts_;
};
