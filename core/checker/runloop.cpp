#include "core/checker/runloop.h"

#include "core/checker/public/rowprep.h"
#include "core/checker/request.h"
#include "core/checker/siteblock.h"

namespace engine {

namespace {

// Leaves every loop of a run; the end step follows.
struct StopRun {};

// The host as one row's checks see it: the row's inputs are read in one call
// the first time any of them is asked for, and the row's result cells follow
// the checker's own writes. Everything else goes to the host as it is.
class RowView final : public CheckerHost {
public:
    RowView(CheckerHost& host, int row) : h_(host), row_(row) {}

    QString cellText(int row, int column) override
    {
        if (row == row_) {
            const RowInputs& in = inputs();
            if (column >= 0 && column < in.books.size())
                return in.books.at(column);
            for (const RowInputs::Library& l : in.chosen)
                if (l.column == column)
                    return l.cell;
        }
        return h_.cellText(row, column);
    }
    int resultColumnOf(const QString& library) override
    {
        for (const RowInputs::Library& l : inputs().chosen)
            if (l.name == library)
                return l.column;
        return h_.resultColumnOf(library);
    }
    int chosenCount() override { return int(inputs().chosen.size()); }
    QString chosenText(int index) override { return library(index).name; }
    bool chosenChecked(int index) override { return library(index).checked; }
    void writeResult(int row, int column, const QString& text, std::uint32_t colour) override
    {
        h_.writeResult(row, column, text, colour);
        if (row == row_ && in_)
            for (RowInputs::Library& l : in_->chosen)
                if (l.column == column)
                    l.cell = text;
    }

    void beginRun() override { h_.beginRun(); }
    void endRun() override { h_.endRun(); }
    int rowCount() override { return inputs().rowCount; }
    int currentRow() override { return h_.currentRow(); }
    QString fieldText(Field field) override { return h_.fieldText(field); }
    int lastPass() override { return h_.lastPass(); }
    int searchOption() override { return h_.searchOption(); }
    RowInputs readRow(int row, int bookColumns) override { return h_.readRow(row, bookColumns); }
    void setFieldText(Field field, const QString& text) override { h_.setFieldText(field, text); }
    void setRowColour(int row, std::uint32_t colour) override { h_.setRowColour(row, colour); }
    void setCurrentRow(int row) override { h_.setCurrentRow(row); }
    void setGauge(int progress) override { h_.setGauge(progress); }
    void setCaption(Caption caption, const QString& text) override { h_.setCaption(caption, text); }
    void log(const QString& line) override { h_.log(line); }
    void warn(const QString& message) override { h_.warn(message); }
    std::optional<QString> browserFetch(Browser b, const QString& url, const QByteArray& post, int timeoutMs) override
    {
        return h_.browserFetch(b, url, post, timeoutMs);
    }
    void browserReset(Browser b) override { h_.browserReset(b); }
    QString browserFailure(Browser b) override { return h_.browserFailure(b); }
    platform::CookieJar& cookieStore() override { return h_.cookieStore(); }
    bool isOffline() override { return h_.isOffline(); }
    void offlineNotice() override { h_.offlineNotice(); }
    void setDiagnostic(const QString& text) override { h_.setDiagnostic(text); }

private:
    // The book columns the row steps read (ISBN, title, author, publisher, date).
    static constexpr int kBookInputs = 8;

    const RowInputs& inputs()
    {
        if (!in_)
            in_ = h_.readRow(row_, kBookInputs);
        return *in_;
    }
    const RowInputs::Library& library(int index)
    {
        static const RowInputs::Library none;
        const RowInputs& in = inputs();
        return index >= 0 && index < int(in.chosen.size()) ? in.chosen[size_t(index)] : none;
    }

    CheckerHost& h_;
    const int row_;
    std::optional<RowInputs> in_;
};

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
    RowView view(h, row);
    state.lastColumn = -1;
    try {
        if (recipes_.rows == RowKind::Book)
            runBookRow(pass, row, view, state);
        else
            runIsbnRow(pass, row, view, state);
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
    h.setCaption(CheckerHost::Caption::Rows, rowCaption(row, view.rowCount() - 1));
    h.setRowColour(row, kRowDone);
    h.setCurrentRow(row);
}

void RecipeChecker::runIsbnRow(int pass, int row, CheckerHost& h, BlockState& state)
{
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

void RecipeChecker::runBookRow(int pass, int row, CheckerHost& h, BlockState& state)
{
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
