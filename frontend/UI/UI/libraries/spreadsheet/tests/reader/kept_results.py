"""xlwt writing the results a spreadsheet program saves beside formulas.

xlwt stores every formula's result as an empty text, to be computed when
the book is opened. A spreadsheet program saves what it computed: a number
(dates and times are numbers), a boolean or an error in the FORMULA record
itself, a text in a STRING record right after it, an empty text in the
FORMULA record alone (the very bytes xlwt writes for every formula).
`Kept(formula, result)` is written that way; a plain `xlwt.Formula` still
as xlwt writes it.

`ChartFirst` is a workbook whose first sheet is a chart sheet, as a
spreadsheet program saves a chart moved to a sheet of its own before the
list: the sheet list names it a chart, its substream is a chart's.
"""
import datetime
import struct

import xlwt
from xlwt import Cell

FORMULA = 0x0006
STRING = 0x0207
ERRORS = {"#NULL!": 0x00, "#DIV/0!": 0x07, "#VALUE!": 0x0F, "#REF!": 0x17, "#NAME?": 0x1D, "#NUM!": 0x24,
          "#N/A": 0x2A}


class Kept(xlwt.Formula):
    """A formula with the result a spreadsheet program would have saved."""

    def __init__(self, text, result):
        super().__init__(text)
        self.result = result


def _serial(value):
    if isinstance(value, datetime.datetime):
        delta = value - datetime.datetime(1899, 12, 30)
        return delta.days + delta.seconds / 86400.0
    if isinstance(value, datetime.date):
        return float((value - datetime.date(1899, 12, 30)).days)
    return (value.hour * 3600 + value.minute * 60 + value.second) / 86400.0


def _record(rid, data):
    return struct.pack("<2H", rid, len(data)) + data


def _kept(result):
    """The eight result bytes, and the STRING record that follows if any."""
    if isinstance(result, bool):
        return bytes([1, 0, int(result), 0, 0, 0, 0xFF, 0xFF]), b""
    if isinstance(result, (datetime.date, datetime.time)):
        return struct.pack("<d", _serial(result)), b""
    if isinstance(result, (int, float)):
        return struct.pack("<d", float(result)), b""
    if result in ERRORS:
        return bytes([2, 0, ERRORS[result], 0, 0, 0, 0xFF, 0xFF]), b""
    if result == "":
        return bytes([3, 0, 0, 0, 0, 0, 0xFF, 0xFF]), b""
    text = result.encode("utf-16-le")
    return bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF]), _record(STRING, struct.pack("<HB", len(result), 1) + text)


_xlwt_biff_data = Cell.FormulaCell.get_biff_data


def _get_biff_data(self):
    if not isinstance(self.frmla, Kept):
        return _xlwt_biff_data(self)
    value, string = _kept(self.frmla.result)
    data = struct.pack("<3H", self.rowx, self.colx, self.xf_idx) + value + struct.pack("<HL", 0, 0)
    return _record(FORMULA, data + self.frmla.rpn()) + string


Cell.FormulaCell.get_biff_data = _get_biff_data


BOF = 0x0809
EOF = 0x000A
BOUNDSHEET = 0x0085
DIMENSIONS, NUMBER, LABEL = 0x0200, 0x0203, 0x0204
CHART, BEGIN, END, SIINDEX = 0x1002, 0x1033, 0x1034, 0x1065


def _records(data):
    """(offset, id, body) of each record of a workbook stream."""
    at = 0
    while at + 4 <= len(data):
        rid, size = struct.unpack_from("<2H", data, at)
        yield at, rid, data[at + 4:at + 4 + size]
        at += 4 + size


def _chart_substream(points=5):
    """A chart sheet: its BOF (type 0x20), the chart (its frame, an empty
    group), then the data of its series as the sheet keeps it: the
    dimensions, the values (numbers) and the categories (texts) of one
    series, no bubble sizes; EOF."""
    values = b"".join(_record(NUMBER, struct.pack("<3Hd", i, 0, 0, float(i + 1))) for i in range(points))
    names = b"".join(_record(LABEL, struct.pack("<4HB", i, 0, 0, 5, 0) + b"Run %d" % (i % 10)) for i in range(points))
    return (_record(BOF, struct.pack("<4H2L", 0x0600, 0x0020, 0x0DBB, 0x07CC, 0, 0x06))
            + _record(CHART, struct.pack("<4l", 0, 0, 500 << 16, 300 << 16))
            + _record(BEGIN, b"") + _record(END, b"")
            + _record(DIMENSIONS, struct.pack("<2L3H", 0, points, 0, 1, 0))
            + _record(SIINDEX, struct.pack("<H", 1)) + values
            + _record(SIINDEX, struct.pack("<H", 2)) + names
            + _record(SIINDEX, struct.pack("<H", 3))
            + _record(EOF, b""))


class ChartFirst(xlwt.Workbook):
    """A workbook whose first sheet added is written as a chart sheet."""

    def get_biff_data(self):
        data = super().get_biff_data()
        sheets = [(at, body) for at, rid, body in _records(data) if rid == BOUNDSHEET]
        globals_end = next(at + 4 for at, rid, _ in _records(data) if rid == EOF)
        offsets = [struct.unpack_from("<L", body)[0] for _, body in sheets] + [len(data)]
        chart = _chart_substream()
        delta = len(chart) - (offsets[1] - offsets[0])
        out = bytearray(data[:globals_end])
        for i, (at, body) in enumerate(sheets):
            offset = offsets[i] + (delta if i > 0 else 0)
            kind = 0x02 if i == 0 else body[5]
            out[at + 4:at + 4 + len(body)] = struct.pack("<LBB", offset, body[4], kind) + body[6:]
        return bytes(out) + chart + data[offsets[1]:]
