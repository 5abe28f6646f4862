// The files of some folders whose names match some wildcard patterns: per
// folder one folder list model (files only, by name), and over it per
// pattern a case-insensitive FileSystemProxyModel. `filesChanged` follows
// any proxy's count; `paths()` gives folder by folder, pattern by pattern,
// each path once (a file matched by two patterns, as *.xls and *.xlsx, too);
// `namedPaths()` those of them that are documents, by name.
import QtQuick 2.12
import QtQml 2.12
import Qt.labs.folderlistmodel 2.12
import veltrona.Lumora 1.0

Instantiator {
    id: documentFolders

    property var folders: []
    property var patterns: ["*"]

    // Document name by path, read once while the folders stay the same.
    property var names: ({})

    signal filesChanged()

    onFoldersChanged: names = {}

    // { path, name } of every path whose name (by nameOf) is not empty.
    function namedPaths(nameOf) {
        var all = paths()
        var list = []
        for (var i = 0; i < all.length; ++i) {
            var name = names[all[i]]
            if (name === undefined) {
                name = nameOf(all[i])
                names[all[i]] = name
            }
            if (name !== "")
                list.push({ path: all[i], name: name })
        }
        return list
    }

    // True while a folder is still being read.
    function loading() {
        for (var f = 0; f < count; ++f) {
            var folder = objectAt(f)
            if (folder && folder.files.status === FolderListModel.Loading)
                return true
        }
        return false
    }

    function paths() {
        var seen = {}
        var list = []
        for (var f = 0; f < count; ++f) {
            var folder = objectAt(f)
            if (!folder)
                continue
            // A folder list model of a folder that is not there shows the
            // working directory instead: only paths inside the folder count.
            var inside = String(folders[f]).replace(/^file:\/\//, "") + "/"
            for (var p = 0; p < folder.proxies.count; ++p) {
                var files = folder.proxies.objectAt(p)
                if (!files)
                    continue
                // Only the path role: get() would convert every role of the row.
                var role = files.roleKey("filePath")
                for (var row = 0; row < files.count; ++row) {
                    var path = files.data(files.index(row, 0), role)
                    if (!path || path.indexOf(inside) !== 0 || seen[path] === true)
                        continue
                    seen[path] = true
                    list.push(path)
                }
            }
        }
        return list
    }

    model: folders
    // One scan of the folder serves all its patterns.
    delegate: QtObject {
        id: folderFiles
        property FolderListModel files: FolderListModel {
            folder: String(modelData)
            showDirs: false
            showDotAndDotDot: false
            sortField: FolderListModel.Name
            onStatusChanged: if (status === FolderListModel.Ready) documentFolders.filesChanged()
        }
        property Instantiator proxies: Instantiator {
            model: documentFolders.patterns
            delegate: FileSystemProxyModel {
                filterRole: "fileName"
                filterSyntax: FileSystemProxyModel.Wildcard
                filterCaseSensitivity: Qt.CaseInsensitive
                filterString: modelData
                source: folderFiles.files
                onCountChanged: documentFolders.filesChanged()
            }
            onObjectAdded: documentFolders.filesChanged()
            onObjectRemoved: documentFolders.filesChanged()
        }
    }
    onObjectAdded: filesChanged()
    onObjectRemoved: filesChanged()
}
