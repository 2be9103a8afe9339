#include "core/checker/runloop.h"

#include "core/checker/public/rowprep.h"
#include "core/checker/request.h"
#include "core/checker/siteblock.h"

namespace engine {

namespace {

// Leaves every loop of a run; the end step follows.
struct StopRun {};

} // namespace

QString passCaption(int lastPass, int pass)
{
    return QStringLiteral("총 검색횟수 %1 회 중, %2 회째 복본검색 중입니다......").arg(lastPass).arg(pass);
}

QString rowCaption(int row, int lastRow) { return QStringLiteral("%1   /   %2").arg(row).arg(lastRow); }

RecipeChecker::RecipeChecker(std::shared_ptr<CheckerHost> host, const RecipeBook& recipes,
                             std::shared_ptr<const HostTable> hosts, LoopOptions options, QObject* parent)
    : CheckerThread(std::move(host), parent), recipes_(recipes), hosts_(std::move(hosts)), options_(std::move(options))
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

void RecipeChecker::Execute()
{
    CheckerHost& h = host();
    h.beginRun();
    try {
        const int rows = h.rowCount();
        const std::optional<RowRange> range =
            readRowRange(h.fieldText(CheckerHost::Field::Mode), h.fieldText(CheckerHost::Field::RangeFirst),
                         h.fieldText(CheckerHost::Field::RangeLast), h.currentRow(), rows, options_.unknownMode);
        const std::optional<int> firstPass = readWholeNumber(h.fieldText(CheckerHost::Field::FirstPass));
        const int lastPass = h.lastPass();

        // One notice for the chosen libraries that cannot be searched.
        if (!hostTableError_.isEmpty())
            h.warn(hostTableError_);
        QStringList unsearchable;
        const int items = h.chosenCount();
        for (int i = 0; i < items; ++i) {
            const QString name = h.chosenText(i);
            if (!h.chosenChecked(i) || unsearchable.contains(name))
                continue;
            const std::vector<const Recipe*> found = recipes_.findAll(name);
            bool missing = found.empty();
            for (const Recipe* r : found) {
                const std::optional<HostEntry> entry = hosts_->find(r->hostKey);
                missing = missing || !entry || !missingTokens(*r, *entry).isEmpty();
            }
            if (missing)
                unsearchable << name;
        }
        if (!unsearchable.isEmpty())
            h.warn(kNoSearchMethodWarning + unsearchable.join(QStringLiteral(", ")));

        // A field that holds no whole number: no pass runs.
        if (range && firstPass) {
            BlockState state;
            for (int pass = *firstPass; pass <= lastPass; ++pass) {
                h.setCaption(CheckerHost::Caption::Passes, passCaption(lastPass, pass));
                for (int row = range->first; row <= range->last; ++row) {
                    if (!checkpoint())
                        throw StopRun();
                    runRow(pass, row, state);
                }
            }
        }
    } catch (const HostGone&) {
        throw;
    } catch (...) {
        // Stop, or a failure outside the rows: the end step follows.
    }
    h.endRun();
}

void RecipeChecker::runRow(int pass, int row, BlockState& state)
{
    CheckerHost& h = host();
    state.lastColumn = -1;
    try {
        if (recipes_.rows == RowKind::Book)
            runBookRow(pass, row, state);
        else
            runIsbnRow(pass, row, state);
    } catch (const HostGone&) {
        throw;
    } catch (const StopRun&) {
        throw;
    } catch (const BlockStopped&) {
        throw StopRun();
    } catch (const std::exception& e) {
        // The rest of this row is skipped; the row end follows.
        if (!options_.rowFailurePrefix.isEmpty() && state.lastColumn >= 0)
            h.writeResult(row, state.lastColumn, options_.rowFailurePrefix + QString::fromUtf8(e.what()), kColourOther);
    }
    h.setGauge(row);
    h.setCaption(CheckerHost::Caption::Rows, rowCaption(row, h.rowCount() - 1));
    h.setRowColour(row, kRowDone);
    h.setCurrentRow(row);
}

void RecipeChecker::runIsbnRow(int pass, int row, BlockState& state)
{
    CheckerHost& h = host();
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
            BlockInput in;
            in.pass = pass;
            in.row = row;
            in.isbnCell = isbnCell;
            in.values.isbn = isbn;
            in.values.otherIsbn = otherIsbnForm(isbn);
            in.badIsbn = !isbnLengthValid(isbn);
            in.keepDecided = false;
            for (const Recipe* recipe : recipes_.findAll(item)) {
                if (!checkpoint())
                    throw StopRun();
                if (options_.statusShowsLibrary)
                    h.setFieldText(CheckerHost::Field::Status, item);
                runSiteBlock(*recipe, in, h, *hosts_, abortCheck(), state);
                in.keepDecided = true;
            }
        }
    }
}

void RecipeChecker::runBookRow(int pass, int row, BlockState& state)
{
    CheckerHost& h = host();
    const QString isbnCell = h.cellText(row, 2);
    const QString titleCell = h.cellText(row, 4);
    const publiccheck::SearchFields fields =
        publiccheck::prepareRow(titleCell, h.cellText(row, 5), h.cellText(row, 6), h.cellText(row, 7), h.searchOption());
    h.setRowColour(row, kRowSearching);
    const int items = h.chosenCount();
    for (int i = 0; i < items; ++i) {
        const QString item = h.chosenText(i);
        if (!h.chosenChecked(i))
            continue;
        for (const Recipe* recipe : recipes_.findAll(item)) {
            if (!checkpoint())
                throw StopRun();
            const publiccheck::SearchFields own = publiccheck::recipeFields(*recipe, fields, titleCell);
            const publiccheck::IsbnOutcome isbn = publiccheck::runIsbnStep(recipe->isbnStep, isbnCell);
            BlockInput in;
            in.pass = pass;
            in.row = row;
            in.isbnCell = isbnCell;
            in.values = {isbn.isbn, otherIsbnForm(isbn.isbn), own.title, own.author, own.publisher, own.year};
            in.badIsbn = isbn.bad;
            // A step that leaves no ISBN sends the title template, when there is one.
            in.useTitle = isbn.useTitle || isbn.isbn.isEmpty();
            runSiteBlock(*recipe, in, h, *hosts_, abortCheck(), state);
        }
    }
}

} // namespace engine
