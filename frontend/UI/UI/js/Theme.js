.pragma library
// Theme lookups shared by pages and controls; `bright` is the high-contrast
// setting of the application.

function image(bright, name) {
    return "qrc:/resources/" + (bright ? "Light/" : "Dark/") + name + ".png";
}

function background(bright) { return bright ? "#e9dd2f" : "#363636"; }
function text(bright) { return bright ? "#363636" : "white"; }

// Whole part of num as decimal text, "0"-padded to at least size characters.
function padLeadingZeros(num, size) {
    var s = String(Math.floor(Math.abs(num)));
    if (num < 0)
        s = "-" + s;
    while (s.length < size)
        s = "0" + s;
    return s;
}
