"""The comparator of bench-workbookio: openpyxl's read-only and write-only modes on the
same book lists. Prints one line: read_seconds write_seconds (CPU seconds). The read
clock covers opening the workbook and every row it hands out; the write clock covers the
writer from a table of rows built beforehand."""
import sys
import time

import openpyxl


def book_row(i):
    return [str(i), "출판사%d" % (i % 50), "97889%08d" % i, "03810", "도서 제목 %d 한글" % i,
            "저자%d" % (i % 300), "출판사%d" % (i % 50), "2024-%02d-01" % (i % 12 + 1),
            "%d" % (10000 + i % 30 * 500), "", "%d" % (100 + i % 400), "A5", ""]


def main():
    path, rows, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    t = time.process_time()
    wb = openpyxl.load_workbook(path, read_only=True)
    count = 0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        count += len(row)
    wb.close()
    read = time.process_time() - t

    # The rows are built before the clock starts, as the other side's are: both clocks
    # time the writer alone.
    table = [["연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행년(월일)", "정가",
              "비고(메모)", "페이지", "판형", "기타"]]
    table += [book_row(i) for i in range(1, rows + 1)]
    t = time.process_time()
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    for row in table:
        ws.append(row)
    wb.save(out)
    write = time.process_time() - t
    print("%f %f" % (read, write))


main()
