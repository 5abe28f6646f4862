// The files of some folders whose names match some wildcard patterns: one
// folder list model (files only, by name) under a case-insensitive
// FileSystemProxyModel per folder and pattern. `filesChanged` follows any
// model's count; `paths()` gives folder by folder, pattern by pattern, each
// path once (a file matched by two patterns, as *.xls and *.xlsx, too).
import QtQuick 2.12
import QtQml 2.12
import Qt.labs.folderlistmodel 2.12
import veltrona.Lumora 1.0

Instantiator {
    id: documentFolders

    property var folders: []
    property var patterns: ["*"]

    signal filesChanged()

    function sources() {
        var list = []
        for (var f = 0; f < folders.length; ++f)
            for (var p = 0; p < patterns.length; ++p)
                list.push({ folder: String(folders[f]), pattern: patterns[p] })
        return list
    }

    function paths() {
        var seen = {}
        var list = []
        for (var i = 0; i < count; ++i) {
            var files = objectAt(i)
            if (!files)
                continue
            for (var row = 0; row < files.count; ++row) {
                var path = files.get(row).filePath
                if (!path || seen[path] === true)
                    continue
                seen[path] = true
                list.push(path)
            }
        }
        return list
    }

    model: sources()
    delegate: FileSystemProxyModel {
        filterRole: "fileName"
        filterSyntax: FileSystemProxyModel.Wildcard
        filterCaseSensitivity: Qt.CaseInsensitive
        filterString: modelData.pattern
        source: FolderListModel {
            folder: modelData.folder
            showDirs: false
            showDotAndDotDot: false
            sortField: FolderListModel.Name
        }
        onCountChanged: documentFolders.filesChanged()
    }
    onObjectAdded: filesChanged()
    onObjectRemoved: filesChanged()
}
