#include "core/checker/runloop.h"

#include "core/checker/sitequery.h"
#include "core/text/isbn.h"
#include "core/net/httpclient.h"

#include <map>
#include <set>

namespace engine {

namespace {

// Leaves every loop of a run; the end step follows.
struct StopRun {};
// A number field that is no whole number: the run ends before its first pass.
struct BadNumber {};

int wholeNumber(const QString& text)
{
    bool ok = false;
    const int n = trimControl(text).toInt(&ok, 10);
    if (!ok)
        throw BadNumber();
    return n;
}

QString otherIsbnForm(const QString& isbn)
{
    try {
        if (isbn.size() == 10)
            return Isbn10To13(isbn);
        if (isbn.size() == 13)
            return Isbn13To10(isbn);
    } catch (const std::exception&) {
    }
    return QStringLiteral("0");
}

} // namespace

struct RunState {
    std::map<QString, std::unique_ptr<platform::CookieJar>> jars;
};

QString passCaption(int lastPass, int pass)
{
    return QStringLiteral("총 검색횟수 %1 회 중, %2 회째 복본검색 중입니다......").arg(lastPass).arg(pass);
}

QString rowCaption(int row, int lastRow) { return QStringLiteral("%1   /   %2").arg(row).arg(lastRow); }

RecipeChecker::RecipeChecker(std::shared_ptr<CheckerHost> host, const RecipeBook& recipes,
                                         std::shared_ptr<const HostTable> hosts, LoopOptions options,
                                         QObject* parent)
    : CheckerThread(std::move(host), parent), recipes_(recipes), hosts_(std::move(hosts)), options_(options)
{
    if (!hosts_) {
        try {
            hosts_ = std::make_shared<HostTable>(HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            hostTableError_ = QString::fromUtf8(e.what());
            hosts_ = std::make_shared<HostTable>();
        }
    }
}

void RecipeChecker::runRecipes()
{
    CheckerHost& h = host();
    h.beginRun();
    try {
        const int rows = h.rowCount();
        const QString mode = h.fieldText(CheckerHost::Field::Mode);
        int first = 1;
        int last = rows - 1;
        if (mode == QLatin1String("2")) {
            first = h.currentRow();
        } else if (mode == QLatin1String("3")) {
            const QString a = h.fieldText(CheckerHost::Field::RangeFirst);
            const QString b = h.fieldText(CheckerHost::Field::RangeLast);
            if (!trimControl(a).isEmpty())
                first = wholeNumber(a);
            if (!trimControl(b).isEmpty())
                last = wholeNumber(b);
        }
        // Any other mode (none chosen yet) searches every book row. Rows
        // outside the book rows are never touched.
        first = std::max(first, 1);
        last = std::min(last, rows - 1);
        const int firstPass = wholeNumber(h.fieldText(CheckerHost::Field::FirstPass));
        const int lastPass = h.lastPass();

        // One notice for the chosen libraries that cannot be reached.
        if (!hostTableError_.isEmpty())
            h.warn(hostTableError_);
        QStringList missing;
        const int items = h.chosenCount();
        for (int i = 0; i < items; ++i) {
            const QString name = h.chosenText(i);
            if (!h.chosenChecked(i) || missing.contains(name))
                continue;
            for (const Recipe* r : recipes_.findAll(name))
                if (!hosts_->find(r->hostKey)) {
                    missing << name;
                    break;
                }
        }
        if (!missing.isEmpty())
            h.warn(kMissingHostsWarning + missing.join(QStringLiteral(", ")));

        RunState state;
        for (int pass = firstPass; pass <= lastPass; ++pass) {
            h.setCaption(CheckerHost::Caption::Passes, passCaption(lastPass, pass));
            for (int row = first; row <= last; ++row) {
                if (!checkpoint())
                    throw StopRun();
                runRow(pass, row, state);
            }
        }
    } catch (const HostGone&) {
        throw;
    } catch (...) {
        // Stop, a bad number field, or a failure outside the rows: the end step follows.
    }
    h.endRun();
}

void RecipeChecker::runRow(int pass, int row, RunState& state)
{
    CheckerHost& h = host();
    try {
        const QString isbnCell = h.cellText(row, 2);
        const QString cleaned = cleanIsbnCell(isbnCell);
        h.setRowColour(row, kRowSearching);
        const int items = h.chosenCount();
        for (int i = 0; i < items; ++i) {
            const QString item = h.chosenText(i);
            const bool ticked = h.chosenChecked(i);
            h.setFieldText(CheckerHost::Field::Status, QString());
            QString status;
            const QStringList isbns = splitIsbns(cleaned, options_.honourQuotes);
            if (options_.offlineCheck && h.isOffline())
                h.offlineNotice();
            for (const QString& isbn : isbns) {
                status += QLatin1Char(',') + isbn;
                h.setFieldText(CheckerHost::Field::Status, status);
                if (!ticked)
                    continue;
                for (const Recipe* recipe : recipes_.findAll(item))
                    queryCell(pass, row, isbnCell, item, isbn, *recipe, state);
            }
        }
    } catch (const HostGone&) {
        throw;
    } catch (const StopRun&) {
        throw;
    } catch (const std::exception&) {
        // The rest of this row is skipped; the row end follows.
    }
    h.setGauge(row);
    h.setCaption(CheckerHost::Caption::Rows, rowCaption(row, h.rowCount() - 1));
    h.setRowColour(row, kRowDone);
    h.setCurrentRow(row);
}

void RecipeChecker::queryCell(int pass, int row, const QString& isbnCell, const QString& item,
                                    const QString& isbn, const Recipe& recipe, RunState& state)
{
    CheckerHost& h = host();
    if (!checkpoint())
        throw StopRun();
    if (options_.statusShowsLibrary)
        h.setFieldText(CheckerHost::Field::Status, item);
    const std::optional<HostEntry> entry = hosts_->find(recipe.hostKey);
    QString address;
    if (entry) {
        try {
            address = buildAddress(recipe, *entry, isbn, otherIsbnForm(isbn));
        } catch (const std::exception&) {
        }
    }
    struct BlockEnd {
        RecipeChecker* self;
        const Recipe& recipe;
        ~BlockEnd() { self->blockEnds(recipe); }
    } blockEnd{this, recipe};
    blockBegins(recipe, isbn, address);
    const int column = h.resultColumnOf(item);
    if (column < 0)
        return;
    const QString current = h.cellText(row, column);
    // Later passes look only at cells the re-search rule selects, so texts
    // appended on pass 1 ("ISBN오류", failures) are not appended again.
    if (!shouldQuery(pass, current, recipe.research))
        return;
    if (!isbnLengthValid(isbn)) {
        h.writeResult(row, column, composeCell(current, isbnCell, kTextIsbnError, recipe.append), kColourOther);
        return;
    }
    if (!entry) {
        h.writeResult(row, column, failureCell(recipe.failure, current, isbnCell, kNoHostMessage), kColourOther);
        return;
    }
    platform::CookieJar* jar = nullptr;
    if (recipe.transport.cookieJar) {
        auto& slot = state.jars[recipe.hostKey];
        if (!slot)
            slot = std::make_unique<platform::CookieJar>();
        jar = slot.get();
    }
    const QString other = recipe.path.contains(QLatin1String("{ISBN_OTHER}")) ? otherIsbnForm(isbn) : QString();
    const BrowserFetch browser = [&h](int wb, const QString& url, const QByteArray& post, int timeoutMs) {
        return h.browserFetch(static_cast<CheckerHost::Browser>(wb), url, post, timeoutMs);
    };
    const QueryOutcome out = queryRecipe(recipe, *entry, isbn, other, abortCheck(), jar, browser);
    if (out.kind == QueryOutcome::Kind::Aborted)
        throw StopRun();  // stopped in flight: nothing is written
    if (out.kind == QueryOutcome::Kind::Verdict)
        h.writeResult(row, column, composeCell(current, isbnCell, verdictText(out.verdict), recipe.append),
                      verdictColour(out.verdict));
    else
        h.writeResult(row, column, failureCell(recipe.failure, current, isbnCell, out.message), kColourOther);
}

} // namespace engine
