.pragma library
// What the info bar does with a new message. `bar` describes it:
// {idle: hidden and its hide timer not running, message, color: what it
// shows}. Returns "show" (show it now), "drop" (a repeat) or "queue" (appended
// to `queue` as {color, message, time}).
function add(queue, bar, message, time, color) {
    if (queue.length === 0 && bar.idle)
        return "show";
    if (queue.length > 0) {
        var last = queue[queue.length - 1];
        if (last.message === message && last.color === color)
            return "drop";
    } else if (bar.message === message && bar.color === color) {
        return "drop";
    }
    queue.push({color: color, message: message, time: time});
    return "queue";
}

// The message to show once the bar has hidden, removed from the queue; null
// when there is none.
function next(queue) {
    return queue.length > 0 ? queue.shift() : null;
}
