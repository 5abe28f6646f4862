#!/usr/bin/python3
"""Makes the LibreOffice books of this folder, and beside each the list an
independent reader (xlrd) finds in it. Run by hand, never by the build:

    apt-get install --no-install-recommends libreoffice-calc python3-xlrd
    /usr/bin/python3 make_books.py [FOLDER]

Each book is first written as an .xlsx by openpyxl (a source only: values,
formulas without results, charts), then opened and saved by LibreOffice
headless, which computes the formulas and writes the book as users get it:
`soffice --headless --convert-to 'xls:MS Excel 97'` (or
'xlsx:Calc MS Excel 2007 XML' for an .xlsx; LibreOffice 7.4 writes no
BIFF5). xlrd then reads the saved book's
first sheet, and NAME.expected.json holds the starting list the Part's
conversion gives from what xlrd read: {"BibNumber", "Time"[, "Date"]} per
row from row 1 until a row without a whole bib or a time.
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl
import xlrd
from openpyxl.chart import BarChart, Reference

here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
DAY = datetime.date(2026, 12, 17)


def typed(ws, rows, first=1):
    """Bibs 1..rows in A, times 10:01:00.. in B (time cells)."""
    for r in range(first, first + rows):
        ws.cell(row=r, column=1, value=r - first + 1)
        ws.cell(row=r, column=2, value=datetime.time(10, r - first + 1, 0)).number_format = "hh:mm:ss"


def optional_dates(ws, rows, dates, shown_as_date):
    """C = IF(E="";"";E): the date column a template fills from E, where
    only some rows (or none) hold a date. LibreOffice saves the "" of a
    cell formatted as a date as the number 0, of any other as an empty text."""
    for r in range(1, rows + 1):
        c = ws.cell(row=r, column=3, value='=IF(E%d="","",E%d)' % (r, r))
        if shown_as_date:
            c.number_format = "dd/mm/yy"
        if r in dates:
            ws.cell(row=r, column=5, value=dates[r]).number_format = "dd/mm/yy"


def chart_of(ws, rows):
    chart = BarChart()
    chart.title = "Bibs"
    chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=rows))
    return chart


def book_typed_final(wb):
    # Typed bibs and times; every date formula gives "".
    ws = wb.active
    typed(ws, 5)
    optional_dates(ws, 5, {}, False)


def book_dated(wb):
    # The same with dates in some rows: numbers and "" side by side.
    ws = wb.active
    typed(ws, 5)
    optional_dates(ws, 5, {2: DAY, 4: DAY + datetime.timedelta(days=1)}, True)


def book_numbered(wb):
    # Bibs 1-6 typed, the numbering prepared below: =IF(D7="";"";A6+1).
    ws = wb.active
    typed(ws, 6)
    for r in range(1, 7):
        ws.cell(row=r, column=4, value="Runner %d" % r)
    for r in range(7, 13):
        ws.cell(row=r, column=1, value='=IF(D%d="","",A%d+1)' % (r, r - 1))


def book_chart_beside(wb):
    ws = wb.active
    typed(ws, 5)
    ws.add_chart(chart_of(ws, 5), "E2")


def book_chart_sheet_after(wb):
    ws = wb.active
    ws.title = "List"
    typed(ws, 5)
    wb.create_chartsheet("Chart").add_chart(chart_of(ws, 5))


def book_chart_sheet_first(wb):
    # LibreOffice keeps a chart sheet as a sheet holding the chart alone.
    ws = wb.active
    ws.title = "List"
    typed(ws, 5)
    wb.create_chartsheet("Chart", 0).add_chart(chart_of(ws, 5))


def book_hidden_first(wb):
    # The first sheet is hidden: it is still the first sheet.
    ws = wb.active
    ws.title = "Hidden"
    typed(ws, 3)
    ws.sheet_state = "hidden"
    shown = wb.create_sheet("Shown")
    for r in range(1, 3):
        shown.cell(row=r, column=1, value=100 + r)
        shown.cell(row=r, column=2, value="11:00:00")


def book_upper(wb):
    ws = wb.active
    typed(ws, 4)
    for r in range(1, 5):
        ws.cell(row=r, column=3, value=DAY).number_format = "dd/mm/yyyy"


# File name, how LibreOffice saves it, the source.
BOOKS = [
    ("lo_typed.final.xls", "xls:MS Excel 97", book_typed_final),
    ("dated 17.12.2026.xls", "xls:MS Excel 97", book_dated),
    ("numbered 17.12.xls", "xls:MS Excel 97", book_numbered),
    ("chart beside.xls", "xls:MS Excel 97", book_chart_beside),
    ("chart sheet after.xls", "xls:MS Excel 97", book_chart_sheet_after),
    ("chart sheet first.xls", "xls:MS Excel 97", book_chart_sheet_first),
    ("hidden first.xls", "xls:MS Excel 97", book_hidden_first),
    ("SLALOM 17.12.XLSX", "xlsx:Calc MS Excel 2007 XML", book_upper),
]


def cell_text(book, cell):
    """What the Part makes of a cell: a date cell as dd/MM/yy, a time cell
    (to xlrd a date cell of day 0: no date) as HH:mm:ss, a whole number
    without decimals, anything else as its text."""
    if cell.ctype == xlrd.XL_CELL_DATE:
        t = xlrd.xldate_as_tuple(cell.value, book.datemode)
        if t[0] == 0:
            return "%02d:%02d:%02d" % t[3:6]
        return "%02d/%02d/%02d" % (t[2], t[1], t[0] % 100)
    if cell.ctype == xlrd.XL_CELL_NUMBER and cell.value == int(cell.value):
        return str(int(cell.value))
    return str(cell.value)


def is_date(text):
    try:
        datetime.datetime.strptime(text, "%d/%m/%y")
        return True
    except ValueError:
        return False


def expected(path):
    book = xlrd.open_workbook(path)
    sheet = book.sheet_by_index(0)
    entries = []
    for r in range(sheet.nrows):
        row = sheet.row(r)
        if len(row) < 2 or row[0].ctype != xlrd.XL_CELL_NUMBER or row[0].value != int(row[0].value) \
                or row[0].value == 0 or row[1].ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK) \
                or row[1].value == "":
            break
        entry = {"BibNumber": int(row[0].value), "Time": cell_text(book, row[1])}
        # A date that does not read is left out: the entry starts today.
        if len(row) > 2 and row[2].value != "" and is_date(cell_text(book, row[2])):
            entry["Date"] = cell_text(book, row[2])
        entries.append(entry)
    return entries


# openpyxl's sources carry no results and name Excel as their writer, whose
# results LibreOffice would take as saved: a profile of its own has it
# compute every formula as it loads the source, as it does for a book typed in.
PROFILE = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">
<value>0</value></prop></item>
</oor:items>
"""


def main():
    work = tempfile.mkdtemp()
    try:
        env = dict(os.environ, HOME=work)
        user = os.path.join(work, ".config", "libreoffice", "4", "user")
        os.makedirs(user)
        with open(os.path.join(user, "registrymodifications.xcu"), "w") as f:
            f.write(PROFILE)
        for name, filt, make in BOOKS:
            wb = openpyxl.Workbook()
            make(wb)
            base, _ = os.path.splitext(name)
            source = os.path.join(work, base + ".xlsx")
            wb.save(source)
            out = os.path.join(work, "out")
            os.makedirs(out, exist_ok=True)
            subprocess.run(["soffice", "--headless", "--convert-to", filt, "--outdir", out, source],
                           env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            saved = os.path.join(out, base + "." + filt.split(":")[0])
            shutil.move(saved, os.path.join(here, name))
            with open(os.path.join(here, name + ".expected.json"), "w") as f:
                json.dump(expected(os.path.join(here, name)), f, indent=1)
                f.write("\n")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
