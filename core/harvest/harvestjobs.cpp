/*
 * Runs the harvest jobs on a worker thread: each walks the typed ISBN lines or a range of grid
 * rows, fetches site pages, cuts out the ticked sections and saves them as text files and covers
 * as image files, and on the grid page also as result cells. Every window access goes through the
 * host. Execute wraps the subclass's work() between beginRun and endRun and turns the exceptions
 * thrown along the way into the outcome: RunFailure gives the failure text, Stopped ends quietly,
 * and HostGone skips endRun. setBook keeps the current place and ISBN for failure texts and log
 * entries.
 */
#include "core/harvest/harvestjobs.h"

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/checker/pagetext.h"
#include "core/harvest/sections.h"
#include "core/net/failuretext.h"
#include "core/system/logging.h"

#include <QDir>
#include <QFileInfo>

namespace harvest {

namespace {

// A run ends with this message.
struct RunFailure {
    QString text;
};
// A stop asked for by the user: the run ends quietly.
struct Stopped {};

// Ties each saved text item to its section, its list-run file-name suffix and its grid result
// column, so both bookstore runs walk the same table.
struct BookstoreItem {
    Item item;
    const BookstoreSection& (*section)();
    const char* suffix;  // list runs: after the ISBN, before the extension
    int column;          // grid runs: the result column
};

// This order is the order in which each book's items are cut, saved and written to the grid.
const BookstoreItem kBookstoreItems[] = {
    {Item::Contents, bookstoreContents, "_목차.", kContentsColumn},
    {Item::Introduction, bookstoreIntroduction, "_책소개.", kIntroductionColumn},
    {Item::Review, bookstoreReview, "_서평.", kReviewColumn},
};

// These labels name the place in failure texts and skip messages; list lines and grid rows both
// count from 1.
QString lineLabel(int line) { return QStringLiteral("%1번째 줄").arg(line); }
QString rowLabel(int row) { return QStringLiteral("%1행").arg(row); }

// Any 2xx status counts as success, e.g. 204; 301 or 404 do not.
bool isSuccess(long status) { return status >= 200 && status <= 299; }

} // namespace

// --- the base -----------------------------------------------------------------------------

HarvestJob::HarvestJob(std::shared_ptr<HarvestHost> host, RunSettings settings, Page page)
    : engine::CheckerThread(nullptr),
      host_(std::move(host)),
      settings_(std::move(settings)),
      page_(page),
      fetcher_(settings_.limits, [this] { return abandoned_.load(); })
{
}

void HarvestJob::abandon()
{
    // The flag is set before stopping, so the fetcher's cancel predicate and the final check in
    // Execute both see it; an abandoned run never calls endRun.
    abandoned_ = true;
    stop();
}

void HarvestJob::Execute()
{
    QString failure;
    try {
        ui().beginRun(page_);
        work();
    } catch (const engine::HostGone&) {
        // The window is gone, so nothing more may touch it, endRun included.
        return;
    } catch (const Stopped&) {
    } catch (const RunFailure& f) {
        failure = f.text;
    } catch (const std::exception& e) {
        // Not a failure the run knows: a fault of the program. The run ends as a
        // stopped one does, the fault goes to the log.
        qCWarning(lcCore).noquote() << "harvest run ended by an unexpected fault at" << where_ << isbn_ << ":"
                                    << e.what();
    } catch (...) {
        qCWarning(lcCore).noquote() << "harvest run ended by an exception of unknown type at" << where_ << isbn_;
    }
    if (abandoned_)
        return;
    try {
        // Reached on every other way out, with failure empty unless a RunFailure was caught;
        // HostGone here only means the window closed meanwhile.
        ui().endRun(page_, failure);
    } catch (const engine::HostGone&) {
    }
}

void HarvestJob::setBook(const QString& where, const QString& isbn)
{
    where_ = where;
    isbn_ = isbn;
}

void HarvestJob::fail(const QString& reason) const
{
    // The text is the failure heading, a line break, the current place and ISBN when setBook has
    // named one, then the reason; thrown as RunFailure, it unwinds to Execute, so fail never
    // returns.
    QString text = kFailureHeading + QLatin1Char('\n');
    if (!where_.isEmpty())
        text += QStringLiteral("%1, ISBN %2: ").arg(where_, isbn_);
    throw RunFailure{text + reason};
}

bool HarvestJob::passOverUnsafe(const BookIsbn& isbn)
{
    // An unsafe ISBN is logged and passed over rather than failing the run; true tells the caller
    // to skip the book.
    if (isFileSafeIsbn(isbn.file))
        return false;
    ui().logRequest(QStringLiteral("%1: ISBN \"%2\"에 숫자와 영문자 외의 문자가 있어 건너뜁니다.").arg(where_, isbn.file));
    return true;
}

void HarvestJob::gate()
{
    // Only jobs that turned gating on check before each request; a false checkpoint stops the run
    // quietly.
    if (gateRequests_ && !checkpoint())
        throw Stopped{};
}

Fetched HarvestJob::fetchOrFail(const QString& url, bool followRedirects, const QString& what,
                                const QString& hostKey)
{
    gate();
    try {
        return fetcher_.get(url, followRedirects);
    } catch (const std::exception& e) {
        // failRequest always throws through fail, so no value is needed after it.
        failRequest(what, e, hostKey);
    }
}

void HarvestJob::failRequest(const QString& what, const std::exception& e, const QString& hostKey) const
{
    const QString reason = platform::describeFailure(e);
    // An empty what leaves just the described reason; the host-table entry for hostKey follows on
    // its own line.
    const QString text = what.isEmpty() ? reason : QStringLiteral("%1 요청 실패 - %2").arg(what, reason);
    fail(text + QLatin1Char('\n') + engine::HostTable::entryToCheck(hostKey, settings_.hosts.host(hostKey), e));
}

void HarvestJob::saveText(const QString& folder, const QString& fileName, const QString& text)
{
    const int encoding = ui().encodingIndex(page_);
    // An encoding index outside 0 .. 2 writes nothing and does not fail.
    if (encoding < 0 || encoding > 2)
        return;
    try {
        writeFileReplacing(pathInside(folder, fileName), encodeTextFile(text, TextEncoding(encoding)));
    } catch (const FileWriteError& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

bool HarvestJob::saveCover(const QString& folder, const QString& fileIsbn, const QString& url, bool followRedirects)
{
    QString path;
    try {
        path = pathInside(folder, fileIsbn + QStringLiteral(".jpg"));
        // The path and its folder are checked before the image is requested, so a bad or missing
        // folder ends the run without any request.
        if (!QFileInfo(QFileInfo(path).path()).isDir())
            throw FileWriteError(QStringLiteral("폴더가 없습니다: %1").arg(QFileInfo(path).path()).toStdString());
    } catch (const FileWriteError& e) {
        fail(QString::fromUtf8(e.what()));
    }
    gate();
    Fetched image;
    try {
        image = fetcher_.get(url, followRedirects);
    } catch (const std::exception&) {
        // A failed image request only means no cover for this book: false, and the run goes on; a
        // failed write still ends the run.
        return false;
    }
    try {
        writeFileReplacing(path, image.body);
    } catch (const FileWriteError& e) {
        fail(QString::fromUtf8(e.what()));
    }
    return true;
}

bool HarvestJob::foreignCover(const QString& folder, const BookIsbn& isbn, bool fromBookshop)
{
    const SiteHosts& hosts = settings_.hosts;
    QString url;
    // The bookshop jacket address is built from the request form. The storefront path needs a
    // ten-character ISBN, a mobile page and an image address in that page, and returns false at
    // the first one missing.
    if (fromBookshop) {
        url = bookshopJacketUrl(hosts.bookshop, isbn.request);
    } else {
        const QString isbn10 = storefrontIsbn10(isbn.request);
        if (isbn10.isEmpty())
            return false;
        gate();
        try {
            const QString page = fetcher_.get(storefrontMobileUrl(hosts.storefront, isbn10), true).text();
            url = imageAddress(page, mobileImagePrefix(hosts.storefrontImages));
        } catch (const std::exception&) {
            return false;
        }
        if (url.isEmpty())
            return false;
    }
    return saveCover(folder, isbn.file, url, true);
}

QString HarvestJob::worldcatRecord(const BookIsbn& isbn, bool log)
{
    const QString searchUrl = worldcatSearchUrl(settings_.hosts.worldcat, isbn.request);
    const QString searchPage
        = fetchOrFail(searchUrl, true, QStringLiteral("WorldCat 검색 페이지"), SiteHosts::kWorldCatKey).text();
    // The search address is logged only after its fetch succeeded, and only when asked.
    if (log)
        ui().logRequest(searchUrl);
    const QString path = worldcat::recordPath(searchPage);
    // A search page without a record path means no record: an empty text, and no second request.
    if (path.isEmpty())
        return QString();
    const QString recordUrl = worldcatRecordUrl(settings_.hosts.worldcat, path);
    const QString record
        = fetchOrFail(recordUrl, true, QStringLiteral("WorldCat 레코드 페이지"), SiteHosts::kWorldCatKey).text();
    if (log)
        ui().logRequest(recordUrl);
    return record;
}

// --- the bookstore ------------------------------------------------------------------------------

void HarvestJob::forEachLine(bool clearLogs, const std::function<void(const BookIsbn&)>& book)
{
    const QStringList& lines = settings_.lines;
    // k counts from 1, so labels and the gauge match line numbers; a blank line still advances the
    // gauge.
    for (int k = 1; k <= lines.size(); ++k) {
        if (isStopRequested())
            return;
        const BookIsbn isbn = bookIsbn(lines[k - 1]);
        setBook(lineLabel(k), isbn.file);
        if (clearLogs)
            ui().clearWorkLogs();
        if (!isbn.file.isEmpty() && !passOverUnsafe(isbn))
            book(isbn);
        ui().setGauge(k);
    }
}

void HarvestJob::forEachRow(const std::function<void(int, const BookIsbn&)>& book)
{
    for (int row = settings_.firstRow; row <= settings_.lastRow; ++row) {
        // Unlike the line walk, this returns quietly on a false checkpoint; rows whose ISBN cell
        // is empty, including rows that no longer exist, are skipped without moving the gauge or
        // the current row.
        if (!checkpoint())
            return;
        const BookIsbn isbn = bookIsbn(ui().gridIsbn(row));
        if (isbn.file.isEmpty())
            continue;
        setBook(rowLabel(row), isbn.file);
        if (!passOverUnsafe(isbn))
            book(row, isbn);
        ui().setGauge(row);
        ui().setCurrentRow(row);
    }
}

QString HarvestJob::bookstorePage(const BookIsbn& isbn)
{
    const QString url = bookstoreProductUrl(settings_.hosts.bookstore, isbn.request);
    // Requested without following redirects; the address and the whole page go to the request log
    // only after the fetch succeeds.
    const QString page = fetchOrFail(url, false, QStringLiteral("상품 페이지"), SiteHosts::kBookstoreKey).text();
    ui().logRequest(url);
    ui().logRequest(page);
    return page;
}

ListBookstoreJob::ListBookstoreJob(std::shared_ptr<HarvestHost> host, RunSettings settings)
    : HarvestJob(std::move(host), std::move(settings), Page::List)
{
}

void ListBookstoreJob::work()
{
    forEachLine(false, [this](const BookIsbn& isbn) {
        const QString page = bookstorePage(isbn);
        for (const BookstoreItem& item : kBookstoreItems) {
            const ItemChoice choice = ui().itemChoice(Page::List, item.item);
            if (!choice.ticked)
                continue;
            const QString text = cutBookstoreSection(page, item.section());
            // File names join the file ISBN, the item suffix and the extension, e.g.
            // "8979140630_목차.txt" for the extension "txt".
            if (!text.isEmpty())
                saveText(choice.folder, isbn.file + QString::fromUtf8(item.suffix) + settings().extension, text);
        }
        const ItemChoice cover = ui().itemChoice(Page::List, Item::Cover);
        // The cover's outcome is not used on the list page; a failed image request just leaves no
        // file.
        if (cover.ticked)
            saveCover(cover.folder, isbn.file, bookstoreCoverUrl(settings().hosts.bookstoreCovers, isbn.request), false);
    });
}

GridBookstoreJob::GridBookstoreJob(std::shared_ptr<HarvestHost> host, RunSettings settings)
    : HarvestJob(std::move(host), std::move(settings), Page::Grid)
{
}

void GridBookstoreJob::work()
{
    forEachRow([this](int row, const BookIsbn& isbn) {
        const QString page = bookstorePage(isbn);
        for (const BookstoreItem& item : kBookstoreItems) {
            const ItemChoice choice = ui().itemChoice(Page::Grid, item.item);
            if (!choice.ticked)
                continue;
            const QString text = cutBookstoreSection(page, item.section());
            if (text.isEmpty())
                continue;
            // The cell is written before the file, so a write failure that ends the run still
            // leaves the text in the grid.
            ui().setGridCell(row, item.column, text);
            // Grid runs name each text file by the ISBN and extension alone, with no item suffix,
            // unlike list runs.
            saveText(choice.folder, isbn.file + QLatin1Char('.') + settings().extension, text);
        }
        const ItemChoice cover = ui().itemChoice(Page::Grid, Item::Cover);
        // The cover column gets "o" only when the image was both fetched and written.
        if (cover.ticked &&
            saveCover(cover.folder, isbn.file, bookstoreCoverUrl(settings().hosts.bookstoreCovers, isbn.request), false))
            ui().setGridCell(row, kCoverColumn, QStringLiteral("o"));
    });
}

// --- the foreign sources -------------------------------------------------------------------

ListForeignJob::ListForeignJob(std::shared_ptr<HarvestHost> host, RunSettings settings)
    : HarvestJob(std::move(host), std::move(settings), Page::List)
{
}

void ListForeignJob::work()
{
    forEachLine(true, [this](const BookIsbn& isbn) {
        switch (settings().source) {
        case Source::Bookshop:
            bookshopBook(isbn);
            break;
        case Source::WorldCat:
            worldcatBook(isbn);
            break;
        case Source::Storefront:
            storefrontBook(isbn);
            break;
        case Source::Bookstore:
            // A bookstore source saves nothing here; the line is only counted.
            break;
        }
    });
}

void ListForeignJob::bookshopBook(const BookIsbn& isbn)
{
    const QString url = bookshopSearchUrl(settings().hosts.bookshop, isbn.request);
    const QString page = fetchOrFail(url, true, QStringLiteral("검색 페이지"), SiteHosts::kBookshopKey).text();
    ui().logRequest(url);
    ui().logRequest(page);
    const QString ext = settings().extension;
    // Whether the page has a contents section also chooses which review section is cut further
    // down.
    const bool hasContents = page.contains(bookshop::kContentsHeading);

    // synopsis stays false unless the introduction is ticked, and in that case the cover is looked
    // up on the storefront instead of the bookshop.
    bool synopsis = false;
    const ItemChoice intro = ui().itemChoice(Page::List, Item::Introduction);
    if (intro.ticked) {
        synopsis = page.contains(bookshop::kSynopsisHeading);
        const QString text = synopsis ? cutForeignSection(page, bookshop::introduction()) : QString();
        if (!text.isEmpty())
            saveText(intro.folder, isbn.file + QStringLiteral("_책소개.") + ext, text);
    }
    const ItemChoice contents = ui().itemChoice(Page::List, Item::Contents);
    if (contents.ticked && hasContents) {
        const QString text = cutForeignSection(page, bookshop::contents());
        if (!text.isEmpty())
            saveText(contents.folder, isbn.file + QStringLiteral("_목차.") + ext, text);
    }
    const ItemChoice review = ui().itemChoice(Page::List, Item::Review);
    if (review.ticked && page.contains(bookshop::kReviewsHeading)) {
        const QString text = cutForeignSection(page, bookshop::review(hasContents));
        if (!text.isEmpty())
            saveText(review.folder, isbn.file + QStringLiteral("_서평.") + ext, text);
    }
    const ItemChoice cover = ui().itemChoice(Page::List, Item::Cover);
    if (cover.ticked)
        foreignCover(cover.folder, isbn, synopsis);
}

void ListForeignJob::worldcatBook(const BookIsbn& isbn)
{
    struct Step {
        Item item;
        const ForeignSection& section;
        QString suffix;
    };
    const Step steps[] = {
        {Item::Introduction, worldcat::summary(), QStringLiteral("_책소개.")},
        {Item::Contents, worldcat::contents(), QStringLiteral("_목차.")},
        {Item::Review, worldcat::publisherSynopsis(), QStringLiteral("_서평.")},
    };
    QString record;
    for (const Step& step : steps) {
        const ItemChoice choice = ui().itemChoice(Page::List, step.item);
        if (!choice.ticked)
            continue;
        ui().clearWorkLogs();
        // The record is fetched at the first ticked item and reused. A record that trims to empty,
        // as after a search with no record path, is requested again for the next ticked item. Its
        // requests are logged only when the introduction triggers the fetch.
        if (engine::trimControl(record).isEmpty())
            record = worldcatRecord(isbn, step.item == Item::Introduction);
        // A record without the section's start marker leaves that item unsaved, with no failure.
        if (!record.contains(step.section.start))
            continue;
        const QString text = cutForeignSection(record, step.section);
        if (!text.isEmpty())
            saveText(choice.folder, isbn.file + step.suffix + settings().extension, text);
    }
    const ItemChoice cover = ui().itemChoice(Page::List, Item::Cover);
    // WorldCat runs take the cover from the storefront path.
    if (cover.ticked)
        foreignCover(cover.folder, isbn, false);
}

void ListForeignJob::storefrontBook(const BookIsbn& isbn)
{
    const ItemChoice cover = ui().itemChoice(Page::List, Item::Cover);
    // Only the cover is saved from this source; with the cover unticked, the line is skipped
    // without a request.
    if (!cover.ticked)
        return;
    const QString url = storefrontSearchUrl(settings().hosts.storefront, isbn.file);
    ui().logStore(url);
    Fetched answer;
    try {
        answer = fetcher().get(url, true, false);
    } catch (const std::exception& e) {
        // A failed request goes to the store log and the book is passed over; fetchOrFail would
        // end the run instead.
        ui().logStore(platform::describeFailure(e));
        return;
    }
    const QString page = engine::decodeBody(answer.body, answer.charset, engine::CodePageRule::Detected);
    // The status is shown in a message box, and the job waits until the user closes it.
    ui().showMessage(QString::number(answer.status));
    if (answer.status == 200)
        ui().logStore(page);
    // The page is logged only for status 200, but any 2xx answer is searched for the image
    // address; an empty address is logged too, and then no cover is saved.
    const QString address = isSuccess(answer.status)
        ? imageAddress(page, mediaImageMarker(settings().hosts.storefrontMedia), kMediaMarkerLead)
        : QString();
    ui().logStore(QStringLiteral("furl=") + address);
    if (!address.isEmpty())
        saveCover(cover.folder, isbn.file, address, true);
}

GridForeignJob::GridForeignJob(std::shared_ptr<HarvestHost> host, RunSettings settings)
    : HarvestJob(std::move(host), std::move(settings), Page::Grid)
{
    // From here on, every request of this job first passes a checkpoint (see gate).
    setGateRequests(true);
}

void GridForeignJob::work()
{
    const QString ext = settings().extension;
    forEachRow([this, &ext](int row, const BookIsbn& isbn) {
        ui().clearWorkLogs();
        const QString url = bookshopSearchUrl(settings().hosts.bookshop, isbn.request);
        const QString page = fetchOrFail(url, true, QStringLiteral("검색 페이지"), SiteHosts::kBookshopKey).text();
        ui().logRequest(url);
        ui().logRequest(page);
        const bool hasContents = page.contains(bookshop::kContentsHeading);

        // The row's union catalogue record, fetched once when an item falls back to it.
        bool recordFetched = false;
        QString record;
        // Fetches the union catalogue record at most once per row, tracked by the flag, so an
        // empty record is not requested again; every call still clears the work logs.
        const auto fallback = [&](bool log) -> const QString& {
            ui().clearWorkLogs();
            if (!recordFetched) {
                record = worldcatRecord(isbn, log);
                recordFetched = true;
            }
            return record;
        };
        // Empty texts change neither the grid nor the files; otherwise the cell is written before
        // the file.
        const auto write = [&](const ItemChoice& choice, int column, const QString& text) {
            if (text.isEmpty())
                return;
            ui().setGridCell(row, column, text);
            saveText(choice.folder, isbn.file + QLatin1Char('.') + ext, text);
        };

        bool synopsis = false;
        const ItemChoice intro = ui().itemChoice(Page::Grid, Item::Introduction);
        if (intro.ticked) {
            synopsis = page.contains(bookshop::kSynopsisHeading);
            // Each item takes the bookshop section when the search page shows its heading, and
            // otherwise the same item from the WorldCat record; a record fetch logs its requests
            // only when the introduction triggers it.
            write(intro, kIntroductionColumn,
                  synopsis ? cutForeignSection(page, bookshop::introduction())
                           : cutForeignSection(fallback(true), worldcat::summary()));
        }
        const ItemChoice contents = ui().itemChoice(Page::Grid, Item::Contents);
        if (contents.ticked)
            write(contents, kContentsColumn,
                  hasContents ? cutForeignSection(page, bookshop::contents())
                              : cutForeignSection(fallback(false), worldcat::contents()));
        const ItemChoice review = ui().itemChoice(Page::Grid, Item::Review);
        if (review.ticked)
            write(review, kReviewColumn,
                  page.contains(bookshop::kReviewsHeading)
                      ? cutForeignSection(page, bookshop::review(hasContents))
                      : cutForeignSection(fallback(false), worldcat::publisherSynopsis()));
        const ItemChoice cover = ui().itemChoice(Page::Grid, Item::Cover);
        // synopsis picks the cover source as in the list run: the bookshop jacket when the
        // introduction was ticked and the synopsis found, and otherwise the storefront.
        if (cover.ticked && foreignCover(cover.folder, isbn, synopsis))
            ui().setGridCell(row, kCoverColumn, QStringLiteral("o"));
    });
}

// --- the web cover lookup ------------------------------------------------------------------

CoverLookupJob::CoverLookupJob(std::shared_ptr<HarvestHost> host, RunSettings settings)
    : HarvestJob(std::move(host), std::move(settings), Page::List)
{
}

void CoverLookupJob::work()
{
    const QStringList& lines = settings().lines;
    // Walks the lines until the first one that gets a 2xx answer, logs that answer's image address
    // and ends the run there; no cover file is written.
    for (int i = 1; i <= lines.size(); ++i) {
        if (isStopRequested())
            return;
        // The gauge is reset at each line and never advanced, so it stays at 0.
        ui().resetGauge(lines.size());
        QString isbn = engine::trimControl(lines[i - 1]);
        isbn.remove(QLatin1Char('-'));
        if (isbn.isEmpty())
            continue;
        setBook(lineLabel(i), isbn);
        // Each ISBN is shown in a message box, and the job waits for it to be closed before making
        // the request.
        ui().showMessage(isbn);
        const QString url = storefrontSearchUrl(settings().hosts.storefront, isbn);
        ui().logStore(url);
        Fetched answer;
        try {
            answer = fetcher().get(url, true, false, 15);
        } catch (const std::exception& e) {
            // A failed request ends the run; with an empty what, the failure text is the described
            // reason followed by the host-table entry.
            failRequest(QString(), e, SiteHosts::kStorefrontKey);
        }
        const QString page = engine::decodeBody(answer.body, answer.charset, engine::CodePageRule::Detected);
        // A non-2xx answer logs its status and page, then moves on to the next line.
        if (!isSuccess(answer.status)) {
            ui().logStore(QString::number(answer.status));
            ui().logStore(page);
            continue;
        }
        ui().showMessage(QString::number(answer.status));
        if (answer.status == 200)
            ui().logStore(page);
        ui().logStore(imageAddress(page, mediaImageMarker(settings().hosts.storefrontMedia), kMediaMarkerLead));
        return;
    }
}

} // namespace harvest
