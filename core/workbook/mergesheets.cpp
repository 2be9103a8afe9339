// Export into an existing workbook, step 3: the worksheet and chart parts, edited as they
// stream through the part editor. The sheet that takes the rows gets them as its first
// rows, and its old rows with every reference to them move down; other sheets and charts
// move their references into it; every sheet's tab is selected or not.
#include "core/workbook/xlsxmerge.h"

#include <charconv>
#include <memory>

namespace platform::detail {

namespace {

// The selected tab is the one sheet whose views say so.
void selectTab(XmlTag& tag, bool selected)
{
    if (tag.depth() != 3 || tag.localName() != "sheetView")
        return;
    const std::string* value = tag.attribute("tabSelected");
    const bool isSelected = value && isXmlTrue(*value);
    if (selected && !isSelected)
        tag.setAttribute("tabSelected", "1");
    else if (!selected && isSelected)
        tag.removeAttribute("tabSelected");
}

bool isFormulaElement(std::string_view local)
{
    return local == "f" || local == "formula" || local == "formula1" || local == "formula2";
}

// Moves a start tag's attribute holding cells or areas.
void shiftRangeAttribute(XmlTag& tag, std::string_view name, const RowShift& shift)
{
    const std::string* value = tag.attribute(name);
    std::string moved;
    if (value && shift.rangeList(*value, moved))
        tag.setAttribute(name, moved);
}

void shiftFormulaAttribute(XmlTag& tag, std::string_view name, const RowShift& shift)
{
    const std::string* value = tag.attribute(name);
    std::string moved;
    if (value && shift.formula(*value, moved))
        tag.setAttribute(name, moved);
}

// One pass over the sheet that takes the rows.
class ResultSheetPass {
public:
    ResultSheetPass(const SheetOut& sheet, const MergePlan& plan, int boldXf, bool selected, bool hadCells,
                    const std::function<void(long long)>& rowsDone)
        : sheet_(sheet), plan_(plan), shift_(plan.ownShift()), boldXf_(boldXf), selected_(selected),
          hadCells_(hadCells), rowsDone_(rowsDone)
    {
    }

    void start(XmlTag& tag)
    {
        const std::string_view local = tag.localName();
        const int depth = tag.depth();
        const std::string parent = open_.empty() ? std::string() : open_.back();
        if (!tag.isEmpty())
            open_.emplace_back(local);
        selectTab(tag, selected_);
        if (depth == 1 && (local != "worksheet" || tag.isEmpty()))
            throw WorkbookError("the sheet part is not a worksheet with cell data");
        if (depth == 2 && local == "dimension") {
            tag.setAttribute("ref", movedDimension(tag.attribute("ref"), hadCells_, plan_));
        } else if (depth == 2 && local == "sheetData") {
            sheetDataSeen_ = true;
            const std::string_view name = tag.name();
            auto rows =
                std::make_shared<RowWriter>(sheet_, boldXf_, std::string(name.substr(0, name.size() - local.size())));
            tag.moreContent = [rows](std::string& piece) { return rows->next(piece); };
        } else if (depth == 3 && local == "row" && parent == "sheetData") {
            moveRow(tag);
        } else if (depth == 4 && local == "c" && parent == "row") {
            if (const std::string* r = tag.attribute("r")) {
                int column = 0;
                long long cellRow = 0;
                if (!parseCellReference(*r, column, cellRow))
                    throw WorkbookError("bad cell reference in the sheet");
                tag.setAttribute("r", cellReference(int(shift_.row(cellRow) - 1), column));
            }
        } else if (local == "brk" && parent == "rowBreaks") {
            long long at = 0;
            if (const std::string* id = tag.attribute("id");
                id && std::from_chars(id->data(), id->data() + id->size(), at).ec == std::errc())
                tag.setAttribute("id", std::to_string(shift_.row(at + 1) - 1));
        }
        if (local == "f" && parent == "c") {
            shiftRangeAttribute(tag, "ref", shift_);
            shiftRangeAttribute(tag, "r1", shift_);
            shiftRangeAttribute(tag, "r2", shift_);
        }
        if (local == "mergeCell" || local == "hyperlink" || local == "autoFilter" || local == "sortState"
            || local == "sortCondition")
            shiftRangeAttribute(tag, "ref", shift_);
        if (local == "cellWatch")
            shiftRangeAttribute(tag, "r", shift_);
        if (local != "selection")
            shiftRangeAttribute(tag, "sqref", shift_);
        if (local == "hyperlink")
            shiftFormulaAttribute(tag, "location", shift_);
        if (isFormulaElement(local) || local == "sqref")
            tag.captureText = true;
    }

    bool text(std::string_view local, const std::string& text, std::string& replacement) const
    {
        return local == "sqref" ? shift_.rangeList(text, replacement) : shift_.formula(text, replacement);
    }

    void end(int depth)
    {
        open_.pop_back();
        if (depth == 1 && !sheetDataSeen_)
            throw WorkbookError("the sheet has no cell data");
    }

private:
    void moveRow(XmlTag& tag)
    {
        if (const std::string* r = tag.attribute("r")) {
            long long number = 0;
            const auto res = std::from_chars(r->data(), r->data() + r->size(), number);
            if (res.ec != std::errc() || res.ptr != r->data() + r->size() || number < 1)
                throw WorkbookError("bad row number in the sheet");
            row_ = number;
        } else {
            ++row_; // rows without a number follow the one before; they get one now
        }
        tag.setAttribute("r", std::to_string(shift_.row(row_)));
        if (++rowsPassed_ % 1024 == 0 && rowsDone_)
            rowsDone_(rowsPassed_);
    }

    const SheetOut& sheet_;
    const MergePlan plan_;
    const RowShift shift_;
    const int boldXf_;
    const bool selected_;
    const bool hadCells_;
    const std::function<void(long long)> rowsDone_;

    std::vector<std::string> open_; // local names of the elements around
    long long row_ = 0;             // the old number of the row being read
    long long rowsPassed_ = 0;
    bool sheetDataSeen_ = false;
};

} // namespace

EditSetup resultSheetEdit(const SheetOut& sheet, const MergePlan& plan, int boldXf, bool selected, bool hadCells,
                          std::function<void(long long rows)> rowsDone)
{
    return [&sheet, plan, boldXf, selected, hadCells, rowsDone](XmlPartEditor& editor) {
        auto pass = std::make_shared<ResultSheetPass>(sheet, plan, boldXf, selected, hadCells, rowsDone);
        editor.onStart = [pass](XmlTag& tag) { pass->start(tag); };
        editor.onText = [pass](std::string_view local, const std::string& text, std::string& replacement) {
            return pass->text(local, text, replacement);
        };
        editor.onEnd = [pass](std::string_view, int depth, std::string&) { pass->end(depth); };
    };
}

PartMaker addedSheetPart(const SheetOut& sheet, int boldXf, bool selected, const std::string& mainNs,
                         const std::string& relNs)
{
    auto frame = std::make_shared<const WorksheetFrame>(worksheetFrame(sheet, selected, mainNs, relNs));
    return [&sheet, boldXf, frame]() -> PieceMaker {
        auto rows = std::make_shared<RowWriter>(sheet, boldXf, std::string());
        auto stage = std::make_shared<int>(0); // the frame's head, the rows, its tail
        return [frame, rows, stage](std::string& piece) {
            if (*stage == 0) {
                piece += frame->before;
                ++*stage;
            } else if (*stage == 1 && !rows->next(piece)) {
                ++*stage;
            } else if (*stage == 2) {
                piece += frame->after;
                return false;
            }
            return true;
        };
    };
}

EditSetup otherSheetEdit(const std::optional<RowShift>& shift, bool selected)
{
    return [shift, selected](XmlPartEditor& editor) {
        editor.onStart = [shift, selected](XmlTag& tag) {
            selectTab(tag, selected);
            if (!shift) {
                // The views come before the cells: the cells and what follows stay as they are.
                tag.restUnchanged = tag.depth() == 2 && tag.localName() == "sheetData";
                return;
            }
            if (isFormulaElement(tag.localName()))
                tag.captureText = true;
            if (tag.localName() == "hyperlink")
                shiftFormulaAttribute(tag, "location", *shift);
        };
        editor.onText = [shift](std::string_view, const std::string& text, std::string& replacement) {
            return shift && shift->formula(text, replacement);
        };
        editor.onEnd = nullptr;
    };
}

EditSetup chartEdit(const RowShift& shift)
{
    return [shift](XmlPartEditor& editor) {
        editor.onStart = [](XmlTag& tag) { tag.captureText = tag.localName() == "f"; };
        editor.onText = [shift](std::string_view, const std::string& text, std::string& replacement) {
            return shift.formula(text, replacement);
        };
        editor.onEnd = nullptr;
    };
}

} // namespace platform::detail
