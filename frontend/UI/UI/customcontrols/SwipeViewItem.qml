// Swipe view that snaps one page at a time.
import QtQuick 2.12
import QtQuick.Controls 2.12

SwipeView {
    id: swipeView
    function setCurrentIndex(index) {
        currentIndex = index
        if (contentItem)
            contentItem.positionViewAtIndex(index, ListView.Beginning)
    }
    contentItem: ListView {
        model: swipeView.contentModel
        interactive: swipeView.interactive
        currentIndex: swipeView.currentIndex
        focus: swipeView.focus
        spacing: swipeView.spacing
        orientation: swipeView.orientation
        snapMode: ListView.SnapOneItem
        boundsBehavior: Flickable.StopAtBounds
        highlightRangeMode: ListView.StrictlyEnforceRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: 0
        highlightMoveDuration: 250
        maximumFlickVelocity: 4 * (swipeView.orientation === Qt.Horizontal ? width : height)
    }
}
