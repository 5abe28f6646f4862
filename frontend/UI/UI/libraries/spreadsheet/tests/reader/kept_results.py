"""xlwt writing the results a spreadsheet program saves beside formulas.

xlwt stores every formula's result as an empty text, to be computed when
the book is opened. A spreadsheet program saves what it computed: a number
(dates and times are numbers), a boolean or an error in the FORMULA record
itself, a text in a STRING record right after it. `Kept(formula, result)`
is written that way; a plain `xlwt.Formula` still as xlwt writes it.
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
