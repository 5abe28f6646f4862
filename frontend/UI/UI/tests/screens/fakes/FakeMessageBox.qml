// Stand-in of the message box service: records the questions and answers
// them with `answer`.
import QtQuick 2.12

QtObject {
    property bool answer: false
    property var questions: []
    function sure(title) {
        var q = questions
        q.push(title)
        questions = q
        return answer
    }
    // Messages shown with a time: [text, milliseconds].
    property var shown: []
    function show(title, time) {
        if (typeof time === "number")
            shown.push([title, time])
        return 0
    }
}
