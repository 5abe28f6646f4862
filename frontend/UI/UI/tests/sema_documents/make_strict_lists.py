#!/usr/bin/python3
"""Writes starting-list spreadsheets whose text cells hold times and bibs no
list may take (a sign, characters in front of the hours) into the folder
given as argument: .xlsx from openpyxl, .xls from xlwt."""
import os
import sys

import openpyxl
import xlwt

out = sys.argv[1]

LISTS = {
    "signedtime": [(1, "09:00:00"), (2, "-1:00:00"), (3, "09:02:00")],
    "leadingtime": [(1, "09:00:00"), (2, "09:01:00"), (3, "zz12:00:00"), (4, "09:03:00")],
    "signedminutes": [(1, "09:-1:00"), (2, "09:01:00")],
    "signedbib": [(1, "09:00:00"), (-2, "09:01:00"), (3, "09:02:00")],
}

for stem, rows in LISTS.items():
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, row in enumerate(rows, start=1):
        for c, v in enumerate(row, start=1):
            ws.cell(row=r, column=c, value=v)
    wb.save(os.path.join(out, stem + ".xlsx"))
    book = xlwt.Workbook()
    sheet = book.add_sheet("first")
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            sheet.write(r, c, v)
    book.save(os.path.join(out, stem + ".xls"))
