#!/usr/bin/python3
"""Writes the starting-list spreadsheets of the conversion tests into the
folder given as argument: .xlsx from openpyxl, .xls from xlwt, and a book
with inline strings and rows without numbers put together with zipfile."""
import datetime
import os
import sys
import zipfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
import xlwt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "libraries", "spreadsheet",
                                "tests", "reader"))
from kept_results import Kept  # noqa: E402

out = sys.argv[1]
T = datetime.time
D = datetime.date

# Row 5 is empty, so row 6 is never read.
LIST = [
    (1, T(9, 5, 30), D(2025, 3, 5)),
    (2, "10:00:00", "06/03/25"),
    (3, T(10, 30, 0), "no date"),
    (4, T(11, 0, 0), None),
    None,
    (5, T(12, 0, 0), None),
]

LISTS = {
    "list": LIST,
    "title": [("Bib", "Time", "Date"), (1, T(9, 0, 0), None)],
    "bib0": [(7, "09:00:00", None), (0, "09:01:00", None), (8, "09:02:00", None)],
    "badtime": [(1, "09:00:00", None), (2, "later", None), (3, "09:02:00", None)],
    "fraction": [(1, "09:00:00", None), (2.5, "09:01:00", None)],
}


def path(name):
    return os.path.join(out, name)


def xlsx(name, rows, epoch=None):
    wb = openpyxl.Workbook()
    if epoch is not None:
        wb.epoch = epoch
    ws = wb.active
    for r, row in enumerate(rows, start=1):
        for c, v in enumerate(row or (), start=1):
            if v is None:
                continue
            cell = ws.cell(row=r, column=c, value=v)
            if isinstance(v, T):
                cell.number_format = "hh:mm:ss"
            elif isinstance(v, D):
                cell.number_format = "dd/mm/yy"
    wb.save(path(name))


def xls(name, rows):
    wb = xlwt.Workbook()
    ws = wb.add_sheet("first")
    styles = {T: xlwt.easyxf(num_format_str="HH:MM:SS"), D: xlwt.easyxf(num_format_str="DD/MM/YY")}
    for r, row in enumerate(rows):
        for c, v in enumerate(row or ()):
            if v is None:
                continue
            style = styles.get(type(v))
            if style is not None:
                ws.write(r, c, v, style)
            else:
                ws.write(r, c, v)
    wb.save(path(name))


def inline_strings(name):
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pns = "http://schemas.openxmlformats.org/package/2006/relationships"

    def rels(target_type, target):
        return ('<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/%s" Target="%s"/></Relationships>'
                % (pns, rns, target_type, target))

    def text(s):
        return '<c t="inlineStr"><is><t>%s</t></is></c>' % s

    sheet = ('<worksheet xmlns="%s"><sheetData><row>%s%s</row><row>%s<c t="inlineStr"><is><r><t>10:</t></r>'
             '<r><t>15:00</t></r></is></c>%s</row></sheetData></worksheet>'
             % (main, text("12"), text("09:00:00"), text("13"), text("07/03/25")))
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", rels("officeDocument", "xl/workbook.xml"))
        z.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="S" sheetId="1" '
                   'r:id="rId1"/></sheets></workbook>' % (main, rns))
        z.writestr("xl/_rels/workbook.xml.rels", rels("worksheet", "worksheets/sheet1.xml"))
        z.writestr("xl/worksheets/sheet1.xml", sheet)


def kept(name, results):
    """Bibs numbered by formulas (=A1+1) and times a minute apart, saved with
    the formulas' results or, as some writers do, without."""
    wb = xlwt.Workbook()
    ws = wb.add_sheet("first")
    tf = xlwt.easyxf(num_format_str="HH:MM:SS")
    ws.write(0, 0, 1)
    ws.write(0, 1, T(9, 0, 0), tf)
    for r in range(1, 50):
        if results:
            ws.write(r, 0, Kept("A%d+1" % r, r + 1))
            ws.write(r, 1, Kept("B%d+TIME(0,1,0)" % r, T(9, r, 0)), tf)
        else:
            ws.write(r, 0, xlwt.Formula("A%d+1" % r))
            ws.write(r, 1, xlwt.Formula("B%d+TIME(0,1,0)" % r), tf)
    wb.save(path(name))


for stem, rows in LISTS.items():
    xlsx(stem + ".xlsx", rows)
    xls(stem + ".xls", rows)
xlsx("d1904.xlsx", LIST, epoch=CALENDAR_MAC_1904)
inline_strings("inline.xlsx")
kept("kept.xls", True)
kept("kept_none.xls", False)
