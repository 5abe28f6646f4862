#pragma once

// What a file is taken for, by its name: the last suffix decides, case
// aside. "slalom 17.12.xlsx" is a spreadsheet named "slalom 17.12",
// "Startliste.XLS" one too, "list.backup.json" a JSON document. Every place
// that judges a document's name asks here.

#include <QString>
#include <QStringList>

namespace Vt {
namespace Korvex {
namespace UI {
namespace DocumentFiles {

enum class Kind { Other, Json, Xls, Xlsx, Csv };

Kind kindOf(const QString& fileName);
bool isSpreadsheet(const QString& fileName);
bool isJson(const QString& fileName);

// A spreadsheet's list is named by its file name without the last suffix.
QString listName(const QString& fileName);

// The wildcard patterns (to be matched case aside) of the files a folder
// model offers: JSON documents, and for starting lists the spreadsheets too.
QStringList patterns(bool startingLists);

} // namespace DocumentFiles
} // namespace UI
} // namespace Korvex
} // namespace Vt
