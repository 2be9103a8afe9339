// Export into an existing workbook: the steps of xlsxmerge.h, run in turn. Progress is
// told in four rounds of the old rows (read, planned, written, read back) plus the rows
// written.
#include "core/workbook/xlsxmerge.h"

#include "core/system/logging.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <memory>

namespace platform {

namespace {

using namespace detail;

class MergeRun {
public:
    MergeRun(const SheetOut& sheet, const ReadProgress& progress) : sheet_(sheet), progress_(progress) {}

    void run(const QString& path)
    {
        checkSheetToWrite(sheet_);
        original_ = readOriginalFile(path);
        FileReplacement temp = beginReplacing(original_);

        PackageEdits edits;
        std::string relId;
        refusingWhatCannotBeRead([&] {
            PackageReader package(original_.bytes);
            checkPackageEntries(package);
            relId = planEdits(package, edits);
            round_ = 2;
            writePackage(temp.descriptor(), original_.bytes, package, edits);
        });
        original_.bytes.clear();

        round_ = 3;
        checkWrittenPackage(temp.descriptor(), edits, relId, sheet_, old_, [this](int rows, int) {
            report(rows);
            return true;
        });
        replaceOriginal(temp, original_);
    }

private:
    // What a package that cannot be read as planned is refused for.
    template<typename Work>
    void refusingWhatCannotBeRead(Work work)
    {
        try {
            work();
        } catch (const ExportRefusal&) {
            throw;
        } catch (const WorkbookCancelled&) {
            throw;
        } catch (const PartsTooLarge& e) {
            throw ExportRefusal(refusal::tooLarge(), e.what());
        } catch (const MemoryBudgetExceeded& e) {
            throw ExportRefusal(refusal::tooLarge(), e.what());
        } catch (const RowShiftOverflow& e) {
            throw ExportRefusal(refusal::noRoom(sheetName_), e.what());
        } catch (const WorkbookError& e) {
            throw ExportRefusal(refusal::damaged(), e.what());
        } catch (const std::bad_alloc&) {
            throw ExportRefusal(refusal::tooLarge(), "out of memory");
        }
    }

    // The rows done in this round.
    void report(long long rows) const
    {
        const long long done = round_ * old_.rows + rows;
        if (progress_ && !progress_(int(std::min<long long>(done, INT_MAX)), int(std::min<long long>(total_, INT_MAX))))
            throw WorkbookCancelled();
    }

    // Checks and plans every edit; returns the relationship id of the sheet with the rows.
    std::string planEdits(PackageReader& package, PackageEdits& edits)
    {
        WorkbookDocuments workbook(package, budget_);
        const std::vector<SheetEntry>& sheets = workbook.sheets();
        const int target = workbook.sheetNamed(sheet_.name);
        sheetName_ = target >= 0 ? sheets[std::size_t(target)].name : sheet_.name;
        total_ = sheet_.rows.size();
        if (target >= 0) {
            old_ = checkTargetSheet(package, workbook, sheets[std::size_t(target)], [this](int rows, int rowsTotal) {
                total_ = 4LL * rowsTotal + sheet_.rows.size();
                report(rows);
                return true;
            }, budget_);
            total_ = 4LL * old_.rows + sheet_.rows.size();
        } else {
            checkSheetCanBeAdded(workbook, sheet_.name);
        }

        const MergePlan plan = planMerge(sheet_, sheets, target);
        const int boldXf = plan.boldHeader ? workbook.boldFormat() : -1;
        std::optional<RowShift> elsewhere;
        if (target >= 0)
            elsewhere = plan.shiftElsewhere();

        round_ = 1;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const SheetEntry& s = sheets[i];
            const bool selected = int(i) == plan.selected;
            const EditSetup setup = int(i) == target
                ? resultSheetEdit(sheet_, plan, boldXf, selected, old_.cells > 0, [this](long long rows) { report(rows); })
                : otherSheetEdit(elsewhere, selected);
            stream(package, s.index, s.entry, setup, int(i) == target, edits);
        }

        std::string relId;
        if (target >= 0) {
            for (const char* type :
                 {"application/vnd.openxmlformats-officedocument.drawingml.chart+xml", "application/vnd.ms-office.chartex+xml"}) {
                for (const std::string& part : workbook.partsOfType(type)) {
                    const zip_int64_t index = package.find(part);
                    if (index >= 0)
                        stream(package, index, package.nameAt(index), chartEdit(*elsewhere), false, edits);
                }
            }
            workbook.shiftDefinedNames(*elsewhere);
            workbook.setFullCalcOnLoad();
            workbook.dropCalcChain(edits.removed);
            relId = sheets[std::size_t(target)].relId;
        } else {
            const WorkbookDocuments::AddedSheet added = workbook.addSheet(sheet_.name);
            const PartMaker make = addedSheetPart(sheet_, boldXf, plan.selected == int(sheets.size()),
                                                  workbook.mainNamespace(), workbook.relationshipNamespace());
            edits.made.push_back({added.part, madeSize(make), make});
            relId = added.relId;
        }
        workbook.selectSheet(plan.selected);
        workbook.collectChanged(edits.replaced);
        return relId;
    }

    // A part an editor may change: read once to see whether it does and how large it comes
    // out, and then, if it does, edited again while the package is written.
    void stream(PackageReader& package, zip_int64_t index, const std::string& entry, const EditSetup& setup,
                bool alwaysChanged, PackageEdits& edits)
    {
        const PartScan scan = scanPart(package, index, setup);
        if (scan.changed || alwaysChanged)
            edits.streamed.push_back({index, entry, scan.size, setup});
    }

    const SheetOut& sheet_;
    const ReadProgress& progress_;
    OriginalFile original_;
    MemoryBudget budget_{false};
    QString sheetName_;
    SheetDigest old_;
    long long total_ = 0;
    int round_ = 0;
};

} // namespace

void exportIntoWorkbook(const QString& path, const SheetOut& sheet, const ReadProgress& progress)
{
    // No workbook yet (an empty file holds none either): a new one, in place of nothing or
    // of that empty file only: one made meanwhile (another export, a double click) is not
    // overwritten unsaid.
    const QFileInfo existing(path);
    const bool absent = !existing.exists() && !existing.isSymLink();
    if (absent || (existing.isFile() && existing.size() == 0)) {
        const QString file = absent ? QString() : existing.canonicalFilePath();
        detail::writeNewWorkbook(path, {sheet}, progress, [absent, file, path] {
            if (absent)
                return !QFileInfo::exists(path);
            const QFileInfo now(file);
            return now.isFile() && now.size() == 0;
        });
        return;
    }
    try {
        MergeRun(sheet, progress).run(path);
    } catch (const ExportRefusal& refused) {
        qCWarning(lcCore).noquote() << "export into" << path << "not done:" << refused.what();
        throw WorkbookExportError(refused.text().toStdString());
    }
}

} // namespace platform
