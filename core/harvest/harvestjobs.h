// The harvest jobs of the harvest window, each on its own worker thread:
//   ListBookstoreJob   the typed ISBN list from the domestic bookstore's product pages
//   GridBookstoreJob   the grid rows from the same pages, texts into the grid
//   ListForeignJob     the typed ISBN list from the bookshop, the union catalogue or the store
//   GridForeignJob     the grid rows from the bookshop with the union catalogue as fallback
//   CoverLookupJob     the store's cover address of the first listed book, into the store log
// A job reads its fixed values from RunSettings and everything else through its
// HarvestHost; it writes the files itself. Grid jobs honour pause, restart and
// stop (from the base class); every job ends at once when the window goes.
//
// A book whose ISBN cannot name a file (letters and digits only) is logged and
// passed over. A failed page request or a file that cannot be written ends the
// run; the window then shows "처리 실패!!!", the line or row, the ISBN and the
// reason. A failed cover (address lookup or download) only means no cover.
#pragma once

#include "core/checker/checkerthread.h"
#include "core/harvest/harvestfiles.h"
#include "core/harvest/harvesthost.h"
#include "core/harvest/harvestsites.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace harvest {

// The heading of a failed run's message.
inline const QString kFailureHeading = QStringLiteral("처리 실패!!!");

// Values of a run, fixed when it starts.
struct RunSettings {
    Source source = Source::Bookstore;
    QStringList lines;  // list runs and the lookup: the memo's lines
    QString extension = QStringLiteral("txt");
    int firstRow = 1;   // grid runs: the rows of the run
    int lastRow = 0;
    SiteHosts hosts;
    NetLimits limits;
};

class HarvestJob : public engine::CheckerThread {
    Q_OBJECT
public:
    HarvestJob(std::shared_ptr<HarvestHost> host, RunSettings settings, Page page);

    Page page() const { return page_; }
    // The window is going: stop, and end a transfer in flight at once.
    void abandon() override;

protected:
    // The job's own work between the run's start and end steps.
    virtual void work() = 0;

    HarvestHost& ui() const { return *host_; }
    const RunSettings& settings() const { return settings_; }

    // The book in hand, for the failure message ("3번째 줄", "3행").
    void setBook(const QString& where, const QString& isbn);
    [[noreturn]] void fail(const QString& reason) const;
    // Passes over a book whose ISBN cannot name files; true when it was passed over.
    bool passOverUnsafe(const BookIsbn& isbn);

    // Requests to the site of hostKey; a failure ends the run with what names the page
    // and the site's hosts.json entry.
    Fetched fetchOrFail(const QString& url, bool followRedirects, const QString& what, const QString& hostKey);
    // A failed request to the site of hostKey ends the run.
    [[noreturn]] void failRequest(const QString& what, const std::exception& e, const QString& hostKey) const;
    // Grid runs from the foreign sources pause and stop before every request.
    void setGateRequests(bool gate) { gateRequests_ = gate; }
    const Fetcher& fetcher() const { return fetcher_; }

    // Writes a text item as folder + fileName in the page's encoding.
    void saveText(const QString& folder, const QString& fileName, const QString& text);
    // Downloads a cover into folder + fileIsbn + ".jpg"; false when the download
    // failed (nothing is written then). A folder that is not usable ends the run.
    bool saveCover(const QString& folder, const QString& fileIsbn, const QString& url, bool followRedirects);
    // The store's cover of a book by its mobile product page, or the bookshop's
    // jacket when the page had a synopsis. False when there is no cover.
    bool foreignCover(const QString& folder, const BookIsbn& isbn, bool fromBookshop);
    // The union catalogue's record page of the book's first search result; empty
    // when the search page has no usable link. With log the search and record
    // addresses go to the request log.
    QString worldcatRecord(const BookIsbn& isbn, bool log);
    // The books of a list run: line by line, blank lines and ISBNs that cannot
    // name files passed over, the gauge moved after each line; with clearLogs
    // the work logs are emptied at each line.
    void forEachLine(bool clearLogs, const std::function<void(const BookIsbn&)>& book);
    // The books of a grid run: row by row with pause and stop before each, rows
    // without an ISBN skipped, the gauge and current row moved after each book.
    void forEachRow(const std::function<void(int row, const BookIsbn&)>& book);
    // The bookstore's product page of the book, logged; a failure ends the run.
    QString bookstorePage(const BookIsbn& isbn);

private:
    void Execute() final;
    void gate();

    std::shared_ptr<HarvestHost> host_;
    RunSettings settings_;
    Page page_;
    Fetcher fetcher_;
    std::atomic<bool> abandoned_{false};
    bool gateRequests_ = false;
    QString where_;
    QString isbn_;
};

class ListBookstoreJob final : public HarvestJob {
    Q_OBJECT
public:
    ListBookstoreJob(std::shared_ptr<HarvestHost> host, RunSettings settings);

private:
    void work() override;
};

class GridBookstoreJob final : public HarvestJob {
    Q_OBJECT
public:
    GridBookstoreJob(std::shared_ptr<HarvestHost> host, RunSettings settings);

private:
    void work() override;
};

class ListForeignJob final : public HarvestJob {
    Q_OBJECT
public:
    ListForeignJob(std::shared_ptr<HarvestHost> host, RunSettings settings);

private:
    void work() override;
    void bookshopBook(const BookIsbn& isbn);
    void worldcatBook(const BookIsbn& isbn);
    void storefrontBook(const BookIsbn& isbn);
};

class GridForeignJob final : public HarvestJob {
    Q_OBJECT
public:
    GridForeignJob(std::shared_ptr<HarvestHost> host, RunSettings settings);

private:
    void work() override;
};

class CoverLookupJob final : public HarvestJob {
    Q_OBJECT
public:
    CoverLookupJob(std::shared_ptr<HarvestHost> host, RunSettings settings);

private:
    void work() override;
};

} // namespace harvest
