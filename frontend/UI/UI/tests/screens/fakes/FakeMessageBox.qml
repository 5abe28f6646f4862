// Stand-in of the message box service: records the questions and answers
// them with `answer`, as the real box does: the call returns at once and
// the answer comes later.
import QtQuick 2.12

QtObject {
    property bool answer: false
    property var questions: []
    property int asked: 0
    function sure(title, callback) {
        var q = questions
        q.push(title)
        questions = q
        var id = ++asked
        var yes = answer
        if (typeof callback === "function")
            Qt.callLater(function() { callback(yes) })
        return id
    }
    // Notices shown with a time: [text, milliseconds]; they never wait.
    property var shown: []
    function show(title, time) {
        if (typeof time === "number")
            shown.push([title, time])
    }
}
