// The files of some folders whose names match some wildcard patterns: per
// folder one folder list model (files only, by name), and over it per
// pattern a case-insensitive FileSystemProxyModel. `filesChanged` follows
// any proxy's count; `paths()` gives folder by folder, pattern by pattern,
// each path once (a file matched by two patterns, as *.xls and *.xlsx, too);
// `namedPaths()` those of them that are documents, by name. Names are read
// on a worker (never here: files of a drive may be large), and
// `filesChanged` follows when they come.
import QtQuick 2.12
import QtQml 2.12
import Qt.labs.folderlistmodel 2.12
import veltrona.Lumora 1.0

Instantiator {
    id: documentFolders

    property var folders: []
    property var patterns: ["*"]
    // What a document is named by: a sequence's or a starting list's name.
    property int nameKind: FileSystemProxyModel.SequenceNames

    // Document name by path, read once while the folders stay the same.
    property var names: ({})

    signal filesChanged()

    onFoldersChanged: names = {}

    property FileSystemProxyModel nameReader: FileSystemProxyModel {
        onNamesRead: {
            var known = documentFolders.names
            for (var path in names)
                known[path] = names[path]
            documentFolders.filesChanged()
        }
    }

    // { path, name } of every path whose name is known and not empty; those
    // not known yet are asked for.
    function namedPaths() {
        var all = paths()
        var list = []
        var unknown = []
        for (var i = 0; i < all.length; ++i) {
            var name = names[all[i]]
            if (name === undefined)
                unknown.push(all[i])
            else if (name !== "")
                list.push({ path: all[i], name: name })
        }
        if (unknown.length > 0)
            nameReader.readNames(unknown, nameKind)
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
